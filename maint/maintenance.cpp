#include "maint/maintenance.h"

#include "host/errors.h"
#include "host/io.h"
#include "host/signals.h"
#include "maint/state_dir.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace zk::maint {

namespace {

constexpr int kTitleColour = 4;
constexpr int kProgressColour = 15;

std::int16_t plusOne(std::int16_t v) {
    // Counted in 16 bits with no overflow check: 32767 + 1 is -32768.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(v) + 1u);
}

} // namespace

const char* actionWord(SlotAction action) {
    switch (action) {
    case SlotAction::Free:
        return "free";
    case SlotAction::Unmatched:
        return "unmatched";
    case SlotAction::Refresh:
        return "refresh";
    case SlotAction::Idle:
        return "idle";
    case SlotAction::Wipe:
        return "wipe";
    case SlotAction::Unchanged:
        return "unchanged";
    }
    return "unchanged";
}

SlotAction nextAction(ConstBytes p, ConstBytes d) {
    if (fieldIs(p, player::name, kBlankName)) return SlotAction::Free;
    if (fieldIs(d, day::name, kBlankName) || !fieldEquals(d, day::name, p, player::name))
        return SlotAction::Unmatched;
    const std::int16_t played = readInt16(d, day::played);
    if (played == 1) return SlotAction::Refresh; // the idle count is 0 afterwards
    std::int16_t idle = readInt16(d, day::idleDays);
    if (played == 0) idle = plusOne(idle);
    if (idle >= kIdleLimit) return SlotAction::Wipe;
    return played == 0 ? SlotAction::Idle : SlotAction::Unchanged;
}

Tally maintenancePass(console::Console& con, SlotFile& players, SlotFile& days) {
    Tally tally;
    con.clearScreen();
    con.setColour(kTitleColour);
    con.writeText("Updating ZK Data File");
    // The title is the screen's first write, before any slot is touched: an output that
    // cannot be written ends the run while both files are still as they were.
    con.flush();
    con.setColour(kProgressColour);

    for (std::int32_t n = 1; n <= kSlots; ++n) {
        con.writeText(".");
        players.readSlot(n);
        const Bytes p = players.buffer();
        if (fieldIs(p, player::name, kBlankName)) { // free: the day slot is not read
            ++tally.counts[static_cast<std::size_t>(SlotAction::Free)];
            continue;
        }
        days.readSlot(n);
        const Bytes d = days.buffer();
        const SlotAction action = nextAction(p, d);
        ++tally.counts[static_cast<std::size_t>(action)];
        const bool counted = readInt16(d, day::played) == 0;

        // A player who did not play gets the idle day first, also when it is the 31st.
        if (action == SlotAction::Idle || (action == SlotAction::Wipe && counted)) {
            setField(d, day::idleDays, plusOne(readInt16(d, day::idleDays)));
            days.writeSlot(n);
        }
        if (action == SlotAction::Refresh) {
            setField(d, day::idleDays, std::int16_t{0});
            setField(d, day::played, std::int16_t{0});
            RefreshDaily(p);
            players.writeSlot(n);
            days.writeSlot(n);
        }
        if (action == SlotAction::Wipe) {
            std::string name(
                p.begin() + static_cast<std::ptrdiff_t>(player::name.offset),
                p.begin() + static_cast<std::ptrdiff_t>(player::name.offset + player::name.width));
            name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
            tally.wiped.emplace_back(n, std::move(name));
            con.writeLine("resetting");
            ResetSlot(p, d);
            players.writeSlot(n);
            days.writeSlot(n);
        }
    }
    return tally;
}

namespace {

using Clock = std::chrono::steady_clock;
// How often a wait asks again.
constexpr std::chrono::milliseconds kAskEvery{200};

// Asks ready() until it holds (true) or the deadline has passed (false); a break signal
// meanwhile ends the run.
bool waitedFor(Clock::time_point deadline, const std::function<bool()>& ready) {
    switch (host::signals::waitUntil(deadline, kAskEvery, ready)) {
    case host::signals::Waited::Ready:
        return true;
    case host::signals::Waited::BrokenOff:
        throw console::Interrupted::bySignal(host::signals::pending());
    case host::signals::Waited::TimedOut:
        break;
    }
    return false;
}

// The run lock on player.dat: taken at once, or, given a deadline, waited for until then.
void takeRunLock(SlotFile& players, std::optional<Clock::time_point> deadline) {
    if (players.tryRunLock()) return;
    if (deadline && waitedFor(*deadline, [&] { return players.tryRunLock(); })) return;
    players.refuseForRunLock();
}

// Waits until no other program holds a lock on the slots of either file (the first `slots`
// of each; all of each for 0), up to the deadline; then the first slot still locked refuses
// the work, before any slot has changed.
void waitForSlots(SlotFile& players, SlotFile& days, std::int32_t slots,
                  Clock::time_point deadline) {
    SlotFile* lockedFile = nullptr;
    ForeignLock held{};
    const auto allFree = [&] {
        for (SlotFile* file : {&players, &days})
            if (const auto n = file->lockedSlot(slots)) {
                lockedFile = file;
                held = *n;
                return false;
            }
        return true;
    };
    if (!waitedFor(deadline, allFree)) lockedFile->refuseForLock(held);
}

std::optional<Clock::time_point> deadlineOf(std::optional<int> waitSeconds) {
    if (!waitSeconds) return std::nullopt;
    return Clock::now() + std::chrono::seconds(*waitSeconds);
}

// The number a generation has now, from 1 for the newest; 0 when it is gone.
std::size_t numberOf(const std::vector<Generation>& kept, const std::string& name) {
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i].name == name) return i + 1;
    return 0;
}

