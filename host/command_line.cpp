#include "host/command_line.h"

#include "host/io.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::host {

namespace {

CommandLine wrong(CommandLine line, CommandLine::Complaint complaint, std::string_view operand,
                  std::string_view option = {}) {
    line.action = CommandLine::Action::Wrong;
    line.complaint = complaint;
    line.operand = std::string(operand);
    line.option = option;
    return line;
}

const OptionSpec* longOption(const CommandSyntax& syntax, std::string_view name) {
    for (const OptionSpec& declared : syntax.options)
        if (declared.name == name) return &declared;
    return nullptr;
}

const OptionSpec* letterOption(const CommandSyntax& syntax, char letter) {
    for (const OptionSpec& declared : syntax.options)
        if (declared.letter != '\0' && declared.letter == letter) return &declared;
    return nullptr;
}

bool alreadyGiven(const CommandLine& line, std::string_view name) {
    for (const Option& option : line.options)
        if (option.name == name) return true;
    return false;
}

// Whether an operand may come now: always, or once the option that opens them was given.
bool operandsOpen(const CommandSyntax& syntax, const CommandLine& line) {
    return syntax.operandsAfter.empty() || alreadyGiven(line, syntax.operandsAfter);
}

// A value written into the option's own argument ("--name=value", "-Cvalue"), if any.
struct Attached {
    bool given;
    std::string_view value;
};

// The option as typed, without a value written into it: "--keep" of "--keep=3", "-C" of "-Cdir".
std::string_view typedName(std::string_view arg) {
    if (arg.starts_with("--")) return arg.substr(0, arg.find('='));
    return arg.substr(0, 2);
}

// Takes the option args[i] names, with its value: the one attached to it ("--name=value",
// "-Cvalue"), else the next argument where a value is required. False, with line made the
// complaint, for an option that is not declared, that takes no value but got one or that was
// given before, and for a required value that is missing.
bool takeOption(CommandLine& line, const OptionSpec* declared, Attached attached,
                const std::vector<std::string_view>& args, std::size_t& i) {
    using Complaint = CommandLine::Complaint;
    const std::string_view arg = args[i];
    if (declared == nullptr || (attached.given && declared->value == OptionValue::None)) {
        line = wrong(line, Complaint::UnknownOption, arg);
        return false;
    }
    if (alreadyGiven(line, declared->name)) {
        line = wrong(line, Complaint::RepeatedOption, typedName(arg), declared->name);
        return false;
    }
    if (attached.given) {
        line.options.push_back({declared->name, std::string(attached.value)});
    } else if (declared->value == OptionValue::Required) {
        if (i + 1 == args.size()) {
            line = wrong(line, Complaint::MissingValue, arg, declared->name);
            return false;
        }
        line.options.push_back({declared->name, std::string(args[++i])});
    } else {
        line.options.push_back({declared->name, std::nullopt});
    }
    return true;
}

} // namespace

CommandLine parseCommandLine(const CommandSyntax& syntax,
                             const std::vector<std::string_view>& args) {
    using Complaint = CommandLine::Complaint;
    CommandLine line;
    // -h/--help and -V/--version, once each; the first decides, once the rest has been read.
    std::optional<CommandLine::Action> asked;
    bool helpGiven = false, versionGiven = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool looksLikeOption = !optionsEnded && !arg.empty() && arg.front() == '-';
        if (!looksLikeOption) {
            if (!syntax.takesOperands || !operandsOpen(syntax, line) ||
                (syntax.operandsAfterDashes && !optionsEnded))
                return wrong(line, Complaint::UnexpectedOperand, arg);
            line.operands.emplace_back(arg);
            continue;
        }
        const bool help = arg == "-h" || arg == "--help";
        if (help || arg == "-V" || arg == "--version") {
            bool& before = help ? helpGiven : versionGiven;
            if (before)
                return wrong(line, Complaint::RepeatedOption, arg, help ? "help" : "version");
            before = true;
            if (!asked) asked = help ? CommandLine::Action::Help : CommandLine::Action::Version;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const auto eq = body.find('=');
            const OptionSpec* declared = longOption(syntax, body.substr(0, eq));
            const Attached attached{eq != std::string_view::npos,
                                    eq != std::string_view::npos ? body.substr(eq + 1) : ""};
            if (!takeOption(line, declared, attached, args, i)) return line;
            continue;
        }
        const OptionSpec* declared = arg.size() >= 2 ? letterOption(syntax, arg[1]) : nullptr;
        const Attached attached{arg.size() > 2, arg.size() > 2 ? arg.substr(2) : ""};
        if (!takeOption(line, declared, attached, args, i)) return line;
    }
    if (asked) line.action = *asked;
    return line;
}

CommandLine parseCommandLine(const CommandSyntax& syntax, int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parseCommandLine(syntax, args);
}

std::optional<DirectoryFailure> enterDirectories(const CommandLine& line, std::string_view option) {
    for (const Option& given : line.options) {
        if (given.name != option || !given.value) continue;
        if (::chdir(given.value->c_str()) != 0) return DirectoryFailure{*given.value, Errno{errno}};
    }
    return std::nullopt;
}

std::optional<DirectoryFailure> enterableDirectory(const std::string& directory) {
    if (directory.empty()) return std::nullopt;
    struct stat st {};
    if (systemCalls().stat(directory.c_str(), &st) != 0)
        return DirectoryFailure{directory, Errno{errno}};
    if (!S_ISDIR(st.st_mode)) return DirectoryFailure{directory, Errno{ENOTDIR}};
    if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        return DirectoryFailure{directory, Errno{errno}};
    return std::nullopt;
}

} // namespace zk::host
