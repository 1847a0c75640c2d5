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

void writeCauseLine(std::string_view program, std::string_view path, Errno cause) {
    std::string line(program);
    line += ": ";
    line += path;
    line += ": ";
    line += std::strerror(cause.value);
    line += '\n';
    (void)writeAll(2, line); // nothing is left to tell if even this cannot be written
}

namespace {

// Whether a line for the logs after a report goes to standard error: not to a terminal,
// where the report is in front of the sysop.
bool logLinesGoOut() {
    return ::isatty(2) != 1;
}

} // namespace

void writeCauseLineForLogs(std::string_view program, std::string_view path, Errno cause) {
    if (logLinesGoOut()) writeCauseLine(program, path, cause);
}

void writeInternalErrorLine(std::string_view program, std::string_view what) {
    std::string line(program);
    line += ": internal error: ";
    line += what;
    line += '\n';
    (void)writeAll(2, line);
}

void writeInternalErrorLineForLogs(std::string_view program, std::string_view what) {
    if (logLinesGoOut()) writeInternalErrorLine(program, what);
}

} // namespace zk::host
