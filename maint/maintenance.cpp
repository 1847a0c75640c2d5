#include "maint/maintenance.h"

#include "host/errors.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/signals.h"
#include "host/stop.h"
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

void beforeFirstWrite(FirstWrite& first) {
    if (first.passed) return;
    if (first.players != nullptr && first.players->waitingDoor())
        throw GaveWay{first.players->arrivedDoorRefusal()};
    first.passed = true;
}

void maintenancePass(console::Console& con, SlotFile& players, SlotFile& days, Tally& tally,
                     FirstWrite* first) {
    if (first == nullptr || !first->titled) {
        con.clearScreen();
        con.setColour(kTitleColour);
        con.writeText("Updating ZK Data File");
        // The title is the screen's first write, before any slot is touched: an output that
        // cannot be written ends the run while both files are still as they were.
        con.flush();
        if (first != nullptr) first->titled = true;
    }
    con.setColour(kProgressColour);
    // A door that arrived while the title went out (a write that may block) is let in first.
    if (first != nullptr) beforeFirstWrite(*first);

    // The last moment before the first slot write. From here to the commit nothing is
    // written: an output nobody reads (a full pipe, a stalled journal, a terminal stopped
    // with Ctrl+S) must never hold the doors while slots change. What the screen shows of the
    // slots is kept in tally.shown and goes out once the run has let go (showPass).
    for (std::int32_t n = 1; n <= kSlots; ++n) {
        // A slot changed once a write of either of its records is done.
        const auto write = [&](SlotFile& file) {
            file.writeSlot(n);
            if (tally.firstChanged == 0) tally.firstChanged = n;
            tally.lastChanged = n;
        };
        // A break signal ends the pass between two slots, as a write to the screen would.
        host::stopIfBreakPending();
        tally.shown += '.';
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
            write(days);
        }
        if (action == SlotAction::Refresh) {
            setField(d, day::idleDays, std::int16_t{0});
            setField(d, day::played, std::int16_t{0});
            RefreshDaily(p);
            write(players);
            write(days);
        }
        if (action == SlotAction::Wipe) {
            std::string name(
                p.begin() + static_cast<std::ptrdiff_t>(player::name.offset),
                p.begin() + static_cast<std::ptrdiff_t>(player::name.offset + player::name.width));
            name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
            tally.wiped.emplace_back(n, std::move(name));
            tally.shown += "resetting\n";
            ResetSlot(p, d);
            write(players);
            write(days);
        }
    }
}

void showPass(console::Console& con, Tally& tally) {
    // A line at a time, each taken out once it is on the screen, so that a break signal that
    // stops one write (before Ending) leaves the rest for the way out.
    while (!tally.shown.empty()) {
        const std::size_t end = tally.shown.find('\n');
        if (end == std::string::npos) {
            con.writeText(tally.shown);
            tally.shown.clear();
        } else {
            con.writeLine(std::string_view(tally.shown).substr(0, end));
            tally.shown.erase(0, end + 1);
        }
    }
}

