// zkconfig's command line: its options, and every answer it gives about them and about a
// setting refused at start.
#pragma once

#include "host/command_line.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zk::config {

// The name in every line zkconfig writes about itself.
inline constexpr std::string_view kProgram = "zkconfig";

// -C/--directory=DIR, --show, --set NAME=VALUE ..., --batch=NAME [--drop=FILE], --check.
extern const host::CommandSyntax kSyntax;

// What the command line asks for: the menus, or one of the tasks for scripts.
struct Task {
    enum class Kind { Menus, Show, Set, Batch, Check };
    Kind kind = Kind::Menus;
    // --set: the NAME=VALUE pairs in the order given, each name one of the settings' names.
    std::vector<std::pair<std::string, std::string>> assignments;
    // --batch: the batch file's name and the drop file, as given (empty: the generator's
    // default).
    std::string batchName;
    std::string dropFile;
};

// Answers --help and --version on standard output (status 0) and a bad command line with one
// usage line on standard error (status 64, EX_USAGE). Goes into each -C directory in turn; a
// directory that cannot be entered is a bad command line too. Returns the status to end
// with, or nothing when the program is to go on with the task.
std::optional<int> settleCommandLine(const host::CommandLine& line, Task& task);

// A start refused for a bad setting: "zkconfig: <complaint>" on standard error; returns 64.
int refuseStart(const std::string& complaint);

} // namespace zk::config
