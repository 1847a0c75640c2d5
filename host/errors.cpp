#include "host/errors.h"

#include "host/io.h"
#include "host/locale.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zk::host {

std::string locationText(Location where) {
    char text[10];
    std::snprintf(text, sizeof text, "%04X:%04X", where.segment, where.offset);
    return text;
}

std::string causeText(Errno cause) {
    if (cause.foreignLink) return "symbolic link owned by another user";
    if (cause.notRegular) return "not a regular file";
    return std::strerror(cause.value);
}

std::string shownPath(std::string_view path, bool utf8) {
    std::string shown(path);
    for (char& c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127 || (!utf8 && b >= 128 && b < 160)) c = '?';
    }
    return shown;
}

std::string shownLine(std::string_view line) {
    return shownPath(line, localeIsUtf8());
}

void writeErrorLine(std::string_view line, LinePriority priority) {
    std::string shown = forStream(2, shownLine(line), priority);
    shown += '\n';
    (void)writeWhole(2, shown, OnBreak::GoOn);
}

void writeCauseLine(std::string_view program, std::string_view path, Errno cause) {
    writeCauseLine(program, path, std::string_view(causeText(cause)));
}

std::string causeLine(std::string_view program, std::string_view path, std::string_view why) {
    std::string line(program);
    line += ": ";
    line += path;
    line += ": ";
    line += why;
    return shownLine(line);
}

std::string internalErrorLine(std::string_view program, std::string_view what) {
    std::string line(program);
    line += ": internal error: ";
    line += what;
    return shownLine(line);
}

void writeCauseLine(std::string_view program, std::string_view path, std::string_view why) {
    writeErrorLine(causeLine(program, path, why));
}

void writeInternalErrorLine(std::string_view program, std::string_view what) {
    writeErrorLine(internalErrorLine(program, what));
}

} // namespace zk::host