namespace {

using Clock = std::chrono::steady_clock;
// How often a wait asks again.
constexpr std::chrono::milliseconds kAskEvery{50};

// Asks ready() until it holds (true) or the deadline has passed (false); a break signal
// meanwhile ends the run.
bool waitedFor(Clock::time_point deadline, const std::function<bool()>& ready) {
    switch (host::signals::waitUntil(deadline, kAskEvery, ready)) {
    case host::signals::Waited::Ready:
        return true;
    case host::signals::Waited::BrokenOff:
        throw host::Stop::bySignal(host::signals::pending());
    case host::signals::Waited::TimedOut:
        break;
    }
    return false;
}

// The first lock another program holds on the first `slots` slots of either file (all of each
// for 0), with the file it is on.
struct Held {
    SlotFile* file;
    host::FoundLock lock;
};
std::optional<Held> firstLocked(SlotFile& players, SlotFile& days, std::int32_t slots) {
    for (SlotFile* file : {&players, &days})
        if (const auto lock = file->lockedSlot(slots)) return Held{file, *lock};
    return std::nullopt;
}

// How long a night waited, and for whom.
struct Waited {
    int seconds = -1; // -1: it did not wait
    bool forPlayer = false;
};

// Opens both files for work and takes the run lock on player.dat, held until it is closed, or
// refuses the work ("Permission denied") before any slot has changed. Without a deadline the
// run lock is taken at once, and the slots are asked about now only if askSlots (a night's
// pass asks at each transfer instead). With one, the run waits until the run lock's byte and
// the slots (the first `slots` of each file, all of each for 0) are free of other runs, doors
// and programs' locks, up to the deadline; it holds the run lock only while it works, never
// while it waits, so a door that starts meanwhile never waits for it: once all is free it
// takes the lock and asks the slots once more, and a lock found then lets it go again.
Waited openForWork(SlotFile& players, SlotFile& days, std::int32_t slots, bool askSlots,
                   std::optional<Clock::time_point> deadline) {
    players.open();
    if (!deadline) {
        if (const auto holder = players.takeRunLock()) players.refuseFor(*holder);
        days.open();
        if (askSlots)
            if (const auto held = firstLocked(players, days, slots))
                held->file->refuseFor(held->lock);
        return {};
    }
    days.open();
    const auto start = Clock::now();
    Waited waited;
    std::optional<Held> held;
    const auto found = [&](Held h) {
        held = h;
        waited.seconds = 0;
        // A door or a game's lock is a player; a write lock on the run lock's byte a run.
        waited.forPlayer = waited.forPlayer || host::holderOf(h.lock) != host::ByteHolder::Night;
        return false;
    };
    const auto allFree = [&] {
        if (const auto h = firstLocked(players, days, slots)) return found(*h);
        if (const auto holder = players.takeRunLock()) return found(Held{&players, *holder});
        // A door that waits for another night, or came in during one, goes first.
        if (const auto door = players.waitingDoor()) {
            players.releaseRunLock();
            return found(Held{&players, *door});
        }
        if (const auto h = firstLocked(players, days, slots)) {
            players.releaseRunLock();
            return found(*h);
        }
        return true;
    };
    if (!waitedFor(*deadline, allFree)) held->file->refuseFor(held->lock);
    if (waited.seconds == 0)
        waited.seconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    return waited;
}

std::optional<Clock::time_point> deadlineOf(std::optional<int> waitSeconds) {
    if (!waitSeconds) return std::nullopt;
    return Clock::now() + std::chrono::seconds(*waitSeconds);
}

// What a file of zkmaint.d that a run could not remove is told as.
void keepLeftOverLines(const std::vector<LeftOver>& left, std::vector<std::string>& lines) {
    for (const LeftOver& l : left)
        lines.push_back(host::causeLine(kProgram, l.path, host::causeText(l.cause)));
}

void tellLines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) host::writeErrorLine(line);
}

std::string restoreHint(std::size_t number) {
    const std::string n = std::to_string(number);
    return "generation " + n + " holds the files from before";
}

std::string restoreCommand(std::size_t number) {
    return "zkmaint --restore=" + std::to_string(number);
}

// Which slots a pass changed: "slot 3 changed", "slots 1 to 24 changed", "nothing changed".
std::string changedText(const Tally& t) {
    if (t.firstChanged == 0) return "nothing changed";
    if (t.firstChanged == t.lastChanged)
        return "slot " + std::to_string(t.firstChanged) + " changed";
    return "slots " + std::to_string(t.firstChanged) + " to " + std::to_string(t.lastChanged) +
           " changed";
}

// At the commit, while the run lock is held: a door still waits for this night when the night
// held the run lock for longer than a door waits, so its wait ran out and its player came in
// beside the night. Kept for the summary, and told on standard error once the commit is done
// (tellDoorThatCameIn).
void seeDoorThatCameIn(const FirstWrite& first, NightProgress& progress) {
    if (std::chrono::steady_clock::now() - first.lockedAt < host::kDoorPatience) return;
    if (!first.players->waitingDoor(true)) return;
    progress.doorCameIn = "a player came in during the night (the door waited " +
                          std::to_string(host::kDoorPatience.count() / 1000) + " s); " +
                          changedText(progress.tally) + " beside the game";
}
void tellDoorThatCameIn(const NightProgress& progress) {
    if (!progress.doorCameIn.empty()) tell(progress.doorCameIn);
}

