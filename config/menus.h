// The menus of zkconfig and the commands they start.
#pragma once

#include "config/config_file.h"
#include "console/console.h"

#include <span>
#include <string>
#include <string_view>

namespace zk::config {

inline constexpr int kMenuColour = 8;
inline constexpr int kValueColour = 15;

// The top-level menu: C edits the record itself; M, P and R work on copies; Q saves a copy
// and returns. At a terminal a failed Q or M is reported and the menu comes back with the
// record as it was; otherwise the failure ends the program.
void MainMenu(console::Console& con, ConfigRecord& record);

// One of the four settings the editor shows and changes: its key, its texts, its field,
// the longest text it keeps, whether it is a directory, and its name in a script's
// NAME=VALUE ("sysop", "bbs", "game_dir", "bbs_dir").
struct Setting {
    unsigned char key;
    const char* label;
    std::string ConfigRecord::*field;
    const char* entryPrompt;
    std::size_t longest;
    bool directory;
    std::string_view scriptName;
};
// The four settings, in the editor's order.
std::span<const Setting> editableSettings();
// Gives a setting a new text by the editor's rules: cut to the field's length, and a
// directory ends in "\".
void storeSetting(ConfigRecord& record, const Setting& setting, std::string_view value);

// Shows the four editable settings and changes them in the record, until Q.
void SettingsEditor(console::Console& con, ConfigRecord& record);
// Appends "\" unless the text ends in one or holds kDirMax characters already.
void AddTrailingBackslash(std::string& dir);

// The longest answer to a question of the batch file generator: what one console line holds.
inline constexpr std::size_t kBatchAnswerMax =
    console::Console::kMaxLine < kJoinedMax ? console::Console::kMaxLine : kJoinedMax;

// Asks for the batch file's name and the drop file, and writes the door batch file into
// the game directory.
void BatchFileGenerator(console::Console& con, ConfigRecord record);
// Writes the door batch file into the game directory from the generator's two answers: an
// empty name is zelkarn.bat, an empty drop file the BBS directory's door.sys.
void writeBatchFile(const ConfigRecord& record, std::string batchName, std::string dropFilePath);
// The directory part of a batch file "cd" line: a drive prefix ("C:") and then a leading "\"
// dropped where present, and a trailing "\" dropped where present.
std::string DirectoryTail(std::string_view dir);
// The four lines of the door batch file.
std::string batchFileText(const ConfigRecord& record, std::string_view dropFilePath);

// Starts gameDir\programFile and waits for it; a failed start shows "Dos error #n", and a
// DOS runner that failed shows how it ended, and both wait for Enter.
void RunCompanion(console::Console& con, ConfigRecord record, std::string_view programFile);
// Asks before starting the game's reset program.
void ConfirmReset(console::Console& con, ConfigRecord record);

} // namespace zk::config
