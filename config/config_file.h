// The settings of zkconfig and their file, zelkarn.cfg: five text lines.
#pragma once

#include "config/failure.h"
#include "console/console.h"
#include "host/fd.h"
#include "host/names.h"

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
// created empty and ends the program with code 104 (run again and it loads empty); a file
// that is there but cannot be opened ends it with the code of its cause, creating nothing, and
// so does one that is not a regular file (a FIFO, a device, a directory: 005 at once, never
// waited on). The break signals end a load that takes long (a huge file without line ends).
void LoadConfig(console::Console& con, ConfigRecord& record);
// Fills the record from zelkarn.cfg in the current directory, as LoadConfig reads it, but
// without the console and without creating anything: nothing when there is no such file; a
// file that cannot be opened or read ends the program with its code. checkBreak is asked at
// every block read and may throw to end a read that takes long.
std::optional<ConfigRecord> loadConfigIfPresent(const std::function<void()>& checkBreak);

// Opens zelkarn.cfg (found at path) for reading as the load opens it: without blocking, and
// refused (notRegularRefusal()) when it is not a regular file. checkBreak is asked first.
host::Opened openConfigForReading(const std::function<void()>& checkBreak, const std::string& path);

// Replaces gameDir\zelkarn.cfg with the record; a failure ends the program with its code. With
// the menus' console (Q), the screen is cleared once the file is saved, and from then on a
// signal no longer changes how the program ends; --set saves without one.
void SaveConfig(const ConfigRecord& record, console::Console* con = nullptr);

// Replaces the text file found at target (for the DOS name dosName) with bytes, atomically; a
// failure (the look-up's too) ends the program with the DOS code of its cause, located in the
// given area and step, and a break signal that arrived before the commit ends it as the break
// key does, keeping the former file.
void saveTextFile(Area area, const std::string& dosName, const host::Located& target,
                  std::string_view bytes);

} // namespace zk::config