void tell(const std::string& text) {
    host::writeErrorLine(std::string(kProgram) + ": " + text);
}

// A run with --keep that was killed, or cut off by a power cut, left its mark: named on
// standard error with the generation that holds the files from before it.
void tellUnfinished(const StateDir& state) {
    const auto run = state.unfinished();
    if (!run) return;
    std::string text =
        "the run of " + localTimeText(run->started, TimeForm::Minute) + " did not finish; ";
    if (const std::size_t n = numberOf(state.generations(), run->generation)) {
        const std::string number = std::to_string(n);
        text += "generation " + number +
                " holds the files from before it (zkmaint --restore=" + number + ")";
    } else {
        text += "the generation from before it is gone";
    }
    tell(text);
}

} // namespace

void maintainSlotFiles(console::Console& con, const NightPlan& plan, NightProgress& progress) {
    const auto deadline = deadlineOf(plan.waitSeconds);
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &dataFiles);
    players.open();
    takeRunLock(players, deadline); // held until player.dat is closed
    days.open();
    if (!plan.keepsState()) {
        if (deadline) waitForSlots(players, days, kSlots, *deadline);
        progress.tally = maintenancePass(con, players, days);
        // A break that arrived during the last slot still stops the run before its commit point.
        con.checkBreak();
        // The commit point: both files flushed to disk, then closed. After a failure both are
        // closed without further checks as they go.
        players.close();
        days.close();
        progress.committed = true;
        progress.finished = std::time(nullptr);
        return;
    }

    std::optional<StateDir> state = StateDir::open(true);
    if (plan.onceADay) {
        // Read under the run lock: a run that waited for another sees what that one recorded.
        // The calendar day is the local one where and when the last run ended.
        const auto last = state->lastFinished();
        if (last && last->substr(0, 10) == localTimeText(std::time(nullptr), TimeForm::Day)) {
            progress.skipped = std::string(kProgram) + ": already ran today at " +
                               last->substr(11, 5) + "; nothing changed.";
            return;
        }
    }
    if (deadline) waitForSlots(players, days, kSlots, *deadline);
    std::string generation;
    if (plan.keep > 0) {
        const std::time_t started = std::time(nullptr);
        generation = state->take(FilePair{players.readWhole(), days.readWhole()}, started);
        progress.generationTaken = true;
        tellUnfinished(*state);
        state->markRunning(started, generation);
    } else {
        tellUnfinished(*state);
    }
    try {
        progress.tally = maintenancePass(con, players, days);
        progress.finished = std::time(nullptr);
        state->prepareFinished(progress.finished);
        // A break that arrived during the last slot still stops the run before its commit.
        con.checkBreak();
    } catch (const console::Interrupted&) {
        throw; // ended by a signal: the next run names it
    } catch (...) {
        // A run that tells its failure has not vanished: its report names the generation.
        if (plan.keep > 0) state->clearRunning();
        throw;
    }
    // The commit: both files flushed and the finish record on disk, with break signals held
    // until both are done, so that a night is either counted and recorded or neither.
    const host::signals::BreaksHeld held;
    try {
        players.flush();
        days.flush();
    } catch (const SlotFailure&) {
        if (plan.keep > 0) state->clearRunning();
        throw;
    }
    progress.committed = true;
    if (const host::Errno e = state->commitFinished(); e.value != 0) {
        host::writeCauseLine(kProgram, std::string(kStateDir) + "/finished", e);
    } else if (plan.keep > 0) {
        // Only a finished run removes old generations.
        for (const LeftOver& left : state->removeBeyond(static_cast<std::size_t>(plan.keep)))
            host::writeCauseLine(kProgram, left.path, left.cause);
    }
    players.close();
    days.close();
}

