// zkmaint's command line: its options, and every answer it gives about them.
#pragma once

#include "host/command_line.h"

#include <optional>
#include <string_view>

namespace zk::maint {

// The name in every line zkmaint writes about itself.
inline constexpr std::string_view kProgram = "zkmaint";

// -C/--directory=DIR and --list.
extern const host::CommandSyntax kSyntax;

// Answers --help and --version on standard output (status 0) and a bad command line with one
// usage line on standard error (status 64, EX_USAGE). Goes into each -C directory in turn; a
// directory that cannot be entered is a bad command line too. Returns the status to end
// with, or nothing when the program is to go on with its work.
std::optional<int> settleCommandLine(const host::CommandLine& line);

// Whether the command line asks for the slot list instead of a run.
bool asksForList(const host::CommandLine& line);

} // namespace zk::maint
