// The game's 8-bit text in the PC character set (code page 437), and how it shows on a host
// terminal. Stored bytes never change: only their face on the screen does.
#pragma once

#include "host/locale.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A text given to be stored (a value on the command line), converted to code page 437 bytes:
// under a UTF-8 locale each character becomes its byte, otherwise the bytes are taken as they
// are. A value never holds a control byte (0 to 31 or 127), nor under UTF-8 a character that
// code page 437 keeps among those bytes (U+266A for 13), so a stored text can never end a line
// or start a command in a file.
struct StoredText {
    enum class Refusal { None, NotUtf8, NotInCodePage, Control };
    std::string bytes;               // with Refusal::None
    Refusal refusal = Refusal::None; // else why the text cannot be stored
    char32_t character = 0;          // the character refused (a byte's value for NotUtf8)
};
StoredText storedTextOf(std::string_view given, bool utf8);
// What a refused text says about itself, for a one-line complaint: "U+20AC is not in code page
// 437", "bytes that are not UTF-8 (0xC3)", "control character U+000D".
std::string refusalText(const StoredText& refused);

// A stored text in a line for a script or a log: under a UTF-8 locale code page 437 as UTF-8,
// otherwise bytes 128 to 255 as they are; bytes 0 to 31 and 127 as "?" either way.
std::string lineTextOf(std::string_view stored, bool utf8);

// Reads UTF-8 one byte at a time, as a terminal sends typed characters.
class Utf8Reader {
public:
    // A complete character, or nothing while one is still being read; a malformed sequence
    // gives nothing and is forgotten.
    std::optional<char32_t> feed(unsigned char byte);
    void reset() { left_ = 0; }
    // Whether a character has been begun and not yet completed.
    bool inSequence() const { return left_ > 0; }

private:
    char32_t value_ = 0;
    int left_ = 0;
    char32_t least_ = 0; // the smallest value the sequence may encode (no overlong forms)
};

} // namespace zk::console
