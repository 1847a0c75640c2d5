/*
 * Turns a parsed command line into either an exit status or a task for the caller to carry out.
 * settleCommandLine is the way in: it answers help and version itself, words the parser's
 * complaints through complaintOf, and otherwise has taskOf check how the options combine. The -C
 * directories are entered last, once the task has been accepted. Refusals from these steps go
 * through refuse, which writes one line and supplies the status; refuseStart does the same without
 * the usage text.
 */
#include "config/command_line.h"

#include "config/settings_table.h"
#include "host/io.h"

#include <cstring>
#include <variant>

#ifndef ZK_VERSION
// Must be a string literal, as the version line joins it to its neighbours at compile time.
#define ZK_VERSION "unknown"
#endif

namespace zk::config {

namespace {

constexpr int kUsageStatus = 64; // EX_USAGE
constexpr std::string_view kSynopsis =
    "[-C DIR] [--show | --set NAME=VALUE... | --batch=NAME [--drop=FILE] | --check]";
constexpr std::string_view kHelp =
    "The configuration program of the Zelkarn door game: menus for the settings in\n"
    "zelkarn.cfg (loaded from the current directory, saved into the game directory), the\n"
    "door batch file, the player editor and the game reset.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "Setting up from a script (no menu, no key waited for; zelkarn.cfg is loaded from the\n"
    "current directory):\n"
    "  --show               the settings as lines sysop=, bbs=, game_dir=, bbs_dir=\n"
    "  --set NAME=VALUE...  change those settings by the editor's rules and save as Q does\n"
    "  --batch=NAME         write the door batch file as M does (NAME empty: zelkarn.bat)\n"
    "  --drop=FILE          with --batch: the drop file (left out: BBS directory + door.sys)\n"
    "Values are converted to code page 437; a character it lacks or a control character is\n"
    "refused (status 65). No zelkarn.cfg: status 2 (--set starts from empty settings).\n"
    "\n"
    "Checking a setup:\n"
    "  --check              check zelkarn.cfg, the directories, the game's files, the right\n"
    "                       to save, the DOS runner and the host settings; one line each,\n"
    "                       \"ok: \" or \"problem: \"; status 0, or 78 when a problem was found.\n"
    "                       It changes nothing and creates nothing.\n"
    "\n"
    "Host settings: ZK_DRIVE_<L>=DIR maps the DOS drive L: to a host directory;\n"
    "ZK_DOS_RUNNER is the command line that runs the game's DOS programs in an emulator.\n"
    "They are read from host.conf in the install's etc/zelkarn, then from\n"
    "~/.config/zelkarn/host.conf, then from the environment; the last one given wins.\n"
    "Exit status: 0 after Q; the DOS error code after a failure (see zkconfig(1)); 255 after\n"
    "Ctrl+C, a signal or the end of input; 64 for a bad command line or setting; with the\n"
    "options above also 2 (no zelkarn.cfg), 65 (a value refused), 78 (--check found a\n"
    "problem).\n";

// Help and version have no entry here because they arrive as actions of the parsed line. --set
// takes no value of its own; its NAME=VALUE pairs come as operands.
constexpr host::OptionSpec kOptions[] = {
    {"directory", 'C', host::OptionValue::Required}, {"show", '\0', host::OptionValue::None},
    {"set", '\0', host::OptionValue::None},          {"batch", '\0', host::OptionValue::Required},
    {"drop", '\0', host::OptionValue::Required},     {"check", '\0', host::OptionValue::None},
};

// The match is exact and case-sensitive against the settings table, so a setting added there is
// accepted here at once, while the list of names in taskOf's complaint is fixed text.
bool isSettingName(std::string_view name) {
    for (const Setting& s : editableSettings())
        if (s.scriptName == name) return true;
    return false;
}

// The task the options name, or the complaint about them. The four tasks exclude each other,
// and --drop goes with --batch only (the command line has let each option through once).
std::variant<Task, std::string> taskOf(const host::CommandLine& line) {
    Task task;
    bool dropGiven = false;
    for (const host::Option& given : line.options) {
        if (given.name == "directory") continue;
        if (given.name == "drop") {
            // A flag rather than a look at dropFile, since an empty drop file still needs --batch.
            // It is tested after the loop so that --drop may come before --batch.
            dropGiven = true;
            task.dropFile = *given.value;
            continue;
        }
        // Whatever is not named here counts as --check, so a new entry in kOptions needs its own
        // arm or an earlier branch.
        const Task::Kind kind = given.name == "show"    ? Task::Kind::Show
                                : given.name == "set"   ? Task::Kind::Set
                                : given.name == "batch" ? Task::Kind::Batch
                                                        : Task::Kind::Check;
        // Menus doubles as "no task yet": with --show --check, the first sets Show, and the second
        // finds it set and is refused.
        if (task.kind != Task::Kind::Menus)
            return std::string("only one of --show, --set, --batch and --check at a time");
        task.kind = kind;
        if (kind == Task::Kind::Batch) task.batchName = *given.value;
    }
    if (dropGiven && task.kind != Task::Kind::Batch) return "option '--drop' goes with --batch";
    if (task.kind == Task::Kind::Set) {
        if (line.operands.empty()) return "option '--set' needs NAME=VALUE";
        for (const std::string& pair : line.operands) {
            // The first '=' splits the pair, so "bbs=A=B" gives bbs the value "A=B" and "bbs=" an
            // empty one. A repeated name is kept as a further assignment, in order.
            const auto eq = pair.find('=');
            if (eq == std::string::npos) return "'" + pair + "' is not NAME=VALUE";
            const std::string name = pair.substr(0, eq);
            if (!isSettingName(name))
                return "unknown setting '" + name + "' (sysop, bbs, game_dir or bbs_dir)";
            task.assignments.emplace_back(name, pair.substr(eq + 1));
        }
    }
    return task;
}

// The one usage line: "zkconfig: <complaint>; usage: zkconfig [-C DIR]".
int refuse(const std::string& complaint) {
    const std::string name(kProgram);
    host::writeErrorLine(name + ": " + complaint + "; usage: " + name + " " +
                         std::string(kSynopsis));
    return kUsageStatus;
}

std::string complaintOf(const host::CommandLine& line) {
    using Complaint = host::CommandLine::Complaint;
    switch (line.complaint) {
    case Complaint::UnknownOption:
        return "unknown option '" + line.operand + "'";
    case Complaint::UnexpectedOperand:
        return "unexpected argument '" + line.operand + "'";
    case Complaint::MissingValue:
        // Directory, batch and drop are the options with a required value, so the last arm speaks
        // for --drop.
        return "option '" + line.operand + "' needs " +
               (line.option == "directory" ? "a directory"
                : line.option == "batch"   ? "the batch file's name"
                                           : "a file");
    case Complaint::RepeatedOption:
        return "option '" + line.operand + "' given twice";
    case Complaint::None:
        break;
    }
    // Reached for None, so that the function returns a text on every path.
    return "bad command line";
}

} // namespace

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files use it.
const host::CommandSyntax kSyntax{kOptions, true, "set"};

std::optional<int> settleCommandLine(const host::CommandLine& line, Task& task) {
    switch (line.action) {
    case host::CommandLine::Action::Help:
        (void)host::writeWhole(1,
                               "Usage: " + std::string(kProgram) + " " + std::string(kSynopsis) +
                                   "\n" + std::string(kHelp),
                               host::OnBreak::GoOn);
        return 0;
    case host::CommandLine::Action::Version:
        (void)host::writeWhole(1, std::string(kProgram) + " (zelkarn-sysop-tools) " ZK_VERSION "\n",
                               host::OnBreak::GoOn);
        return 0;
    case host::CommandLine::Action::Wrong:
        return refuse(complaintOf(line));
    case host::CommandLine::Action::Run:
        break;
    }
    auto asked = taskOf(line);
    // The complaint is looked for before task is assigned, so a refused combination leaves the
    // caller's task as it was.
    if (const auto* complaint = std::get_if<std::string>(&asked)) return refuse(*complaint);
    task = std::get<Task>(std::move(asked));
    // By now task is already filled in, so after a directory failure the caller must go by the
    // returned status and not by task.
    if (const auto failed = host::enterDirectories(line, "directory"))
        return refuse("cannot work in '" + failed->directory +
                      "': " + std::strerror(failed->cause.value));
    return std::nullopt;
}

int refuseStart(const std::string& complaint) {
    host::writeErrorLine(std::string(kProgram) + ": " + complaint);
    return kUsageStatus;
}

} // namespace zk::config
