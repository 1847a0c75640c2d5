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

void writeCauseLine(std::string_view program, std::string_view path, Errno cause) {
    writeCauseLine(program, path, std::string_view(causeText(cause)));
}

std::string causeLine(std::string_view program, std::string_view path, std::string_view why) {
    std::string line(program);
    line += ": ";
    line += shownPath(path, localeIsUtf8());
    line += ": ";
    line += why;
    return line;
}

std::string internalErrorLine(std::string_view program, std::string_view what) {
    std::string line(program);
    line += ": internal error: ";
    line += what;
    return line;
}

void writeCauseLine(std::string_view program, std::string_view path, std::string_view why) {
    // Nothing is left to tell if even this cannot be written.
    (void)writeAll(2, causeLine(program, path, why) + "\n");
}

void writeInternalErrorLine(std::string_view program, std::string_view what) {
    (void)writeAll(2, internalErrorLine(program, what) + "\n");
}

} // namespace zk::host
