// The daily maintenance run over the 24 slots of player.dat and zkday.dat.
#pragma once

#include "console/console.h"
#include "host/journal.h"
#include "maint/slot_file.h"

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zk::maint {

// What the next run does to a slot, as --list names it.
enum class SlotAction {
    Free,      // the player slot is free: nothing is read beyond it
    Unmatched, // the day record is free or names someone else: nothing is written
    Refresh,   // played: the mark and the idle count cleared, the daily counters refreshed
    Idle,      // did not play: one more idle day
    Wipe,      // idle for 31 runs (or an odd played mark at the limit): the slot is wiped
    Unchanged, // an odd played mark below the limit: nothing is written
};
inline constexpr int kActions = 6; // in --list's order, Free to Unchanged
const char* actionWord(SlotAction action);

// The one place of the slot rules: what the run does to a slot with these two records. The
// day record is not looked at for a free player slot.
SlotAction nextAction(ConstBytes playerRecord, ConstBytes dayRecord);

// What a pass did: how many slots got each action, who was wiped (slot, name bytes with
// trailing blanks and NUL bytes cut), and the first and last slot a write changed (a byte of
// either of its records; 0 for none).
struct Tally {
    std::array<int, kActions> counts{};
    std::vector<std::pair<int, std::string>> wiped;
    int firstChanged = 0, lastChanged = 0;
    // What the screen shows of the slots (a dot each, "resetting" lines, "\n" a line end),
    // kept while the slots change and shown once the run has let go of the files.
    std::string shown;
};

// A run before its first write. A door that finds a night or a restore at work waits for the
// run lock, saying so with its read lock on the byte after it; a run that has not yet changed
// a byte gives way to it, so that the door waits for no more than a pass and its commit.
struct FirstWrite {
    SlotFile* players;    // holding the run lock
    bool passed = false;  // the first write went ahead: every later one does
    bool titled = false;  // the pass's title is out: a run that gave way does not write it again
    bool gaveWay = false; // the run gave way before: what it told then is not told again
    std::chrono::steady_clock::time_point lockedAt{}; // when the run lock was last taken
};
// Thrown when a run gives way to a waiting door: nothing has been written. The run removes the
// record it prepared, its mark and the generation it took, lets go of the run lock and waits
// again (--wait), or ends.
struct GaveWay {
    SlotFailure refusal; // the failure of a run that does not wait: a player arrived
};
// The one point every first write of a night or a restore passes (the pass's first slot
// write, a restore's first put-back, the finishing of a killed night), before anything is
// written: the first time, a waiting door makes the run give way (throws GaveWay); after that
// it lets every write through. Throws SlotFailure when the lock query fails.
void beforeFirstWrite(FirstWrite& first);

// The writes the pass makes in a slot whose records are p and d (a player slot that is not
// free, action its nextAction), in their order: the one place that says them. The records
// change step by step; write(toDays) follows each change that goes to a file (false for
// player.dat, true for zkday.dat), and resetting is called before a wipe's first change.
void passWrites(SlotAction action, Bytes p, Bytes d, const std::function<void(bool toDays)>& write,
                const std::function<void()>& resetting = {});

// The pass itself: the title (written at once, before any slot is touched), then one dot per
// slot kept in tally.shown, idle days counted, daily counters refreshed, slots idle for 31 runs
// wiped, counted in tally as it goes (also when it stops). Nothing is written from the first
// slot write on. Both files must be open, and stay open. With first, the title only when it is
// not out yet, and the first write passes beforeFirstWrite (after the title, before the first
// slot is read). Throws SlotFailure, GaveWay, or host::Stop for a break signal between two
// slots.
void maintenancePass(console::Console& con, SlotFile& players, SlotFile& days, Tally& tally,
                     FirstWrite* first = nullptr);
// Puts what the pass kept (tally.shown) on the screen, and takes it out of the tally; called
// again after it threw, it shows what is left.
void showPass(console::Console& con, Tally& tally);

// The options of a night: with none of them a run creates nothing but the two data files.
struct NightPlan {
    int keep = 0;                   // generations kept in zkmaint.d (1 to 99); 0 takes none
    int keepWeekly = 0;             // and the first of each of these newest weeks (1 to 52)
    bool onceADay = false;          // skip the night when a run finished earlier today
    std::optional<int> waitSeconds; // wait for the run lock and the slots' locks
    bool summary = false;           // one dated line after the transcript
    std::string gameDirectory;      // absolute, links not resolved: the summary names it

    // Whether the night keeps state in zkmaint.d.
    bool keepsState() const { return keep > 0 || onceADay; }
};

// A line for standard error that a run keeps until it has let go of the files, so that an
// output nobody reads never holds the doors while slots change; with its priority in the
// journal.
struct KeptLine {
    std::string text; // the whole line, "zkmaint: ..."
    host::LinePriority priority = host::LinePriority::Error;
};

// How far a night got, for its exit boundary and its summary line.
struct NightProgress {
    std::size_t generation = 0; // the number of the generation from before this run, if taken
    bool committed = false;     // both files flushed: the night is counted
    std::string skipped;        // the one line of a night skipped by --once-a-day
    std::string lastRunAt;      // then: when the day's run finished, "04:05"
    Tally tally;
    std::time_t finished = 0;
    int waitedSeconds = -1;       // how long the night waited, -1 when it did not
    int gaveUpAfter = -1;         // the seconds a night waited before it gave up, -1 if not
    bool waitedForPlayer = false; // for a player's lock or a door, else for another run
    std::string unfinished;       // what became of a cut-short run, finished first
    bool finishedBefore = false;  // a cut-short run was finished before this night
    bool createdPlayers = false, createdDays = false; // the data files it created
    // A commit that failed before the record's rename: both files were put back (nothing
    // changed), or putting them back failed, and why ("zkday.dat: Input/output error").
    bool putBack = false;
    std::string putBackFailure;
    // A door that came in while the night worked (its wait for the night ran out): "a player
    // came in during the night (the door waited 10 s); slots 1 to 24 changed beside the game".
    std::string doorCameIn;
    // What the night has to tell on standard error once it has let go of the files; told by
    // maintainSlotFiles as each try ends, whatever its end.
    std::vector<KeptLine> kept;
};

// The night's work on player.dat and zkday.dat in the current directory: the one place that
// opens them, holds the run lock on player.dat, runs the pass and, as the commit point,
// flushes them to disk (with the finish record in zkmaint.d, when the plan keeps state) and
// closes them. A commit that fails before the record's rename puts both files back first.
// A door that arrives before the first write makes the night give way (nothing changed; the
// prepared record, the mark and the generation it took removed): it waits again under --wait,
// or fails ("a player arrived"). A door that came in beside a night that held the run lock
// past the door's wait is told after the commit (progress.doorCameIn). Throws SlotFailure (the
// files are then closed without further checks, so the report comes after the run let go), or
// what the console throws before the commit point. What the pass kept for the screen is left
// in progress.tally for showPass.
void maintainSlotFiles(console::Console& con, const NightPlan& plan, NightProgress& progress);

// The --summary line of a night, whatever its end, dated now unless it finished, naming the
// game directory (shown as a path of a cause line is). Finished: "2026-12-23 04:05:11
// zkmaint: /srv/dos/c/doors/zelkarn: 21 free, 1 refresh, 1 idle, 1 wipe (3 Cael the Quiet)",
// names shown as the locale shows the game's text, and what else happened (a wait, a
// cut-short run finished before it, a new game). Skipped: "... zkmaint: DIR: skipped, already
// ran today at 04:05". Failed (failure: the cause line's text after "zkmaint: ", or "ended by
// signal 15"): "... zkmaint: DIR: failed: <failure>; slots 1 to 6 changed" (or "; nothing
// changed"), the generation that holds the files from before when slots changed, and "; not
// counted, after waiting 600 s" when it gave up waiting; after a failed commit whose files went
// back, "; nothing changed" or "; putting the files back failed: <cause>". A finished night
// beside which a door's player came in ends "; a player came in during the night (the door
// waited 10 s); slots 1 to 24 changed beside the game". With its line end.
std::string summaryLine(const NightProgress& progress, const std::optional<std::string>& failure,
                        const std::string& directory, bool utf8);

// The lines of zkmaint --list. slotList: a heading, then per slot its number, the player's
// name (as the console shows it), played, idleDays and the next run's word, with "  locked"
// after it when another program locks the slot; the files are opened read-only, a missing
// file reads as empty and nothing is created, and whether a door holds the night off. A
// directory with neither file is no game: NoGame, shown as no slots. stateList, shown after
// the slots: one line per generation kept in zkmaint.d (a restore's own marked), one per name
// there that is no generation, and the run that did not finish. Both throw SlotFailure.
struct SlotListing {
    std::string text;
    bool doorHolds = false;
};
struct NoGame {};
SlotListing slotList(bool utf8);
std::string stateList();

// zkmaint --restore=K: after a generation of the files as they are, both files of generation
// `from` (0: the newest that a night took) put back in place; a door that arrives before the
// first write makes it give way, as a night does. Returns the line that says so. Throws
// SlotFailure, or NoGeneration.
struct NoGeneration {
    int number;
};
std::string restoreGeneration(int from, std::optional<int> waitSeconds);

// The way back after a night that changed the files: "generation N holds the files from
// before<before> (zkmaint --restore=N)", with before either empty or " this run".
std::string restoreHint(std::size_t number, std::string_view before = {});

} // namespace zk::maint
