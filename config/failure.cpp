#include "config/failure.h"

#include "host/names.h"

#include <cerrno>
#include <cstdio>

namespace zk::config {

DosCode dosCodeFor(host::Errno cause, const std::string& hostPath) {
    switch (cause.value) {
    case ENOENT:
        return {host::directoryOfExists(hostPath) ? std::uint16_t{2} : std::uint16_t{3}};
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return {3};
    case EMFILE:
    case ENFILE:
        return {4};
    case EBADF:
        return {6};
    case ENOMEM:
        return {8};
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return {101};
    case EROFS:
        return {150};
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return {152};
    case EIO:
        return {162};
    default:
        return {5}; // EACCES, EPERM, EISDIR, ETXTBSY, EEXIST and the rest
    }
}

DosCode dosStartCodeFor(host::Errno cause, const std::string& hostPath) {
    switch (cause.value) {
    case E2BIG:
        return {10};
    case ENOEXEC:
        return {11};
    default:
        return dosCodeFor(cause, hostPath);
    }
}

void fail(Area area, std::uint16_t step, host::Errno cause, const std::string& hostPath) {
    throw ConfigFailure{dosCodeFor(cause, hostPath).value,
                        {static_cast<std::uint16_t>(area), step},
                        cause,
                        hostPath};
}

void reportFailure(console::Console& con, const ConfigFailure& f) {
    char code[4];
    std::snprintf(code, sizeof code, "%03u", static_cast<unsigned>(f.code % 1000));
    con.writeLine("Runtime error " + std::string(code) + " at " + host::locationText(f.where) +
                  ".");
    host::noteOnStandardError("zkconfig", f.path, f.cause);
}

} // namespace zk::config