std::string summaryLine(const Tally& tally, std::time_t finished, bool utf8) {
    std::string line =
        localTimeText(finished, TimeForm::Second) + " " + std::string(kProgram) + ":";
    const char* separator = " ";
    for (int a = 0; a < kActions; ++a) {
        const auto action = static_cast<SlotAction>(a);
        const int count = tally.counts[static_cast<std::size_t>(a)];
        if (count == 0) continue;
        line += separator + std::to_string(count) + " " + actionWord(action);
        separator = ", ";
        if (action != SlotAction::Wipe) continue;
        line += " (";
        for (std::size_t i = 0; i < tally.wiped.size(); ++i) {
            if (i > 0) line += ", ";
            line += std::to_string(tally.wiped[i].first);
            if (tally.wiped[i].second.empty()) continue;
            line += ' ';
            for (char c : tally.wiped[i].second)
                console::appendFace(line, static_cast<unsigned char>(c), utf8);
        }
        line += ')';
    }
    return line + "\n";
}

std::string slotList(bool utf8) {
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &dataFiles);
    const bool havePlayers = players.openToRead();
    const bool haveDays = days.openToRead();
    std::string out = "Slot  Name                            Played   Idle  Next run\n";
    for (std::int32_t n = 1; n <= kSlots; ++n) {
        if (havePlayers) players.readSlot(n); // a missing file reads as zero bytes
        if (haveDays) days.readSlot(n);
        const ConstBytes p = players.buffer();
        const ConstBytes d = days.buffer();
        char number[8];
        std::snprintf(number, sizeof number, "%4d  ", n);
        out += number;
        for (std::size_t i = 0; i < player::name.width; ++i)
            console::appendFace(out, p[player::name.offset + i], utf8);
        char rest[48];
        std::snprintf(rest, sizeof rest, "  %6d %6d  %s\n", readInt16(d, day::played),
                      readInt16(d, day::idleDays), actionWord(nextAction(p, d)));
        out += rest;
    }
    players.abandon();
    days.abandon();
    if (const auto state = StateDir::openToRead()) {
        const auto kept = state->generations();
        for (std::size_t i = 0; i < kept.size(); ++i)
            out += "generation " + std::to_string(i + 1) + "  " + kept[i].takenText() + "\n";
    }
    return out;
}

std::string restoreGeneration(int from, std::optional<int> waitSeconds) {
    const auto deadline = deadlineOf(waitSeconds);
    const auto wanted = static_cast<std::size_t>(from);
    // A generation that is not there is told before any file is touched.
    {
        const auto state = StateDir::open(false);
        if (!state || state->generations().size() < wanted) throw NoGeneration{from};
    }
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &dataFiles);
    players.open();
    takeRunLock(players, deadline); // held until player.dat is closed
    days.open();
    // Refused while another program holds a lock anywhere in either file; asked once
    // without --wait.
    waitForSlots(players, days, 0, deadline.value_or(Clock::now()));

    std::optional<StateDir> state = StateDir::open(false);
    const std::vector<Generation> kept = state ? state->generations() : std::vector<Generation>{};
    if (kept.size() < wanted) throw NoGeneration{from};
    const Generation target = kept[wanted - 1];
    const FilePair restored = state->read(target);
    {
        // Begun, the restore is done whole: break signals wait until both files are back.
        const host::signals::BreaksHeld held;
        const FilePair before{players.readWhole(), days.readWhole()};
        const std::string taken = state->take(before, std::time(nullptr));
        try {
            players.replaceWhole(restored.player);
            days.replaceWhole(restored.day);
        } catch (const SlotFailure&) {
            // The pair never splits: both files go back to what they were (the one not yet
            // written gets its own bytes again). What fails on the way back is told too.
            for (const auto& [file, bytes] :
                 {std::pair{&players, &before.player}, std::pair{&days, &before.day}}) {
                try {
                    file->replaceWhole(*bytes);
                } catch (const SlotFailure& back) {
                    host::writeCauseLine(kProgram, back.path, back.cause);
                }
            }
            throw;
        }
        players.close();
        days.close();
        const auto now = state->generations();
        const std::string restoredNumber = std::to_string(numberOf(now, target.name));
        const std::string takenNumber = std::to_string(numberOf(now, taken));
        return std::string(kProgram) + ": generation " + restoredNumber + " (" +
               target.takenText() + ") restored; generation " + takenNumber +
               " holds the files from before (zkmaint --restore=" + takenNumber + ")\n";
    }
}

} // namespace zk::maint
