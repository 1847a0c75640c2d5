// The settings of zkconfig and their file, zelkarn.cfg: five text lines.
#pragma once

#include "config/failure.h"
#include "console/console.h"
#include "host/fd.h"
#include "host/names.h"
#include "host/save.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zk::config {

inline constexpr std::size_t kSysopNameMax = 30;
inline constexpr std::size_t kBbsNameMax = 50;
inline constexpr std::size_t kReservedLineMax = 18;
inline constexpr std::size_t kDirMax = 255;
// A text made by joining two texts keeps at most this many characters.
inline constexpr std::size_t kJoinedMax = 255;

inline constexpr std::string_view kConfigFileName = "zelkarn.cfg";

struct ConfigRecord {
    std::string sysopName;
    std::string bbsName;
    std::string reservedLine; // read and written back unchanged; nothing shows or edits it
    std::string gameDir;
    std::string bbsDir;

    bool operator==(const ConfigRecord&) const = default;
};

// Stores a text into a length-limited field: its first max characters.
void storeText(std::string& field, std::string_view value, std::size_t max);
// Two texts joined, cut to kJoinedMax characters.
std::string joinText(std::string_view a, std::string_view b);

// The reading rules: CR ends a line and an LF right after it belongs to it, a lone LF is an
// ordinary character, SUB ends the data, each field keeps at most its maximum, and nothing
// after the fifth line is read. Any bytes load.
ConfigRecord parseConfig(std::string_view bytes);
// The file as it is saved: the five fields, each followed by CR LF.
std::string formatConfig(const ConfigRecord& record);

// Fills the record from zelkarn.cfg in the current directory. A missing file is reported,
// created empty (where an allowed link points, for a link that names no file yet) and ends the
// program with code 104 (run again and it loads empty); a file that is there but cannot be
// opened ends it with the code of its cause, creating nothing, and so does one that is not a
// regular file (a FIFO, a device, a directory: 005 at once, never waited on). The break
// signals end a load that takes long (a huge file without line ends). known (if given) gets
// what the menus know of the file read: any other file where Q saves counts as changed.
void LoadConfig(console::Console& con, ConfigRecord& record, host::KnownFile* known = nullptr);
// Fills the record from zelkarn.cfg in the current directory, as LoadConfig reads it, but
// without the console and without creating anything: nothing when there is no such file; a
// file that cannot be opened or read ends the program with its code. checkBreak is asked at
// every block read and may throw to end a read that takes long. known (if given) gets the
// file read (or that none was there) and the directory it was read in.
std::optional<ConfigRecord> loadConfigIfPresent(const std::function<void()>& checkBreak,
                                                host::KnownFile* known = nullptr);

// Opens zelkarn.cfg (found at path) for reading as the load opens it: without blocking, and
// refused (notRegularRefusal()) when it is not a regular file. checkBreak is asked first.
// status (if given) gets the opened file's status.
host::Opened openConfigForReading(const std::function<void()>& checkBreak, const std::string& path,
                                  struct stat* status = nullptr);

// Whether zelkarn.cfg in the current directory, as its load finds it now, is other than known
// says (another file, or the same with another size or modification time).
bool configChangedSince(const host::KnownFile& known);

// The cause line of a Q that found zelkarn.cfg (at hostPath) changed since it was read.
std::string changedCauseLine(const std::string& hostPath);

// How SaveConfig ended where it did not end the program: saved, or nothing saved because
// zelkarn.cfg changed since it was read (found: the file as the save found it, at path).
struct ConfigSave {
    bool saved = true;
    host::FileStamp found = {};
    std::string path = {};
};

// Replaces gameDir\zelkarn.cfg with the record; a failure ends the program with its code. With
// the menus' console (Q), the screen is cleared once the file is saved, and from then on a
// signal no longer changes how the program ends; --set saves without one. With known, a
// zelkarn.cfg that changed since (host::changedSince) is not replaced, and known is brought
// up to date by the program's own writes.
ConfigSave SaveConfig(const ConfigRecord& record, console::Console* con = nullptr,
                      host::KnownFile* known = nullptr);

// Replaces the text file found at target (for the DOS name dosName) with bytes, atomically; a
// failure (the look-up's too) ends the program with the DOS code of its cause, located in the
// given area and step, and a break signal that arrived before the commit ends it as the break
// key does, keeping the former file. fixedName and known are as host::SaveOptions has them.
ConfigSave saveTextFile(Area area, const std::string& dosName, const host::Located& target,
                        std::string_view bytes, std::string_view fixedName = {},
                        host::KnownFile* known = nullptr);

// The turn of one zkconfig at a time that reads and saves zelkarn.cfg in one go (--set,
// --batch): held from the read to the rename, on a lock file of its own in the current
// directory that no DOS program or zkmaint opens; without a lock where it cannot be had.
host::Turn takeConfigTurn();

} // namespace zk::config
