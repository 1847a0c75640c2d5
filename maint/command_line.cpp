#include "maint/command_line.h"

#include "host/io.h"

#include <cstring>
#include <string>

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace zk::maint {

namespace {

constexpr int kUsageStatus = 64; // EX_USAGE
constexpr std::string_view kSynopsis = "[-C DIR] [--list]";
constexpr std::string_view kHelp =
    "The daily maintenance run of the Zelkarn door game: one pass over the 24 player slots of\n"
    "player.dat and zkday.dat in the current directory, which must be the game directory.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "      --list           show every slot and what the next run will do to it;\n"
    "                       open both files read-only and change nothing\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "Exit status: 0 after a finished run; 53, 61, 63, 67, 70, 75 or 76 after a failure\n"
    "(see zkmaint(1)); 128 + n when ended by signal n; 64 for a bad command line.\n";

constexpr host::OptionSpec kOptions[] = {
    {"directory", 'C', host::OptionValue::Required},
    {"list", '\0', host::OptionValue::None},
};

// The one usage line: "zkmaint: <complaint>; usage: zkmaint [-C DIR] [--list]".
int refuse(const std::string& complaint) {
    const std::string name(kProgram);
    (void)host::writeAll(2, name + ": " + complaint + "; usage: " + name + " " +
                                std::string(kSynopsis) + "\n");
    return kUsageStatus;
}

std::string complaintOf(const host::CommandLine& line) {
    using Complaint = host::CommandLine::Complaint;
    switch (line.complaint) {
    case Complaint::UnknownOption:
        return "unknown option '" + line.operand + "'";
    case Complaint::UnexpectedOperand:
        return "unexpected argument '" + line.operand + "'";
    case Complaint::MissingValue: // -C is the only option with a value
        return "option '" + line.operand + "' needs a directory";
    case Complaint::None:
        break;
    }
    return "bad command line";
}

} // namespace

const host::CommandSyntax kSyntax{kOptions, false};

std::optional<int> settleCommandLine(const host::CommandLine& line) {
    switch (line.action) {
    case host::CommandLine::Action::Help:
        (void)host::writeAll(1, "Usage: " + std::string(kProgram) + " " + std::string(kSynopsis) +
                                    "\n" + std::string(kHelp));
        return 0;
    case host::CommandLine::Action::Version:
        (void)host::writeAll(1, std::string(kProgram) + " (zelkarn-sysop-tools) " ZK_VERSION "\n");
        return 0;
    case host::CommandLine::Action::Wrong:
        return refuse(complaintOf(line));
    case host::CommandLine::Action::Run:
        break;
    }
    if (const auto failed = host::enterDirectories(line, "directory"))
        return refuse("cannot work in '" + failed->directory +
                      "': " + std::strerror(failed->cause.value));
    return std::nullopt;
}

bool asksForList(const host::CommandLine& line) {
    for (const host::Option& option : line.options)
        if (option.name == "list") return true;
    return false;
}

} // namespace zk::maint
