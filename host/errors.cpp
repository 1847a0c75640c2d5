#include "host/errors.h"

#include "host/io.h"
#include "host/locale.h"

#include <cstdio>
#include <cstring>
#include <termios.h>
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

namespace {

// The length of the well-formed UTF-8 character at the start of bytes (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0; its value in cp.
std::size_t utf8CharacterAt(std::string_view bytes, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string shownPath(std::string_view path, bool utf8) {
    std::string shown;
    shown.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto b = static_cast<unsigned char>(path[i]);
        if (b < 32 || b == 127) {
            shown += '?';
            ++i;
        } else if (b < 128) {
            shown += path[i++];
        } else if (!utf8) {
            shown += b < 160 ? '?' : path[i];
            ++i;
        } else {
            char32_t cp = 0;
            const std::size_t length = utf8CharacterAt(path.substr(i), cp);
            if (length == 0 || cp < 0xA0) {
                shown += '?'; // a byte that is no character, or a C1 control: one cell each
                i += length == 0 ? 1 : length;
            } else {
                shown += path.substr(i, length);
                i += length;
            }
        }
    }
    return shown;
}

std::string_view lineEndFor(int fd) {
    termios mode{};
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &mode) != 0) return "\n";
    const bool addsReturn = (mode.c_oflag & OPOST) != 0 && (mode.c_oflag & ONLCR) != 0;
    return addsReturn ? "\n" : "\r\n";
}

std::string shownLine(std::string_view line) {
    // A program that never took the locale (a night) still writes for the sysop's terminal or
    // log, whose character set the locale's name tells.
    return shownPath(line, localeIsUtf8() || localeNameIsUtf8(environmentLocaleName()));
}

void writeErrorLine(std::string_view line, LinePriority priority) {
    std::string shown = forStream(2, shownLine(line), priority);
    shown += lineEndFor(2);
    // A line that cannot go out (a full pipe, a stalled journal) never keeps a break signal
    // from ending the program.
    (void)writeWhole(2, shown, OnBreak::GiveUpWhenBlocked);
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
