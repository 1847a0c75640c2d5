#include "host/errors.h"

#include "host/io.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zk::host {

std::string locationText(Location where) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", where.segment, where.offset);
    return text;
}

void tellOnStandardError(std::string_view program, std::string_view path, Errno cause) {
    std::string line(program);
    line += ": ";
    line += path;
    line += ": ";
    line += std::strerror(cause.value);
    line += '\n';
    (void)writeAll(2, line); // nothing is left to tell if even this cannot be written
}

void noteOnStandardError(std::string_view program, std::string_view path, Errno cause) {
    if (::isatty(2) != 1) tellOnStandardError(program, path, cause);
}

} // namespace zk::host
