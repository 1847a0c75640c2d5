#include "host/command_line.h"

#include <cerrno>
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
    for (const OptionSpec& spec : syntax.options)
        if (spec.name == name) return &spec;
    return nullptr;
}

const OptionSpec* letterOption(const CommandSyntax& syntax, char letter) {
    for (const OptionSpec& spec : syntax.options)
        if (spec.letter != '\0' && spec.letter == letter) return &spec;
    return nullptr;
}

// Whether an operand may come now: always, or once the option that opens them was given.
bool operandsOpen(const CommandSyntax& syntax, const CommandLine& line) {
    if (syntax.operandsAfter.empty()) return true;
    for (const Option& given : line.options)
        if (given.name == syntax.operandsAfter) return true;
    return false;
}

} // namespace

CommandLine parseCommandLine(const CommandSyntax& syntax,
                             const std::vector<std::string_view>& args) {
    using Complaint = CommandLine::Complaint;
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool looksLikeOption = !optionsEnded && !arg.empty() && arg.front() == '-';
        if (!looksLikeOption) {
            if (!syntax.takesOperands || !operandsOpen(syntax, line))
                return wrong(line, Complaint::UnexpectedOperand, arg);
            line.operands.emplace_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (arg == "-V" || arg == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const auto eq = body.find('=');
            const OptionSpec* spec = longOption(syntax, body.substr(0, eq));
            if (spec == nullptr ||
                (eq != std::string_view::npos && spec->value == OptionValue::None))
                return wrong(line, Complaint::UnknownOption, arg);
            if (eq != std::string_view::npos) {
                line.options.push_back({spec->name, std::string(body.substr(eq + 1))});
            } else if (spec->value == OptionValue::Required) {
                if (i + 1 == args.size())
                    return wrong(line, Complaint::MissingValue, arg, spec->name);
                line.options.push_back({spec->name, std::string(args[++i])});
            } else {
                line.options.push_back({spec->name, std::nullopt});
            }
            continue;
        }
        const OptionSpec* spec = arg.size() >= 2 ? letterOption(syntax, arg[1]) : nullptr;
        if (spec == nullptr || (arg.size() > 2 && spec->value == OptionValue::None))
            return wrong(line, Complaint::UnknownOption, arg);
        if (arg.size() > 2) {
            line.options.push_back({spec->name, std::string(arg.substr(2))});
        } else if (spec->value == OptionValue::Required) {
            if (i + 1 == args.size()) return wrong(line, Complaint::MissingValue, arg, spec->name);
            line.options.push_back({spec->name, std::string(args[++i])});
        } else {
            line.options.push_back({spec->name, std::nullopt});
        }
    }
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

} // namespace zk::host
