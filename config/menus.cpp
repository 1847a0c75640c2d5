#include "config/menus.h"

#include "config/command_line.h"
#include "config/failure.h"
#include "host/ascii.h"
#include "host/names.h"
#include "host/process.h"
#include "host/run_lock.h"
#include "host/settings.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>

namespace zk::config {

namespace {

constexpr const char* kPrompt = "Your Command Great Warrior -=> ";
// What stands on the terminal while the player editor or the reset program waits for a night.
constexpr const char* kWaitingForTheNight = "Waiting for zkmaint's night to end...";

void writeCommandLines(console::Console& con, std::initializer_list<std::string_view> lines) {
    for (std::string_view line : lines) con.writeLine(line);
}

} // namespace

namespace {

// Runs a save of the menus (Q's or M's) and says whether it was done. With a sysop at the
// terminal (keys and screen both) a failure costs nothing: its report and cause, the word
// that nothing was saved, a wait for Enter, and the menu again with every setting of the
// session kept. With keys or screen redirected the failure ends the program with its code,
// so that a script sees it.
bool saved(console::Console& con, const std::function<void()>& save) {
    if (!con.inputIsTerminal() || !con.outputIsTerminal()) {
        save();
        return true;
    }
    try {
        save();
        return true;
    } catch (const ConfigFailure& failure) {
        // A break signal that came with the failure leaves the failure first: the program
        // ends with its report and code, as without a terminal.
        try {
            con.checkBreak();
        } catch (const host::Stop&) {
            throw failure;
        }
        reportFailure(con, failure);
        con.writeLine("Press Enter to return to the menu; nothing was saved.");
        (void)con.readLine(console::Console::kMaxLine);
        return false;
    }
}

// The first Q that finds zelkarn.cfg changed since the session read it saves nothing and keeps
// the session: the cause line, and at a terminal, as after a failed save, the word that
// nothing was saved and a wait for Enter. Through a pipe the menu comes back at once, so that
// the next line may be the second Q.
void refuseChanged(console::Console& con, const ConfigSave& save) {
    con.writeCauseLine(changedCauseLine(save.path));
    if (!con.inputIsTerminal() || !con.outputIsTerminal()) return;
    con.writeLine("Press Enter to return to the menu; nothing was saved.");
    (void)con.readLine(console::Console::kMaxLine);
}

} // namespace

void MainMenu(console::Console& con, ConfigRecord& record, host::KnownFile known) {
    // The change of zelkarn.cfg that the last menu command, a Q, told of: a Q right after it
    // saves over the file as it was then.
    std::optional<host::FileStamp> told;
    for (;;) {
        con.clearScreen();
        con.setColour(kMenuColour);
        writeCommandLines(con,
                          {"Zelkarn Config Menu", "*-------------------------*", "",
                           "[C]onfig Zelkarn to Your System", "[M]ake Zelkarn Batch File",
                           "[P]layer Edit", "[R]eset Current Game", "[Q]uit & Save Config", ""});
        con.writeText(kPrompt);
        const unsigned char command = host::asciiUpper(con.readCommandChar());
        const std::optional<host::FileStamp> toldBefore = std::exchange(told, std::nullopt);
        switch (command) {
        case 'C':
            SettingsEditor(con, record);
            break;
        case 'M':
            (void)saved(con, [&] { BatchFileGenerator(con, record); });
            break;
        case 'P':
            RunCompanion(con, record, "zkedit.exe");
            break;
        case 'R':
            ConfirmReset(con, record);
            break;
        case 'Q': {
            if (toldBefore) known.file = *toldBefore;
            ConfigSave save;
            if (!saved(con, [&] { save = SaveConfig(ConfigRecord(record), &con, &known); })) break;
            if (save.saved) return;
            refuseChanged(con, save);
            told = save.found;
            break;
        }
        default:
            break;
        }
    }
}

void SettingsEditor(console::Console& con, ConfigRecord& record) {
    for (;;) {
        con.clearScreen();
        con.setColour(kMenuColour);
        writeCommandLines(con, {"Configure Zelkarn to your System",
                                "*--------------------------------------*", ""});
        for (const Setting& s : editableSettings()) {
            con.setColour(kMenuColour);
            con.writeText(s.label);
            con.setColour(kValueColour);
            con.writeLine(record.*s.field);
        }
        con.setColour(kMenuColour);
        writeCommandLines(con, {"[Q]uit To Main", ""});
        con.writeText(kPrompt);
        const unsigned char key = host::asciiUpper(con.readCommandChar());
        if (key == 'Q') return;
        for (const Setting& s : editableSettings()) {
            if (s.key != key) continue;
            con.writeText(s.entryPrompt);
            con.setColour(kValueColour);
            storeSetting(record, s, con.readLine(s.longest));
        }
    }
}

void BatchFileGenerator(console::Console& con, ConfigRecord record) {
    con.writeLine("Zelkarn Batch File Generator");
    con.writeLine("");
    con.writeText("Filename for batch file (NO PATH)  -=> ");
    std::string batchName = con.readLine(kBatchAnswerMax);
    con.writeText("Path and Drop File to use -=> ");
    std::string dropFilePath = con.readLine(kBatchAnswerMax);
    writeBatchFile(record, std::move(batchName), std::move(dropFilePath));
}

namespace {

// The line the sysop is shown after a companion program, and the cause line below it where a
// host file or setting is at fault.
struct EndNotice {
    std::string line;
    std::string cause = {};
};

// The cause line of a runner whose shell could not start its command: the setting and where
// it came from, which is what the sysop corrects.
std::string runnerCause(std::string_view why) {
    return host::causeLine(kProgram, "ZK_DOS_RUNNER",
                           std::string(why) + "; correct it in " + host::sourceOf("ZK_DOS_RUNNER"));
}

// What the sysop is shown after a companion program, or nothing when it ended normally. A
// failed start is its DOS number, with the host file and the cause below it. A runner's end
// is a fact about the emulator: 127 (the shell found no such command) and 126 (found, not
// executable) are the DOS numbers of a missing and a refused program, any other failure is
// told as it is, but not an end by the sysop's own Ctrl+C, and an end that could not be
// learnt is never taken for a normal one. How a program started directly ended is its own
// business.
std::optional<EndNotice> endNotice(const host::ProgramEnd& end, std::string_view dosName,
                                   const std::string& path) {
    const auto dosError = [](DosCode code) { return "Dos error #" + std::to_string(code.value); };
    if (end.failedStart.value != 0) {
        const DosCode code =
            dosStartCodeFor(end.failedStart, directoryExistsFor(end.failedStart, path));
        // Without a runner a DOS program cannot start here: the setting that is missing, and
        // where it was looked for.
        if (end.failedStart.value == ENOEXEC && !host::dosRunner())
            return EndNotice{dosError(code),
                             host::causeLine(kProgram, path,
                                             host::causeText(end.failedStart) +
                                                 "; a DOS program starts through ZK_DOS_RUNNER (" +
                                                 host::notFoundText("ZK_DOS_RUNNER") + ")")};
        return EndNotice{dosError(code), causeLineFor(dosName, path, end.failedStart)};
    }
    if (!end.byRunner) return std::nullopt;
    if (end.endUnknown.value != 0)
        return EndNotice{"DOS runner ended, but how could not be learnt.",
                         host::causeLine(kProgram, "/bin/sh", host::causeText(end.endUnknown))};
    if (end.signal != 0 && end.signal != SIGINT)
        return EndNotice{"DOS runner ended by signal " + std::to_string(end.signal) + "."};
    switch (end.status) {
    case 0:
        return std::nullopt;
    case 127:
        return EndNotice{dosError(dos::kFileNotFound),
                         runnerCause("/bin/sh found no such command (status 127)")};
    case 126:
        return EndNotice{dosError(dos::kAccessDenied),
                         runnerCause("/bin/sh could not run its command (status 126)")};
    default:
        return EndNotice{"DOS runner ended with status " + std::to_string(end.status) + "."};
    }
}

} // namespace

void RunCompanion(console::Console& con, ConfigRecord record, std::string_view programFile) {
    const std::string dosName = host::joinName(record.gameDir, programFile);
    const host::Located found = host::fixedFilePath(record.gameDir, programFile);
    const std::string& path = found.path;
    con.checkBreak();
    host::ProgramEnd end{found.cause};
    if (end.failedStart.value == 0) {
        // No night runs under the player editor or the reset program: they hold the night off
        // as a door does, and run all the same when that cannot be had (a player is never
        // kept out). A night at work is waited for, and the terminal says so; the night gives
        // way to it before it changes anything. A break signal meanwhile ends the program.
        const host::Located players = host::fixedFilePath(record.gameDir, "player.dat");
        host::NightHold hold;
        if (players.cause.value == 0) hold = host::askForTheHold(players.path);
        if (hold.pending) {
            if (con.screen().column() != 0) con.writeLine(""); // on a line of its own
            con.writeLine(kWaitingForTheNight);
        }
        con.suspend();
        host::waitForTheHold(hold, host::kDoorPatience);
        if (hold.lacking == host::NightHold::Lacking::BrokenOff) {
            con.resume(false);
            con.checkBreak();
        }
        // The program inherits the hold: it lasts while the program, or what it started, runs.
        end = host::runDosProgram(dosName, path, hold.fd ? &hold : nullptr);
        con.resume(end.failedStart.value == 0);
    }
    const auto notice = endNotice(end, dosName, path);
    if (!notice) return;
    // The runner may have left the cursor anywhere: the notice starts a line of its own.
    if (end.failedStart.value == 0) con.writeLine("");
    // The wait for Enter keeps what the program or the runner printed readable.
    con.writeLine(notice->line);
    if (!notice->cause.empty()) con.writeCauseLine(notice->cause);
    (void)con.readLine(console::Console::kMaxLine);
}

void ConfirmReset(console::Console& con, ConfigRecord record) {
    con.setColour(kMenuColour);
    con.writeText("Are you SURE you want to reset the game? [Y/N] ");
    switch (host::asciiUpper(con.readCommandChar())) {
    case 'Y':
        con.writeLine("Resetting game...");
        RunCompanion(con, record, "zkreset.exe");
        con.clearScreen();
        con.pause(1000);
        break;
    case 'N':
    case '\r':
        con.writeLine("Game not reset");
        con.pause(1000);
        break;
    default:
        break;
    }
}

} // namespace zk::config
