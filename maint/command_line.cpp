#include "maint/command_line.h"

#include "host/dir.h"
#include "host/io.h"
#include "host/locale.h"

#include "host/names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#ifndef ZK_VERSION
#define ZK_VERSION "unknown"
#endif

namespace zk::maint {

namespace {

constexpr std::string_view kSynopsis =
    "[-C DIR] [--list | --restore[=K] | [--keep=N [--keep-weekly=W]] [--once-a-day] [--summary]] "
    "[--wait=SECONDS]";
constexpr std::string_view kDoorSynopsis = "[-C DIR] --door -- COMMAND [ARG...]";
constexpr std::string_view kHelp =
    "The daily maintenance run of the Zelkarn door game: one pass over the 24 player slots of\n"
    "player.dat and zkday.dat in the current directory, which must be the game directory.\n"
    "\n"
    "  -C, --directory=DIR  work in DIR, as if started there\n"
    "      --list           show every slot and what the next run will do to it, and the\n"
    "                       generations kept; open the files read-only and change nothing\n"
    "      --keep=N         before the run, keep both files as a generation in zkmaint.d;\n"
    "                       the oldest beyond N (1 to 99) go after a finished run\n"
    "      --keep-weekly=W  with --keep, keep the first generation of each of the W newest\n"
    "                       calendar weeks (1 to 52) too\n"
    "      --restore[=K]    put both files of generation K (by default the newest that a\n"
    "                       night took) back, after keeping the files as they are\n"
    "      --once-a-day     change nothing when a run finished earlier on the same day\n"
    "      --wait=SECONDS   wait up to SECONDS (0 to 86400) for another run and for\n"
    "                       other programs' locks on the slots to go\n"
    "      --summary        end with one dated line: what the run did, who was wiped\n"
    "      --door           run COMMAND (the BBS's door command) while no night may run:\n"
    "                       a night waits for it (--wait) or fails; ends with its status\n"
    "  -h, --help           show this help and end\n"
    "  -V, --version        show the version and end\n"
    "\n"
    "To undo a night: zkmaint --list, then zkmaint --restore=K.\n"
    "Exit status: 0 after a finished run; 53, 61, 63, 67, 70, 75 or 76 after a failure\n"
    "(see zkmaint(1)); 128 + n when ended by signal n; 64 for a bad command line; 66 for\n"
    "--list where there is no game.\n";

constexpr host::OptionSpec kOptions[] = {
    {"directory", 'C', host::OptionValue::Required},    {"list", '\0', host::OptionValue::None},
    {"restore", '\0', host::OptionValue::Optional},     {"keep", '\0', host::OptionValue::Required},
    {"once-a-day", '\0', host::OptionValue::None},      {"wait", '\0', host::OptionValue::Required},
    {"summary", '\0', host::OptionValue::None},         {"door", '\0', host::OptionValue::None},
    {"keep-weekly", '\0', host::OptionValue::Required},
};

// The one usage line: "zkmaint: <complaint>; usage: zkmaint [-C DIR] ...", with the door's
// form when the command line asked for a door.
int refuse(const std::string& complaint, const host::CommandLine& line) {
    const std::string name(kProgram);
    bool door = false;
    for (const host::Option& given : line.options) door = door || given.name == "door";
    // The line shows the locale's characters (a -C directory's name); the night needs none.
    host::takeLocale();
    host::writeErrorLine(name + ": " + complaint + "; usage: " + name + " " +
                         std::string(door ? kDoorSynopsis : kSynopsis));
    return kUsage;
}

std::string complaintOf(const host::CommandLine& line) {
    using Complaint = host::CommandLine::Complaint;
    switch (line.complaint) {
    case Complaint::UnknownOption:
        return "unknown option '" + line.operand + "'";
    case Complaint::UnexpectedOperand:
        for (const host::Option& given : line.options)
            if (given.name == "door")
                return "'--door' takes its command after '--', not '" + line.operand + "'";
        return "unexpected argument '" + line.operand + "'";
    case Complaint::MissingValue:
        return "option '" + line.operand + "' needs " +
               (line.option == "directory" ? "a directory" : "a number");
    case Complaint::RepeatedOption:
        return "option '" + line.operand + "' given twice";
    case Complaint::None:
        break;
    }
    return "bad command line";
}

// Whether the command line holds --summary before "--", whatever else is wrong with it.
bool holdsSummary(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--summary") return true;
    }
    return false;
}

// The directory zkmaint was started in, as the host names it; when it cannot say (a lack of
// memory), PWD where that names the same directory, else the host asked once more.
std::string startedIn() {
    std::string here = host::currentDirectory();
    if (!here.empty()) return here;
    const char* pwd = std::getenv("PWD");
    struct stat named {
    }, dot{};
    if (pwd != nullptr && pwd[0] == '/' && host::statusOf(pwd, named).value == 0 &&
        host::statusOf(".", dot).value == 0 && named.st_dev == dot.st_dev &&
        named.st_ino == dot.st_ino)
        return pwd;
    return host::currentDirectory();
}

// A path made absolute from base without resolving links: "." and empty parts dropped, ".."
// taking the part before it away.
std::string absoluteFrom(const std::string& base, const std::string& path) {
    const std::string whole = !path.empty() && path[0] == '/' ? path : base + "/" + path;
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= whole.size()) {
        const std::size_t to = std::min(whole.find('/', from), whole.size());
        const std::string part = whole.substr(from, to - from);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        from = to + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// A whole number from low to high, in decimal digits only.
std::optional<int> numberIn(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The options of the command line as a request, or the complaint about them (the command line
// has let each option through once).
std::optional<std::string> readRequest(const host::CommandLine& line, Request& request) {
    bool list = false, restore = false, night = false, wait = false, door = false;
    for (const host::Option& option : line.options) {
        const std::string value = option.value.value_or("");
        if (option.name == "list") {
            list = true;
        } else if (option.name == "restore") {
            restore = true;
            if (!option.value) {
                request.restoreFrom = 0;
            } else if (const auto k = numberIn(value, 1, 999999999)) {
                request.restoreFrom = *k;
            } else {
                return "'--restore' takes a generation number from 1 on, not '" + value + "'";
            }
        } else if (option.name == "keep") {
            night = true;
            const auto n = numberIn(value, 1, 99);
            if (!n) return "'--keep' takes a number from 1 to 99, not '" + value + "'";
            request.night.keep = *n;
        } else if (option.name == "keep-weekly") {
            night = true;
            const auto w = numberIn(value, 1, 52);
            if (!w) return "'--keep-weekly' takes a number from 1 to 52, not '" + value + "'";
            request.night.keepWeekly = *w;
        } else if (option.name == "wait") {
            wait = true;
            const auto s = numberIn(value, 0, 86400);
            if (!s) return "'--wait' takes seconds from 0 to 86400, not '" + value + "'";
            request.night.waitSeconds = *s;
        } else if (option.name == "once-a-day") {
            night = true;
            request.night.onceADay = true;
        } else if (option.name == "summary") {
            night = true;
            request.night.summary = true;
        } else if (option.name == "door") {
            door = true;
        } else if (option.name == "directory") {
            request.gameDirectory = value; // given once: the reader refuses a second
        }
    }
    if (door) {
        if (list || restore || night || wait) return "'--door' goes with no option but -C";
        if (line.operands.empty()) return "'--door' needs a command after '--'";
        request.work = Request::Work::Door;
        request.doorCommand = line.operands;
        return std::nullopt;
    }
    if (request.night.keepWeekly > 0 && request.night.keep == 0)
        return "'--keep-weekly' goes with '--keep'";
    // --list takes only -C; --restore takes -C and --wait; a night takes the rest.
    if (list && (restore || night || wait)) return "'--list' goes with no option but -C";
    if (restore && night) return "'--restore' goes with no option but -C and --wait";
    request.work =
        list ? Request::Work::List : (restore ? Request::Work::Restore : Request::Work::Night);
    return std::nullopt;
}

} // namespace

const host::CommandSyntax kSyntax{kOptions, true, "door", true};

Settled settleCommandLine(const host::CommandLine& line, int argc, char** argv) {
    Settled settled;
    // The game directory: -C made absolute from where zkmaint was started, or that directory.
    const std::string started = startedIn();
    settled.gameDirectory = started;
    for (const host::Option& given : line.options)
        if (given.name == "directory" && given.value)
            settled.gameDirectory = absoluteFrom(started, *given.value);
    const bool summary = holdsSummary(argc, argv);
    switch (line.action) {
    case host::CommandLine::Action::Help:
        (void)host::writeWhole(1,
                               "Usage: " + std::string(kProgram) + " " + std::string(kSynopsis) +
                                   "\n   or: " + std::string(kProgram) + " " +
                                   std::string(kDoorSynopsis) + "\n" + std::string(kHelp),
                               host::OnBreak::GoOn);
        settled.status = 0;
        return settled;
    case host::CommandLine::Action::Version:
        (void)host::writeWhole(1, std::string(kProgram) + " (zelkarn-sysop-tools) " ZK_VERSION "\n",
                               host::OnBreak::GoOn);
        settled.status = 0;
        return settled;
    case host::CommandLine::Action::Wrong:
        settled.status = refuse(complaintOf(line), line);
        if (summary) settled.summaryFailure = "bad command line: " + complaintOf(line);
        return settled;
    case host::CommandLine::Action::Run:
        break;
    }
    if (const auto complaint = readRequest(line, settled.request)) {
        settled.status = refuse(*complaint, line);
        if (summary) settled.summaryFailure = "bad command line: " + *complaint;
        return settled;
    }
    const auto cannotWorkIn = [&](const host::DirectoryFailure& failed) {
        settled.status = refuse("cannot work in '" + failed.directory +
                                    "': " + std::strerror(failed.cause.value),
                                line);
        // Named from the directory it was started in, since the game's is not there.
        settled.gameDirectory = started;
        if (summary)
            settled.summaryFailure =
                "cannot work in " + failed.directory + ": " + std::strerror(failed.cause.value);
    };
    // The door's command runs where zkmaint was started, where the BBS put its drop file; its
    // game directory is not entered, but one that could not be is refused as for a night, so
    // that a typo in a BBS's door line never makes a door that protects nothing.
    if (settled.request.work == Request::Work::Door) {
        if (const auto failed = host::enterableDirectory(settled.request.gameDirectory))
            cannotWorkIn(*failed);
        return settled;
    }
    if (const auto failed = host::enterDirectories(line, "directory")) cannotWorkIn(*failed);
    return settled;
}

} // namespace zk::maint
