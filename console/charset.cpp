/*
 * Converts between code page 437 bytes and Unicode, both ways, through one 256-entry table. On the
 * way out, a stored byte becomes UTF-8 or a plain byte according to the caller's utf8 flag, with
 * control codes masked. On the way in, given text is decoded by Utf8Reader one byte at a time and
 * looked up in the table's upper half; the first byte or character that cannot be stored ends the
 * conversion with a reason, which refusalText puts into words.
 */
#include "console/charset.h"

#include <cstdio>

namespace zk::console {

namespace {

// Code page 437, byte by byte, with the PC's glyphs for the control bytes.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A byte that is a control code outside UTF-8: the C0 codes, DEL, and the C1 codes 128 to
// 159 (the Linux console takes 0x9B as the start of a control sequence).
bool isControl(unsigned char byte) {
    // Byte 0 is left out because appendFace draws it as a space before it asks here.
    return (byte >= 1 && byte < 32) || (byte >= 127 && byte < 160);
}

// A byte that a stored text may never hold, whatever the locale: it would end a line or start
// a command in a file (0 to 31 and 127).
bool isLineControl(unsigned char byte) {
    // Bytes 128 to 159 pass, unlike in isControl: in code page 437 they are letters and signs,
    // such as 0x82 for é.
    return byte < 32 || byte == 127;
}

// Three bytes are the longest form written, enough because no table entry lies above U+FFFF.
// U+2588 (byte 0xDB) comes out as E2 96 88.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

char32_t cp437Character(unsigned char byte) {
    return kCp437[byte];
}

// Adds one stored byte as a screen shows it. In UTF-8 even a control byte turns into its harmless
// glyph, so 3 gives a heart; otherwise the raw byte goes out, and 0x82 becomes '?' because a
// terminal could take it as a C1 code.
void appendFace(std::string& out, unsigned char byte, bool utf8) {
    if (utf8) {
        appendUtf8(out, kCp437[byte]);
    } else if (byte == 0) {
        out += ' ';
    } else {
        out += isControl(byte) ? '?' : static_cast<char>(byte);
    }
}

std::optional<unsigned char> cp437ByteOf(char32_t character) {
    // The search starts at 128, so ASCII and the glyphs of the control bytes are not found;
    // storedTextOf handles both itself.
    for (int b = 128; b < 256; ++b)
        if (kCp437[b] == character) return static_cast<unsigned char>(b);
    return std::nullopt;
}

StoredText storedTextOf(std::string_view given, bool utf8) {
    StoredText text;
    // A refusal drops the bytes gathered so far, so the caller gets no half-converted text.
    auto refuse = [&text](StoredText::Refusal why, char32_t c) {
        text.bytes.clear();
        text.refusal = why;
        text.character = c;
        return text;
    };
    Utf8Reader reader;
    for (const char ch : given) {
        const auto byte = static_cast<unsigned char>(ch);
        // Without UTF-8 the input is taken as code page bytes already: the reader is never fed,
        // and just the line controls are refused.
        if (!utf8 || byte < 0x80) {
            if (reader.inSequence()) return refuse(StoredText::Refusal::NotUtf8, byte);
            if (isLineControl(byte)) return refuse(StoredText::Refusal::Control, byte);
            text.bytes += ch;
            continue;
        }
        // Every byte must belong to a whole character: the reader forgets what it cannot use.
        if (reader.inSequence() && (byte & 0xC0) != 0x80)
            return refuse(StoredText::Refusal::NotUtf8, byte);
        // An empty result has two meanings, told apart by inSequence: more bytes are awaited, or
        // the bytes form no valid character.
        const auto character = reader.feed(byte);
        if (!character) {
            if (reader.inSequence()) continue;
            return refuse(StoredText::Refusal::NotUtf8, byte);
        }
        const auto stored = cp437ByteOf(*character);
        if (stored) {
            text.bytes += static_cast<char>(*stored);
            continue;
        }
        // A glyph such as U+2665 is in the code page, but as byte 3, which may not be stored. It
        // is therefore reported as a control character and not as missing from the code page.
        bool amongControls = false;
        for (int b = 0; b < 32; ++b) amongControls = amongControls || kCp437[b] == *character;
        amongControls = amongControls || kCp437[127] == *character;
        return refuse(amongControls ? StoredText::Refusal::Control
                                    : StoredText::Refusal::NotInCodePage,
                      *character);
    }
    // The text ended inside a character, for example after a lone C3; there is no offending byte,
    // so 0 is passed and refusalText says it was cut short.
    if (reader.inSequence()) return refuse(StoredText::Refusal::NotUtf8, 0);
    return text;
}

std::string refusalText(const StoredText& refused) {
    char code[16];
    switch (refused.refusal) {
    case StoredText::Refusal::NotUtf8:
        if (refused.character == 0) return "bytes that are not UTF-8 (a character cut short)";
        std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(refused.character));
        return std::string("bytes that are not UTF-8 (") + code + ")";
    case StoredText::Refusal::NotInCodePage:
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refused.character));
        return std::string(code) + " is not in code page 437";
    case StoredText::Refusal::Control:
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(refused.character));
        return std::string("control character ") + code;
    case StoredText::Refusal::None:
        break;
    }
    return "nothing refused";
}

std::string lineTextOf(std::string_view stored, bool utf8) {
    std::string out;
    for (const char ch : stored) {
        const auto byte = static_cast<unsigned char>(ch);
        // Replaced in either mode, so a stored CR or LF cannot split the line. Bytes 128 to 159
        // stay as they are without UTF-8, where appendFace would give '?'.
        if (isLineControl(byte))
            out += '?';
        else if (utf8)
            appendFace(out, byte, utf8);
        else
            out += ch; // a script keeps the code page's bytes as they are
    }
    return out;
}

// Takes one byte and returns a character once it is complete. left_ counts the continuation bytes
// still due, value_ gathers the bits, and least_ is the smallest value the sequence's length may
// encode. E2 96 88 goes 0x2, 0x96, 0x2588.
std::optional<char32_t> Utf8Reader::feed(unsigned char byte) {
    if (left_ > 0) {
        if ((byte & 0xC0) != 0x80) {
            // With left_ at 0 the second call cannot come back here. The broken sequence leaves no
            // trace in the result, which is why storedTextOf tests for it before feeding.
            left_ = 0; // the sequence broke off; this byte starts afresh
            return feed(byte);
        }
        value_ = (value_ << 6) | (byte & 0x3F);
        if (--left_ > 0) return std::nullopt;
        // Refuses overlong forms (C0 AF gives 0x2F, below 0x80), values past Unicode's end and
        // surrogates. left_ is already 0, so the next byte starts a new character.
        if (value_ < least_ || value_ > 0x10FFFF || (value_ >= 0xD800 && value_ <= 0xDFFF))
            return std::nullopt;
        return value_;
    }
    if (byte < 0x80) return byte;
    if ((byte & 0xE0) == 0xC0) {
        value_ = byte & 0x1F, left_ = 1, least_ = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        value_ = byte & 0x0F, left_ = 2, least_ = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        value_ = byte & 0x07, left_ = 3, least_ = 0x10000;
    }
    return std::nullopt; // a continuation byte with no lead, or a lead still waiting
}

} // namespace zk::console
