# Runs at install time (cmake --install, cpack): the files that name installed paths, made
# from their templates with the prefix this install really uses, which cmake --install
# --prefix and the package's /usr may set after configuring.
#   ZK_SOURCE_DIR, ZK_WORK_DIR   where the templates are, and a scratch directory
#   ZK_TEMPLATES   pairs: a template, and its destination directory below the prefix
#   ZK_GZIPPED   the names (template without .in) installed as NAME.gz, made by gzip -9n
#   ZK_BINDIR_BELOW, ZK_DOCDIR_BELOW   the programs' and documents' directories below it
#   ZK_CONFIG_FILES   files installed as they are into the prefix's configuration directory
# In the templates (*.in) @ZK_BINDIR@ and @ZK_DOCDIR@ stand for those directories in full,
# and @PROJECT_VERSION@ for the version; other files are installed as they are.
cmake_policy(VERSION 3.25)
set(ZK_BINDIR "${CMAKE_INSTALL_PREFIX}/${ZK_BINDIR_BELOW}")
set(ZK_DOCDIR "${CMAKE_INSTALL_PREFIX}/${ZK_DOCDIR_BELOW}")
list(LENGTH ZK_TEMPLATES count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ZK_TEMPLATES ${i} template)
    list(GET ZK_TEMPLATES ${j} below)
    get_filename_component(name "${template}" NAME)
    if(name MATCHES "\\.in$")
        string(REGEX REPLACE "\\.in$" "" name "${name}")
        configure_file("${ZK_SOURCE_DIR}/${template}" "${ZK_WORK_DIR}/${name}" @ONLY)
    else()
        configure_file("${ZK_SOURCE_DIR}/${template}" "${ZK_WORK_DIR}/${name}" COPYONLY)
    endif()
    if(name IN_LIST ZK_GZIPPED)
        # -n: no name and no time stamp in the header, so the same page gives the same bytes.
        execute_process(COMMAND gzip -9n -c "${ZK_WORK_DIR}/${name}"
                        OUTPUT_FILE "${ZK_WORK_DIR}/${name}.gz" RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "gzip -9n ${ZK_WORK_DIR}/${name}: ${status}")
        endif()
        set(name "${name}.gz")
    endif()
    file(INSTALL "${ZK_WORK_DIR}/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${below}"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()

# The configuration directory, as the programs find it at run time from the directory above
# the one that holds them: /etc/zelkarn for /usr (and for /), PREFIX/etc/zelkarn for any
# other prefix. A file that is there already is the sysop's and stays as it is: a second
# install from source never undoes an edit (the package's copy is a conffile, which dpkg
# keeps in the same way).
string(REGEX REPLACE "/+$" "" zk_prefix "${CMAKE_INSTALL_PREFIX}")
if(zk_prefix STREQUAL "/usr" OR zk_prefix STREQUAL "")
    set(ZK_CONFDIR "/etc/zelkarn")
else()
    set(ZK_CONFDIR "${zk_prefix}/etc/zelkarn")
endif()
foreach(file IN LISTS ZK_CONFIG_FILES)
    get_filename_component(name "${file}" NAME)
    if(EXISTS "$ENV{DESTDIR}${ZK_CONFDIR}/${name}")
        message(STATUS "Kept: $ENV{DESTDIR}${ZK_CONFDIR}/${name} (there already; not replaced)")
    else()
        file(INSTALL "${ZK_SOURCE_DIR}/${file}" DESTINATION "${ZK_CONFDIR}"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
endforeach()
