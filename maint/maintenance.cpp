#include "maint/maintenance.h"

#include "host/errors.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/signals.h"
#include "host/stop.h"
#include "maint/state_dir.h"
#include "maint/unfinished.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace zk::maint {

std::string restoreHint(std::size_t number, std::string_view before) {
    const std::string n = std::to_string(number);
    return "generation " + n + " holds the files from before" + std::string(before) +
           " (zkmaint --restore=" + n + ")";
}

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
        passWrites(
            action, p, d, [&](bool toDays) { write(toDays ? days : players); },
            [&] {
                std::string name(p.begin() + static_cast<std::ptrdiff_t>(player::name.offset),
                                 p.begin() + static_cast<std::ptrdiff_t>(player::name.offset +
                                                                         player::name.width));
                name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
                tally.wiped.emplace_back(n, std::move(name));
                tally.shown += "resetting\n";
            });
    }
}

void passWrites(SlotAction action, Bytes p, Bytes d, const std::function<void(bool toDays)>& write,
                const std::function<void()>& resetting) {
    const bool counted = readInt16(d, day::played) == 0;
    // A player who did not play gets the idle day first, also when it is the 31st.
    if (action == SlotAction::Idle || (action == SlotAction::Wipe && counted)) {
        setField(d, day::idleDays, plusOne(readInt16(d, day::idleDays)));
        write(true);
    }
    if (action == SlotAction::Refresh) {
        setField(d, day::idleDays, std::int16_t{0});
        setField(d, day::played, std::int16_t{0});
        RefreshDaily(p);
        write(false);
        write(true);
    }
    if (action == SlotAction::Wipe) {
        if (resetting) resetting();
        ResetSlot(p, d);
        write(false);
        write(true);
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

// What a file of zkmaint.d that a run could not remove is told as: a warning, kept until the
// files are let go.
void keepLeftOverLines(const std::vector<LeftOver>& left, std::vector<KeptLine>& lines) {
    for (const LeftOver& l : left)
        lines.push_back({host::causeLine(kProgram, l.path, host::causeText(l.cause)),
                         host::LinePriority::Warning});
}

// Writes the kept lines on standard error, each with its priority, and forgets them.
void tellLines(std::vector<KeptLine>& lines) {
    for (const KeptLine& line : lines) host::writeErrorLine(line.text, line.priority);
    lines.clear();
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
// beside the night. Kept for the summary, and for standard error as a warning once the files
// are let go.
void seeDoorThatCameIn(const FirstWrite& first, NightProgress& progress) {
    if (std::chrono::steady_clock::now() - first.lockedAt < host::kDoorPatience) return;
    if (!first.players->waitingDoor(true)) return;
    progress.doorCameIn = "a player came in during the night (the door waited " +
                          std::to_string(host::kDoorPatience.count() / 1000) + " s); " +
                          changedText(progress.tally) + " beside the game";
    progress.kept.push_back(
        {std::string(kProgram) + ": " + progress.doorCameIn, host::LinePriority::Warning});
}

// A run that was cut short (killed, a power cut) and left its mark is finished first, and what
// became of it kept for the summary line and, once the files are let go, standard error.
void finishFirst(StateDir& state, SlotFile& players, SlotFile& days, FirstWrite& first,
                 NightProgress& progress) {
    progress.tally = {};
    auto finished = finishCutShortRun(state, players, days, first);
    // The finishing is on disk and recorded: its writes are no part of this night's.
    progress.tally = {};
    if (!finished) return;
    progress.unfinished = finished->summary;
    progress.finishedBefore = true;
    for (KeptLine& line : finished->lines) progress.kept.push_back(std::move(line));
}

// A night that made the game's files tells where, so that a run in the wrong directory shows.
void tellNewGame(const NightProgress& progress) {
    if (!progress.createdPlayers && !progress.createdDays) return;
    const std::string where = host::shownPath(host::currentDirectory(), console::localeIsUtf8());
    if (progress.createdPlayers && progress.createdDays)
        tell("no player.dat or zkday.dat in " + where + "; a new game was started there",
             host::LinePriority::Warning);
    else
        tell(std::string("no ") + (progress.createdPlayers ? "player.dat" : "zkday.dat") + " in " +
                 where + "; a new one was made there",
             host::LinePriority::Warning);
}

// What root could not hand over to the game directory's owner: a warning each.
void keepHandOverLines(const std::vector<LeftOver>& left, std::vector<KeptLine>& lines) {
    for (const LeftOver& l : left)
        lines.push_back({host::causeLine(kProgram, l.path, host::handOverFailureText(l.cause)),
                         host::LinePriority::Warning});
}
// Told as it goes on, before the first slot write.
void tellHandOvers(const std::vector<LeftOver>& left) {
    std::vector<KeptLine> lines;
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
// the files are closed with the run lock as the exception leaves. What it has to tell on
// standard error after its first write is kept in progress.kept, for when the files are let
// go. began: when the night began to wait for the files, over all its tries.
void workOnTheNight(console::Console& con, const NightPlan& plan, NightProgress& progress,
                    FirstWrite& first, std::optional<Clock::time_point> deadline,
                    Clock::time_point began) {
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, kPlayerFile, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, kDayFile, &dataFiles);
    Waited waited;
    try {
        waited = openForWork(players, days, kSlots, false, deadline);
    } catch (const SlotFailure&) {
        // Refused once the wait ran out: the night is lost, and the next run counts it.
        if (deadline && Clock::now() >= *deadline)
            progress.gaveUpAfter = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count());
        throw;
    }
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
        // A night without state finishes a cut-short run all the same, when zkmaint.d is
        // there to say so and may be used.
        std::optional<StateDir> state;
        try {
            state = StateDir::open(StateUse::List);
        } catch (const SlotFailure&) {
            state.reset(); // not this run's to use: a night without state does without it
        }
        if (state) {
            const Listing listing = state->list();
            if (state->unfinished(listing, {}) || state->unfinishedRestore(listing)) {
                state = StateDir::open(StateUse::Restore);
                finishFirst(*state, players, days, first, progress);
            }
        }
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
        return;
    }

    StateDir state = StateDir::openForNight();
    // Whatever was planted where the record goes stops the run now, before any slot changes.
    state.checkRecordPlaces();
    // A run cut short is finished, and recorded on its own day, before anything else.
    finishFirst(state, players, days, first, progress);
    if (plan.onceADay) {
        // Read under the run lock: a run that waited for another sees what that one recorded.
        // The calendar day is the local one where and when the last run was recorded (its pass
        // began then).
        const auto last = state.lastFinished();
        if (last && last->ended.substr(0, 10) == localTimeText(std::time(nullptr), TimeForm::Day)) {
            progress.lastRunAt = last->ended.substr(11, 5);
            progress.skipped = std::string(kProgram) + ": already ran today at " +
                               progress.lastRunAt +
                               (progress.finishedBefore ? "; the cut-short run is finished now."
                                                        : "; nothing changed.");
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
        progress.generation = listing.generations.front().number;
    } else {
        listing = state.list();
    }
    tellHandOvers(state.takeHandOverFailures());
    try {
        // Everything the record needs is made before the first slot changes: written under its
        // temporary name and flushed, holding the time the pass begins, so that a full disk
        // fails the night while nothing has changed.
        state.prepareFinished(std::time(nullptr), generation);
        maintenancePass(con, players, days, progress.tally, &first);
        progress.finished = std::time(nullptr);
        // A break that arrived during the last slot still stops the run before its commit.
        host::stopIfBreakPending();
    } catch (const host::Stop&) {
        throw; // ended by a signal: the next run finishes it
    } catch (const GaveWay&) {
        // Nothing changed: the prepared record, the mark and the generation from before it go
        // with the night, and what could not be removed is told once the files are let go.
        state.dropFinished();
        state.clearMark(generation);
        if (!generation.empty())
            keepLeftOverLines(state.removeGeneration(generation), progress.kept);
        progress.generation = 0;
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
    std::vector<KeptLine>& lines = progress.kept;
    // The night finished and tells what its record met: its mark goes. (Once the record names
    // this run's generation, the marks may go unflushed.)
    state.clearMark(generation);
    if (directoryFlush.value != 0) {
        lines.push_back({host::causeLine(kProgram, std::string(kStateDir) + "/finished",
                                         host::causeText(directoryFlush)),
                         host::LinePriority::Warning});
    } else {
        // Only a finished run removes old generations.
        if (plan.keep > 0)
            keepLeftOverLines(
                state.removeBeyond(static_cast<std::size_t>(plan.keep), plan.keepWeekly), lines);
    }
    keepHandOverLines(state.takeHandOverFailures(), lines);
    // Both files are on disk and the night is recorded: a close that fails is told, and the
    // night stands (a failure status would send a wrapper to count it again).
    for (SlotFile* file : {&players, &days}) {
        try {
            file->close();
        } catch (const SlotFailure& f) {
            lines.push_back({host::causeLine(kProgram, f.path, host::causeText(f.cause)),
                             host::LinePriority::Warning});
        }
    }
}

} // namespace

void maintainSlotFiles(console::Console& con, const NightPlan& plan, NightProgress& progress) {
    const auto deadline = deadlineOf(plan.waitSeconds);
    const auto began = Clock::now();
    FirstWrite first{};
    for (;;) {
        // Each way out of a try has let go of the files (they close as it leaves): what it kept
        // for standard error goes out then.
        try {
            workOnTheNight(con, plan, progress, first, deadline, began);
            tellLines(progress.kept);
            break;
        } catch (const GaveWay& gave) {
            tellLines(progress.kept);
            // Nothing changed: the night waits for the player to leave (--wait), or ends.
            if (!deadline) throw gave.refusal;
            first.gaveWay = true;
        } catch (...) {
            tellLines(progress.kept);
            throw;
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
                        const std::string& directory, bool utf8) {
    const bool finished = !failure && progress.committed;
    std::string line =
        localTimeText(finished ? progress.finished : std::time(nullptr), TimeForm::Second) + " " +
        std::string(kProgram) + ": " + host::shownPath(directory, utf8) + ":";
    if (failure) {
        const Tally& t = progress.tally;
        line += " failed: " + *failure;
        if (!progress.putBackFailure.empty())
            line += "; putting the files back failed: " + progress.putBackFailure;
        else
            line += "; " + (progress.putBack ? std::string("nothing changed") : changedText(t));
        // The way back only where there is something to undo.
        if (progress.generation != 0 && t.firstChanged != 0 && !progress.putBack)
            line += "; " + restoreHint(progress.generation);
        if (progress.gaveUpAfter >= 0)
            line += "; not counted, after waiting " + std::to_string(progress.gaveUpAfter) + " s";
        return line + "\n";
    }
    if (!progress.skipped.empty())
        return line + " skipped, already ran today at " + progress.lastRunAt +
               (progress.unfinished.empty() ? "" : "; " + progress.unfinished) + "\n";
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

SlotListing slotList(bool utf8) {
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, kPlayerFile, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, kDayFile, &dataFiles);
    const bool havePlayers = players.openToRead();
    const bool haveDays = days.openToRead();
    // A wrong directory is never shown as 24 idle players.
    if (!havePlayers && !haveDays) throw NoGame{};
    SlotListing listing;
    std::string& out = listing.text;
    out = "Slot  Name                            Played   Idle  Next run\n";
    for (std::int32_t n = 1; n <= kSlots; ++n) {
        // A missing file reads as zero bytes; a locked slot is shown as it is.
        bool locked = false;
        if (havePlayers) {
            locked = locked || players.lockOn(n).has_value();
            players.peekSlot(n);
        }
        if (haveDays) {
            locked = locked || days.lockOn(n).has_value();
            days.peekSlot(n);
        }
        const ConstBytes p = players.buffer();
        const ConstBytes d = days.buffer();
        char number[8];
        std::snprintf(number, sizeof number, "%4d  ", n);
        out += number;
        for (std::size_t i = 0; i < player::name.width; ++i)
            console::appendFace(out, p[player::name.offset + i], utf8);
        char rest[48];
        std::snprintf(rest, sizeof rest, "  %6d %6d  %s%s\n", readInt16(d, day::played),
                      readInt16(d, day::idleDays), actionWord(nextAction(p, d)),
                      locked ? "  locked" : "");
        out += rest;
    }
    // A door's read lock on the run lock's byte: a player is in the game.
    if (havePlayers)
        if (const auto holder = players.lockOn(0))
            listing.doorHolds = host::holderOf(*holder) == host::ByteHolder::Door;
    players.abandon();
    days.abandon();
    return listing;
}

std::string stateList() {
    const auto state = StateDir::open(StateUse::List);
    if (!state) return {};
    const Listing listing = state->list();
    std::string out;
    for (const Generation& g : listing.generations) {
        out += "generation " + std::to_string(g.number) + "  " + g.taken +
               (g.beforeRestore ? "  before a restore" : "") +
               (!g.beforeRestore && state->isWeekly(g) ? "  weekly" : "") + "\n";
    }
    for (const std::string& stray : listing.strays)
        out += "not a generation: " + std::string(kStateDir) + "/" + stray +
               " (its number has more than nine digits)\n";
    if (const auto run = state->unfinished(listing, {}))
        out += "the run of " + run->started + " did not finish\n";
    if (const auto restore = state->unfinishedRestore(listing))
        out += "the restore of generation " + std::to_string(restore->target.number) +
               " did not finish\n";
    return out;
}

namespace {

// One try at a restore; a door that arrives before its first write makes it give way, as a
// night gives way.
std::string restoreOnce(int from, std::optional<Clock::time_point> deadline, FirstWrite& first) {
    // The generation put back: K, or the newest that a night took. One that is not there is
    // told before any file is touched.
    const auto wanted = [from](const Listing& listing) -> const Generation* {
        return from == 0 ? listing.newestOfNight() : listing.find(static_cast<std::uint32_t>(from));
    };
    {
        const auto state = StateDir::open(StateUse::Restore);
        if (!state || !wanted(state->list())) throw NoGeneration{from};
    }
    host::FixedFiles dataFiles("", {"player.dat", "zkday.dat"});
    SlotFile players("player.dat", player::kRecordLength, kPlayerFile, &dataFiles);
    SlotFile days("zkday.dat", day::kRecordLength, kDayFile, &dataFiles);
    // Refused while another program holds a lock anywhere in either file, a door included.
    (void)openForWork(players, days, 0, true, deadline);
    first.players = &players;
    first.passed = false;
    if (!first.gaveWay) tellHandOvers(players, days);

    std::optional<StateDir> state = StateDir::open(StateUse::Restore);
    Listing listing = state ? state->list() : Listing{};
    if (!wanted(listing)) throw NoGeneration{from};
    const Generation target = *wanted(listing);
    // Generation K is checked whole first, and the files as they are must be a game's too:
    // nothing has changed when either is refused.
    const FilePair restored = state->read(target);
    const auto record = state->lastFinished();
    // A night cut short is not finished over a restore: its mark goes once the restore is done.
    const auto cutShort = state->unfinished(listing, {});
    const FilePair before{players.readWhole(), days.readWhole()};
    // Marked under way, in the generation it takes first, before its first write: a restore
    // cut short is finished by the next run.
    listing = state->take(before, std::time(nullptr), false, target.name);
    tellHandOvers(state->takeHandOverFailures());
    const Generation taken = listing.generations.front();
    try {
        beforeFirstWrite(first);
    } catch (const GaveWay&) {
        // The generation goes with its mark; what could not be removed is told once the files
        // are let go.
        std::vector<KeptLine> lines;
        keepLeftOverLines(state->removeGeneration(taken.name), lines);
        players.abandon();
        days.abandon();
        tellLines(lines);
        throw;
    } catch (...) {
        (void)state->clearRestoreMark(taken); // before its first write: nothing to finish
        throw;
    }
    {
        // Begun, the restore is done whole: break signals wait until both files are back. One
        // that arrived before, after the last piece of the generation just taken, still ends
        // it before its first write.
        const host::signals::BreaksHeld held;
        try {
            host::stopIfBreakPending();
        } catch (const host::Stop&) {
            (void)state->clearRestoreMark(taken); // before its first write: nothing to finish
            throw;
        }
        try {
            players.replaceWhole(restored.player);
            days.replaceWhole(restored.day);
            players.flush();
            days.flush();
        } catch (const SlotFailure&) {
            // The pair never splits: both files go back to what they were, on the descriptors
            // still open. What fails on the way back is told too, once both are let go.
            std::vector<KeptLine> lines;
            bool putBack = true;
            for (const auto& [file, bytes] :
                 {std::pair{&players, &before.player}, std::pair{&days, &before.day}}) {
                try {
                    file->replaceWhole(*bytes);
                    file->flush();
                } catch (const SlotFailure& back) {
                    lines.push_back(
                        {host::causeLine(kProgram, back.path, host::causeText(back.cause)),
                         host::LinePriority::Error});
                    putBack = false;
                }
            }
            // Both files as they were: the failed restore is not to be finished. Split, its
            // mark stays and the next run puts the generation back whole.
            if (putBack) (void)state->clearRestoreMark(taken);
            players.abandon();
            days.abandon();
            tellLines(lines);
            throw;
        }
    }
    // Both files are back and on disk: the restore is done, whatever closing them says. It
    // undoes the nights whose generations are from the target's on: the target holds the
    // files from before its own night.
    // A mark that stays would have the next run put the generation back again: told, once
    // both files are let go.
    const host::Errno markLeft = state->clearRestoreMark(taken);
    if (cutShort) state->clearMark(cutShort->generation);
    players.abandon();
    days.abandon();
    if (markLeft.value != 0)
        warn(std::string(kStateDir) + "/" + taken.name + "/restoring", markLeft);
    const std::size_t takenNumber = listing.generations.front().number;
    const std::size_t nights = listing.nightsFrom(target.number);
    std::string line = std::string(kProgram) + ": generation " + std::to_string(target.number) +
                       " (" + target.taken + ") restored, undoing " + std::to_string(nights) +
                       (nights == 1 ? " night; " : " nights; ") + restoreHint(takenNumber);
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
