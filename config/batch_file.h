// The door batch file: its four lines, and writing it into the game directory, for the
// generator of the menus (M) and for --batch.
#pragma once

#include "config/config_file.h"
#include "console/console.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zk::config {

// The longest answer to a question of the batch file generator: what one console line holds.
inline constexpr std::size_t kBatchAnswerMax =
    console::Console::kMaxLine < kJoinedMax ? console::Console::kMaxLine : kJoinedMax;

// Writes the door batch file into the game directory from the generator's two answers: an
// empty name is zelkarn.bat, an empty drop file the BBS directory's door.sys.
void writeBatchFile(const ConfigRecord& record, std::string batchName, std::string dropFilePath);
// The directory part of a batch file "cd" line: a drive prefix ("C:") and then a leading "\"
// dropped where present, and a trailing "\" dropped where present.
std::string DirectoryTail(std::string_view dir);
// The four lines of the door batch file.
std::string batchFileText(const ConfigRecord& record, std::string_view dropFilePath);

} // namespace zk::config
