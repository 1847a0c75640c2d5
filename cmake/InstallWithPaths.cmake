# Runs at install time (cmake --install, cpack): the files that name installed paths, made
# from their templates with the prefix this install really uses, which cmake --install
# --prefix and the package's /usr may set after configuring.
#   ZK_SOURCE_DIR, ZK_WORK_DIR   where the templates are, and a scratch directory
#   ZK_TEMPLATES   pairs: a template, and its destination directory below the prefix
#   ZK_BINDIR_BELOW, ZK_DOCDIR_BELOW   the programs' and documents' directories below it
# In the templates @ZK_BINDIR@ and @ZK_DOCDIR@ stand for those directories in full, and
# @PROJECT_VERSION@ for the version.
set(ZK_BINDIR "${CMAKE_INSTALL_PREFIX}/${ZK_BINDIR_BELOW}")
set(ZK_DOCDIR "${CMAKE_INSTALL_PREFIX}/${ZK_DOCDIR_BELOW}")
list(LENGTH ZK_TEMPLATES count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ZK_TEMPLATES ${i} template)
    list(GET ZK_TEMPLATES ${j} below)
    get_filename_component(name "${template}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    configure_file("${ZK_SOURCE_DIR}/${template}" "${ZK_WORK_DIR}/${name}" @ONLY)
    file(INSTALL "${ZK_WORK_DIR}/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${below}")
endforeach()
