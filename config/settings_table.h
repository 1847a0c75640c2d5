// The four settings the editor shows and changes, and the one rule by which a setting gets a
// new text: the table the settings editor, --set and --show all read.
#pragma once

#include "config/config_file.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zk::config {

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
// Appends "\" unless the text ends in one or holds kDirMax characters already.
void AddTrailingBackslash(std::string& dir);

} // namespace zk::config
