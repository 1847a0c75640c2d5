// The menus of zkconfig and the commands they start.
#pragma once

#include "config/config_file.h"
#include "console/console.h"

#include <string>
#include <string_view>

namespace zk::config {

inline constexpr int kMenuColour = 8;
inline constexpr int kValueColour = 15;

// The top-level menu: C edits the record itself; M, P and R work on copies; Q saves a copy
// and returns.
void MainMenu(console::Console& con, ConfigRecord& record);

// Shows the four editable settings and changes them in the record, until Q.
void SettingsEditor(console::Console& con, ConfigRecord& record);
// Appends "\" unless the text ends in one or holds kDirMax characters already.
void AddTrailingBackslash(std::string& dir);

// Asks for the batch file's name and the drop file, and writes the door batch file into
// the game directory.
void BatchFileGenerator(console::Console& con, ConfigRecord record);
// The directory part of a batch file "cd" line: a drive prefix ("C:") and then a leading "\"
// dropped where present, and a trailing "\" dropped where present.
std::string DirectoryTail(std::string_view dir);
// The four lines of the door batch file.
std::string batchFileText(const ConfigRecord& record, std::string_view dropFilePath);

// Starts gameDir\programFile and waits for it; a failed start shows "Dos error #n" and waits
// for Enter.
void RunCompanion(console::Console& con, ConfigRecord record, std::string_view programFile);
// Asks before starting the game's reset program.
void ConfirmReset(console::Console& con, ConfigRecord record);

} // namespace zk::config