// A run with --keep that was killed, or cut off by a power cut, left its mark: named on
// standard error with the generation that holds the files from before it, by the number it
// has now; and kept for the summary line.
std::optional<UnfinishedRun> tellUnfinished(const StateDir& state, const Listing& listing,
                                            const std::string& own, NightProgress& progress) {
    auto run = state.unfinished(listing, own);
    if (!run) return run;
    const std::size_t n = listing.numberOf(run->generation);
    tell("the run of " + run->started + " did not finish; " + restoreHint(n) + " it (" +
         restoreCommand(n) + ")");
    progress.unfinished =
        "the run of " + run->started + " did not finish (" + restoreCommand(n) + ")";
    return run;
}

// A night that made the game's files tells where, so that a run in the wrong directory shows.
void tellNewGame(const NightProgress& progress) {
    if (!progress.createdPlayers && !progress.createdDays) return;
    const std::string where = host::shownPath(host::currentDirectory(), console::localeIsUtf8());
    if (progress.createdPlayers && progress.createdDays)
        tell("no player.dat or zkday.dat in " + where + "; a new game was started there");
    else
        tell(std::string("no ") + (progress.createdPlayers ? "player.dat" : "zkday.dat") + " in " +
             where + "; a new one was made there");
}

// What root could not hand over to the game directory's owner, told as it goes on.
void keepHandOverLines(const std::vector<LeftOver>& left, std::vector<std::string>& lines) {
    for (const LeftOver& l : left)
        lines.push_back(host::causeLine(kProgram, l.path, host::handOverFailureText(l.cause)));
}
void tellHandOvers(const std::vector<LeftOver>& left) {
    std::vector<std::string> lines;
    keepHandOverLines(left, lines);
    tellLines(lines);
}
void tellHandOvers(const SlotFile& players, const SlotFile& days) {
    for (const SlotFile* file : {&players, &days})
        if (file->handOverFailure().value != 0)
            tellHandOvers({LeftOver{file->path(), file->handOverFailure()}});
}

// When the commit fails before the record's rename the night is not counted: both files go
// back as they were before it, from the generation it took or, without one, from the records
// as the pass read them, written in place on the descriptors still open (a failed flush does
// not close its file) and flushed. What fails on the way back is kept for the failure's lines.
void putBackFiles(SlotFile& players, SlotFile& days, const std::optional<FilePair>& generation,
                  NightProgress& progress) {
    try {
        if (generation) {
            players.replaceWhole(generation->player);
            days.replaceWhole(generation->day);
        } else {
            players.putBackOriginals();
            days.putBackOriginals();
        }
        players.flush();
        days.flush();
        progress.putBack = true;
    } catch (const SlotFailure& back) {
        const std::string line = host::causeLine(
            kProgram, back.path, back.why.empty() ? host::causeText(back.cause) : back.why);
        progress.putBackFailure = line.substr(kProgram.size() + 2);
    }
}

