// zkconfig's command line: its options, and every answer it gives about them and about a
// setting refused at start.
#pragma once

#include "host/command_line.h"

#include <optional>
#include <string>
#include <string_view>

namespace zk::config {

// The name in every line zkconfig writes about itself.
inline constexpr std::string_view kProgram = "zkconfig";

// -C/--directory=DIR.
extern const host::CommandSyntax kSyntax;

// Answers --help and --version on standard output (status 0) and a bad command line with one
// usage line on standard error (status 64, EX_USAGE). Goes into each -C directory in turn; a
// directory that cannot be entered is a bad command line too. Returns the status to end
// with, or nothing when the program is to go on with its work.
std::optional<int> settleCommandLine(const host::CommandLine& line);

// A start refused for a bad setting: "zkconfig: <complaint>" on standard error; returns 64.
int refuseStart(const std::string& complaint);

} // namespace zk::config
