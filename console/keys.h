// The control bytes the console and the game's text files give a meaning to.
#pragma once

namespace zk::keys {

inline constexpr unsigned char kBreak = 3; // Ctrl+C: the break key
inline constexpr unsigned char kBackspace = 8;
inline constexpr unsigned char kLineFeed = 10; // LF: ends a typed line; in a file, part of CR LF
inline constexpr unsigned char kRedraw = 12;   // Ctrl+L: draw the whole screen again
inline constexpr unsigned char kReturn = 13;   // CR: ends a typed line and a line of a file
inline constexpr unsigned char kSub = 26;      // SUB (Ctrl+Z): the end of a text file's data
inline constexpr unsigned char kStop = 26;     // Ctrl+Z typed at a terminal: stops the program
inline constexpr unsigned char kEscape = 27;   // starts a cursor or function key's sequence
inline constexpr unsigned char kDelete = 127;  // erases as Backspace does
inline constexpr unsigned char kFirstPrintable = 32;

} // namespace zk::keys