// One try at the night, from the open of both files to their close. A door that arrives
// before the first write makes it give way (GaveWay): the generation it took is removed, and
// the files are closed with the run lock as the exception leaves.
void workOnTheNight(console::Console& con, const NightPlan& plan, NightProgress& progress,
                    FirstWrite& first, std::optional<Clock::time_point> deadline) {
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &dataFiles);
    const Waited waited = openForWork(players, days, kSlots, false, deadline);
    first.players = &players;
    first.passed = false;
    first.lockedAt = Clock::now();
    if (!first.gaveWay) {
        progress.waitedSeconds = waited.seconds;
        progress.waitedForPlayer = waited.forPlayer;
        progress.createdPlayers = players.created();
        progress.createdDays = days.created();
        tellHandOvers(players, days);
        if (plan.summary) tellNewGame(progress);
    }
    if (!plan.keepsState()) {
        maintenancePass(con, players, days, progress.tally, &first);
        // A break that arrived during the last slot still stops the run before its commit point.
        host::stopIfBreakPending();
        seeDoorThatCameIn(first, progress);
        // The commit point: both files flushed to disk, then closed. After a failure both are
        // closed without further checks as they go.
        players.close();
        days.close();
        progress.committed = true;
        progress.finished = std::time(nullptr);
        tellDoorThatCameIn(progress);
        return;
    }

    StateDir state = StateDir::openForNight();
    // Whatever was planted where the record goes stops the run now, before any slot changes.
    state.checkRecordPlaces();
    if (plan.onceADay) {
        // Read under the run lock: a run that waited for another sees what that one recorded.
        // The calendar day is the local one where and when the last run was recorded (its pass
        // began then).
        const auto last = state.lastFinished();
        if (last && last->ended.substr(0, 10) == localTimeText(std::time(nullptr), TimeForm::Day)) {
            progress.lastRunAt = last->ended.substr(11, 5);
            progress.skipped = std::string(kProgram) + ": already ran today at " +
                               progress.lastRunAt + "; nothing changed.";
            return;
        }
    }
    std::string generation;
    std::optional<FilePair> copies; // the files from before, as the generation holds them
    Listing listing;
    if (plan.keep > 0) {
        const std::time_t started = std::time(nullptr);
        copies = FilePair{players.readWhole(), days.readWhole()};
        listing = state.take(*copies, started, true);
        generation = listing.generations.front().name;
        progress.generation = listing.numberOf(generation);
    } else {
        listing = state.list();
    }
    tellHandOvers(state.takeHandOverFailures());
    std::optional<UnfinishedRun> before;
    try {
        before = tellUnfinished(state, listing, generation, progress);
        // Everything the record needs is made before the first slot changes: written under its
        // temporary name and flushed, holding the time the pass begins, so that a full disk
        // fails the night while nothing has changed.
        state.prepareFinished(std::time(nullptr), generation);
        maintenancePass(con, players, days, progress.tally, &first);
        progress.finished = std::time(nullptr);
        // A break that arrived during the last slot still stops the run before its commit.
        host::stopIfBreakPending();
    } catch (const host::Stop&) {
        throw; // ended by a signal: the next run names it
    } catch (const GaveWay&) {
        // Nothing changed: the prepared record, the mark and the generation from before it go
        // with the night, and what could not be removed is told once the files are let go.
        state.dropFinished();
        state.clearMark(generation);
        std::vector<std::string> lines;
        if (!generation.empty()) keepLeftOverLines(state.removeGeneration(generation), lines);
        progress.generation = 0;
        players.abandon();
        days.abandon();
        tellLines(lines);
        throw;
    } catch (...) {
        // A run that tells its failure has not vanished: its report names the generation.
        state.dropFinished();
        state.clearMark(generation);
        throw;
    }
    // The commit: the two data flushes, the record's rename and zkmaint.d's flush, with break
    // signals held until all is done, so that a night is either counted and recorded or
    // neither.
    const host::signals::BreaksHeld held;
    host::Errno directoryFlush;
    try {
        players.flush();
        days.flush();
        directoryFlush = state.commitFinished();
    } catch (const SlotFailure&) {
        putBackFiles(players, days, copies, progress);
        state.dropFinished();
        state.clearMark(generation);
        throw;
    }
    progress.committed = true;
    seeDoorThatCameIn(first, progress);
    // From here the lines wait until the files are let go: nothing the run writes holds the
    // doors.
    std::vector<std::string> lines;
    // The night finished and tells what its record met: its mark goes. (Once the record names
    // this run's generation, the marks may go unflushed.)
    state.clearMark(generation);
    if (directoryFlush.value != 0) {
        lines.push_back(host::causeLine(kProgram, std::string(kStateDir) + "/finished",
                                        host::causeText(directoryFlush)));
    } else {
        if (before) state.clearMark(before->generation);
        // Only a finished run removes old generations.
        if (plan.keep > 0)
            keepLeftOverLines(state.removeBeyond(static_cast<std::size_t>(plan.keep)), lines);
    }
    keepHandOverLines(state.takeHandOverFailures(), lines);
    // A door that came in beside the night is told with the rest, as a warning.
    if (!progress.doorCameIn.empty())
        lines.push_back(std::string(kProgram) + ": " + progress.doorCameIn);
    // Both files are on disk and the night is recorded: a close that fails is told, and the
    // night stands (a failure status would send a wrapper to count it again).
    for (SlotFile* file : {&players, &days}) {
        try {
            file->close();
        } catch (const SlotFailure& f) {
            lines.push_back(host::causeLine(kProgram, f.path, host::causeText(f.cause)));
        }
    }
    tellLines(lines);
}

} // namespace

