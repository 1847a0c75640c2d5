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

namespace {

// Whether a note after a report goes to standard error: not to a terminal, where the report
// is in front of the sysop.
bool notesGoOut() {
    return ::isatty(2) != 1;
}

} // namespace

void noteOnStandardError(std::string_view program, std::string_view path, Errno cause) {
    if (notesGoOut()) tellOnStandardError(program, path, cause);
}

void tellInternalError(std::string_view program, std::string_view what) {
    std::string line(program);
    line += ": internal error: ";
    line += what;
    line += '\n';
    (void)writeAll(2, line);
}

void noteInternalError(std::string_view program, std::string_view what) {
    if (notesGoOut()) tellInternalError(program, what);
}

} // namespace zk::host
