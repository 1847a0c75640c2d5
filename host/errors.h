// The facts of a failure as the host gives them: the errno, where it happened and the file
// concerned. What a program shows for them (DOS numbers, messages) lives with the program.
#pragma once

#include "host/journal.h"
#include <cerrno>

#include <cstdint>
#include <string>
#include <string_view>

namespace zk::host {

// A failure cause as the host reports it (an errno value). Kept apart from the numbers the
// programs show, so that the two can never be mixed up.
struct Errno {
    int value = 0;
    // EACCES because the name's last part is a symbolic link of another user, which the
    // cause line names instead of the host's text for EACCES.
    bool foreignLink = false;
    // EACCES because the file is no regular file (a FIFO, a device, a directory), which is
    // refused at once, never waited on.
    bool notRegular = false;
    // EAGAIN because the name led to another file when it was opened than when it was looked
    // at (swapped in between): the host's text is EAGAIN's, a program that says more words it.
    bool replaced = false;
};

// The refusal of a symbolic link that another user owns.
constexpr Errno foreignLinkRefusal() {
    return Errno{EACCES, true};
}

// The refusal of a file that is not a regular file.
constexpr Errno notRegularRefusal() {
    return Errno{EACCES, false, true};
}

// The refusal of a file that was replaced between the look at its name and its open.
constexpr Errno replacedRefusal() {
    return Errno{EAGAIN, false, false, true};
}

// The host's own text for a cause ("No space left on device"), "symbolic link owned by
// another user" for a refused link, "not a regular file" for a file that is none.
std::string causeText(Errno cause);

// A host path as the cause line shows it, so that no log, mail or terminal gets a control
// code from a file name: bytes 0 to 31 and 127 as "?"; under a UTF-8 locale each byte that is
// not part of a well-formed UTF-8 character as "?", and a C1 control (U+0080 to U+009F)
// written as UTF-8 as one "?"; otherwise bytes 128 to 159 as "?". Every other byte as it is.
std::string shownPath(std::string_view path, bool utf8);
// A line for standard error, as both programs write every one: shownPath's rule for the whole
// line, in the locale's character set (a usage line naming a -C directory, a complaint naming
// a settings file, a value or a cause); where the program never took the locale, in the one
// its name (LC_ALL, LC_CTYPE, LANG) gives.
std::string shownLine(std::string_view line);
// Writes a line on standard error, shown as shownLine shows it, with its line end. Always
// written: nothing is left to tell if even this cannot be written.
// In the journal it carries its priority (host/journal.h), a failure's unless told.
void writeErrorLine(std::string_view line, LinePriority priority = LinePriority::Error);
// The line end to write on a descriptor so that exactly CR LF reaches a terminal: LF alone
// where the terminal's output processing adds the CR (OPOST and ONLCR), else CR LF; LF alone
// for what is no terminal (a log, a pipe). The output flags are only asked, never changed.
std::string_view lineEndFor(int fd);

// Where a failure happened, in the form both programs' reports show: four upper-case
// hexadecimal digits, a colon and four more ("0002:0203").
struct Location {
    std::uint16_t segment = 0;
    std::uint16_t offset = 0;
};
std::string locationText(Location where);

// The text of the cause line, without its line end: "zkmaint: player.dat: No space left on
// device", the program, the host file concerned and the cause, as shownLine shows a line.
std::string causeLine(std::string_view program, std::string_view path, std::string_view why);
// The text of the line of a failure of the program itself: "zkmaint: internal error: <what>".
std::string internalErrorLine(std::string_view program, std::string_view what);

// The cause line: "zkmaint: player.dat: No space left on device" on standard error, the
// program, the host file concerned and the host's own text for the cause. Always written.
void writeCauseLine(std::string_view program, std::string_view path, Errno cause);
// The same with the cause in words, where the host's text for an errno would not say what
// happened ("another zkmaint run or a flock holds it").
void writeCauseLine(std::string_view program, std::string_view path, std::string_view why);
// "zkmaint: internal error: <what>": a failure of the program itself (an exception of the
// C++ library), always written, as writeCauseLine writes a cause.
void writeInternalErrorLine(std::string_view program, std::string_view what);

} // namespace zk::host