void maintainSlotFiles(console::Console& con, const NightPlan& plan, NightProgress& progress) {
    const auto deadline = deadlineOf(plan.waitSeconds);
    const auto began = Clock::now();
    FirstWrite first{};
    for (;;) {
        try {
            workOnTheNight(con, plan, progress, first, deadline);
            break;
        } catch (const GaveWay& gave) {
            // Nothing changed: the night waits for the player to leave (--wait), or ends.
            if (!deadline) throw gave.refusal;
            first.gaveWay = true;
        }
    }
    if (first.gaveWay) {
        progress.waitedForPlayer = true;
        progress.waitedSeconds = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count());
    }
}

namespace {

std::string countsText(const Tally& tally, bool utf8) {
    std::string line;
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
    return line;
}

} // namespace

std::string summaryLine(const NightProgress& progress, const std::optional<std::string>& failure,
                        bool utf8) {
    const bool finished = !failure && progress.committed;
    std::string line =
        localTimeText(finished ? progress.finished : std::time(nullptr), TimeForm::Second) + " " +
        std::string(kProgram) + ":";
    if (failure) {
        const Tally& t = progress.tally;
        line += " failed: " + *failure;
        if (!progress.putBackFailure.empty())
            line += "; putting the files back failed: " + progress.putBackFailure;
        else
            line += "; " + (progress.putBack ? std::string("nothing changed") : changedText(t));
        if (progress.generation != 0 && t.firstChanged != 0 && !progress.putBack)
            line += "; " + restoreHint(progress.generation) + " (" +
                    restoreCommand(progress.generation) + ")";
        return line + "\n";
    }
    if (!progress.skipped.empty())
        return line + " skipped, already ran today at " + progress.lastRunAt + "\n";
    line += countsText(progress.tally, utf8);
    if (progress.waitedSeconds >= 0)
        line += ", after waiting " + std::to_string(progress.waitedSeconds) + " s for " +
                (progress.waitedForPlayer ? "a player" : "another run");
    if (!progress.unfinished.empty()) line += "; " + progress.unfinished;
    if (progress.createdPlayers && progress.createdDays)
        line += "; new game: player.dat and zkday.dat created";
    else if (progress.createdPlayers || progress.createdDays)
        line +=
            std::string("; ") + (progress.createdPlayers ? "player.dat" : "zkday.dat") + " created";
    if (!progress.doorCameIn.empty()) line += "; " + progress.doorCameIn;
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
    return out;
}

std::string stateList() {
    const auto state = StateDir::open(StateUse::List);
    if (!state) return {};
    const Listing listing = state->list();
    std::string out;
    for (std::size_t i = 0; i < listing.generations.size(); ++i) {
        const Generation& g = listing.generations[i];
        out += "generation " + std::to_string(i + 1) + "  " + g.taken +
               (g.beforeRestore ? "  before a restore" : "") + "\n";
    }
    for (const std::string& stray : listing.strays)
        out += "not a generation: " + std::string(kStateDir) + "/" + stray +
               " (its number has more than nine digits)\n";
    if (const auto run = state->unfinished(listing, {}))
        out += "the run of " + run->started + " did not finish\n";
    return out;
}

