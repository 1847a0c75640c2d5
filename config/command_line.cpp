#include "config/command_line.h"

#include "host/io.h"

#include <cstring>

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace zk::config {

namespace {

constexpr int kUsageStatus = 64; // EX_USAGE
constexpr std::string_view kSynopsis = "[-C DIR]";
constexpr std::string_view kHelp =
    "The configuration program of the Zelkarn door game: menus for the settings in\n"
    "zelkarn.cfg (loaded from the current directory, saved into the game directory), the\n"
    "door batch file, the player editor and the game reset.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "Environment: ZK_DRIVE_<L>=DIR maps the DOS drive L: to a host directory;\n"
    "ZK_DOS_RUNNER is the command line that runs the game's DOS programs in an emulator.\n"
    "Exit status: 0 after Q; the DOS error code after a failure (see zkconfig(1)); 255 after\n"
    "Ctrl+C, a signal or the end of input; 64 for a bad command line or setting.\n";

constexpr host::OptionSpec kOptions[] = {
    {"directory", 'C', host::OptionValue::Required},
};

// The one usage line: "zkconfig: <complaint>; usage: zkconfig [-C DIR]".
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

int refuseStart(const std::string& complaint) {
    (void)host::writeAll(2, std::string(kProgram) + ": " + complaint + "\n");
    return kUsageStatus;
}

} // namespace zk::config
