// The game's 8-bit text in the PC character set (code page 437), and how it shows on a host
// terminal. Stored bytes never change: only their face on the screen does.
#pragma once

#include "host/locale.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zk::console {

// Whether the locale's character set is UTF-8: the host's one answer.
using host::localeIsUtf8;

// The code page 437 character of a byte, as a Unicode code point. Bytes 1 to 31 and 127 give
// the PC's glyphs for them (1 is U+263A, 27 U+2190, 127 U+2302); 0 gives a blank.
char32_t cp437Character(unsigned char byte);

// Appends the face of one stored byte, one screen cell: under a UTF-8 locale the UTF-8 form of
// its code page 437 character; otherwise the byte itself, but "?" for bytes 1 to 31, 127 and
// 128 to 159, which must never reach a terminal as control codes, and a blank for 0.
void appendFace(std::string& out, unsigned char byte, bool utf8);

// The code page 437 byte, 128 to 255, of a typed character; nothing when code page 437 lacks
// it or has it only among the control bytes.
std::optional<unsigned char> cp437ByteOf(char32_t character);

// Reads UTF-8 one byte at a time, as a terminal sends typed characters.
class Utf8Reader {
public:
    // A complete character, or nothing while one is still being read; a malformed sequence
    // gives nothing and is forgotten.
    std::optional<char32_t> feed(unsigned char byte);
    void reset() { left_ = 0; }

private:
    char32_t value_ = 0;
    int left_ = 0;
    char32_t least_ = 0; // the smallest value the sequence may encode (no overlong forms)
};

} // namespace zk::console
