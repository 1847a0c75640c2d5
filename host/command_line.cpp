#include "host/command_line.h"

#include "host/io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace zk::host {

namespace {

constexpr int kUsageStatus = 64; // EX_USAGE

CommandLine wrong(std::string complaint) {
    CommandLine line;
    line.action = CommandLine::Action::Usage;
    line.complaint = std::move(complaint);
    return line;
}

int usage(const ProgramInfo& program, const std::string& complaint) {
    (void)writeAll(2, std::string(program.name) + ": " + complaint + "; usage: " +
                          std::string(program.name) + " " + std::string(program.synopsis) + "\n");
    return kUsageStatus;
}

} // namespace

CommandLine parseCommandLine(const ProgramInfo& program,
                             const std::vector<std::string_view>& args) {
    CommandLine line;
    constexpr std::string_view kLongDirectory = "--directory=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "-h" || arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "-V" || arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == "-C" || arg == "--directory") {
            if (i + 1 == args.size())
                return wrong("option '" + std::string(arg) + "' needs a directory");
            line.directories.emplace_back(args[++i]);
        } else if (arg.substr(0, kLongDirectory.size()) == kLongDirectory) {
            line.directories.emplace_back(arg.substr(kLongDirectory.size()));
        } else if (arg.size() > 2 && arg.substr(0, 2) == "-C") {
            line.directories.emplace_back(arg.substr(2));
        } else if (arg == "--list" && program.takesList) {
            line.action = CommandLine::Action::List;
        } else if (arg == "--") {
            if (i + 1 < args.size())
                return wrong("unexpected argument '" + std::string(args[i + 1]) + "'");
            break;
        } else if (!arg.empty() && arg.front() == '-') {
            return wrong("unknown option '" + std::string(arg) + "'");
        } else {
            return wrong("unexpected argument '" + std::string(arg) + "'");
        }
    }
    return line;
}

CommandLine parseCommandLine(const ProgramInfo& program, int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseCommandLine(program, args);
}

int settleCommandLine(const ProgramInfo& program, const CommandLine& line) {
    switch (line.action) {
    case CommandLine::Action::Help:
        (void)writeAll(1, "Usage: " + std::string(program.name) + " " +
                              std::string(program.synopsis) + "\n" + std::string(program.help));
        return 0;
    case CommandLine::Action::Version:
        (void)writeAll(1, std::string(program.name) + " (zelkarn-sysop-tools) " ZK_VERSION "\n");
        return 0;
    case CommandLine::Action::Usage:
        return usage(program, line.complaint);
    case CommandLine::Action::Run:
    case CommandLine::Action::List:
        break;
    }
    for (const std::string& dir : line.directories) {
        if (::chdir(dir.c_str()) != 0)
            return usage(program, "cannot work in '" + dir + "': " + std::strerror(errno));
    }
    return -1;
}

int refuseStart(const ProgramInfo& program, const std::string& complaint) {
    (void)writeAll(2, std::string(program.name) + ": " + complaint + "\n");
    return kUsageStatus;
}

} // namespace zk::host