namespace {

// One try at a restore; a door that arrives before its first write makes it give way, as a
// night gives way.
std::string restoreOnce(int from, std::optional<Clock::time_point> deadline, FirstWrite& first) {
    const auto wanted = static_cast<std::size_t>(from);
    // A generation that is not there is told before any file is touched.
    {
        const auto state = StateDir::open(StateUse::Restore);
        if (!state || state->list().generations.size() < wanted) throw NoGeneration{from};
    }
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, 1, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, 2, &dataFiles);
    // Refused while another program holds a lock anywhere in either file, a door included.
    (void)openForWork(players, days, 0, true, deadline);
    first.players = &players;
    first.passed = false;
    if (!first.gaveWay) tellHandOvers(players, days);

    std::optional<StateDir> state = StateDir::open(StateUse::Restore);
    Listing listing = state ? state->list() : Listing{};
    if (listing.generations.size() < wanted) throw NoGeneration{from};
    const Generation target = listing.generations[wanted - 1];
    // Generation K is checked whole first, and the files as they are must be a game's too:
    // nothing has changed when either is refused.
    const FilePair restored = state->read(target);
    const auto record = state->lastFinished();
    const FilePair before{players.readWhole(), days.readWhole()};
    listing = state->take(before, std::time(nullptr), false);
    tellHandOvers(state->takeHandOverFailures());
    try {
        beforeFirstWrite(first);
    } catch (const GaveWay&) {
        // What could not be removed is told once the files are let go.
        std::vector<std::string> lines;
        keepLeftOverLines(state->removeGeneration(listing.generations.front().name), lines);
        players.abandon();
        days.abandon();
        tellLines(lines);
        throw;
    }
    {
        // Begun, the restore is done whole: break signals wait until both files are back. One
        // that arrived before, after the last piece of the generation just taken, still ends
        // it before its first write.
        const host::signals::BreaksHeld held;
        host::stopIfBreakPending();
        try {
            players.replaceWhole(restored.player);
            days.replaceWhole(restored.day);
            players.flush();
            days.flush();
        } catch (const SlotFailure&) {
            // The pair never splits: both files go back to what they were, on the descriptors
            // still open. What fails on the way back is told too, once both are let go.
            std::vector<std::string> lines;
            for (const auto& [file, bytes] :
                 {std::pair{&players, &before.player}, std::pair{&days, &before.day}}) {
                try {
                    file->replaceWhole(*bytes);
                    file->flush();
                } catch (const SlotFailure& back) {
                    lines.push_back(
                        host::causeLine(kProgram, back.path, host::causeText(back.cause)));
                }
            }
            players.abandon();
            days.abandon();
            tellLines(lines);
            throw;
        }
    }
    // Both files are back and on disk: the restore is done, whatever closing them says. The
    // numbers are those of the listing with the generation just taken.
    players.abandon();
    days.abandon();
    const std::size_t restoredNumber = listing.numberOf(target.name);
    const std::size_t takenNumber = listing.numberOf(listing.generations.front().name);
    std::string line = std::string(kProgram) + ": generation " + std::to_string(restoredNumber) +
                       " (" + target.taken + ") restored; " + restoreHint(takenNumber) + " (" +
                       restoreCommand(takenNumber) + ")";
    if (record && record->ended.substr(0, 10) == localTimeText(std::time(nullptr), TimeForm::Day))
        line += "; today stays counted for --once-a-day (run zkmaint without it to count the "
                "night again)";
    return line + "\n";
}

} // namespace

std::string restoreGeneration(int from, std::optional<int> waitSeconds) {
    const auto deadline = deadlineOf(waitSeconds);
    FirstWrite first{};
    for (;;) {
        try {
            return restoreOnce(from, deadline, first);
        } catch (const GaveWay& gave) {
            // Nothing changed: the restore waits for the player to leave (--wait), or ends.
            if (!deadline) throw gave.refusal;
            first.gaveWay = true;
        }
    }
}

} // namespace zk::maint
