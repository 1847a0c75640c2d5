#include "maint/unfinished.h"

#include "host/signals.h"
#include "host/stop.h"
#include "maint/maintenance.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace zk::maint {

namespace {

using Record = std::vector<unsigned char>;

// Slot n's record of length bytes in a file's bytes, zero-filled past the file's end, as the
// pass reads it.
Record recordIn(const std::string& file, std::int32_t n, std::size_t length) {
    Record record(length, 0);
    const std::size_t from = static_cast<std::size_t>(n - 1) * length;
    for (std::size_t i = 0; i < length && from + i < file.size(); ++i)
        record[i] = static_cast<unsigned char>(file[from + i]);
    return record;
}

// The states that the pass goes through in one slot, from the records it read there: the
// records as read, then both records after each of its writes; writes[k] leads from states[k]
// to states[k + 1].
struct SlotStates {
    struct State {
        Record player, day;
    };
    struct Write {
        bool toDays;
        Record record;
    };
    std::vector<State> states;
    std::vector<Write> writes;
};

SlotStates statesOf(const FilePair& from, std::int32_t n) {
    SlotStates s;
    Record p = recordIn(from.player, n, player::kRecordLength);
    Record d = recordIn(from.day, n, day::kRecordLength);
    s.states.push_back({p, d});
    // A free slot: the pass writes nothing there.
    if (fieldIs(p, player::name, kBlankName)) return s;
    const SlotAction action = nextAction(p, d);
    passWrites(action, p, d, [&](bool toDays) {
        SlotStates::State next = s.states.back();
        (toDays ? next.day : next.player) = toDays ? d : p;
        s.writes.push_back({toDays, toDays ? d : p});
        s.states.push_back(std::move(next));
    });
    return s;
}

bool same(ConstBytes a, const Record& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The time a generation was taken ("2026-12-23 04:05:11", local), as seconds.
std::time_t timeOf(const std::string& taken) {
    struct tm l {};
    if (std::sscanf(taken.c_str(), "%d-%d-%d %d:%d:%d", &l.tm_year, &l.tm_mon, &l.tm_mday,
                    &l.tm_hour, &l.tm_min, &l.tm_sec) != 6)
        return std::time(nullptr);
    l.tm_year -= 1900;
    l.tm_mon -= 1;
    l.tm_isdst = -1;
    return std::mktime(&l);
}

std::string slotsText(std::int32_t first, std::int32_t last) {
    return first == last ? "slot " + std::to_string(first)
                         : "slots " + std::to_string(first) + " to " + std::to_string(last);
}

// Both files flushed: the finishing's writes are on disk before it is recorded. A commit of
// the night after it that fails puts the files back to this, never to before the finishing.
void flushBoth(SlotFile& players, SlotFile& days) {
    players.flush();
    days.flush();
    players.keepAsOriginals();
    days.keepAsOriginals();
}

std::optional<FinishedNow> finishRestore(StateDir& state, SlotFile& players, SlotFile& days,
                                         const UnfinishedRestore& cut, FirstWrite& first) {
    // Checked whole first, as the restore itself did.
    const FilePair target = state.read(cut.target);
    // Killed after its last flush: the files are the generation's already.
    const bool done = players.readWhole() == target.player && days.readWhole() == target.day;
    if (!done) {
        beforeFinishingWrites(first);
        const host::signals::BreaksHeld held;
        players.replaceWhole(target.player);
        days.replaceWhole(target.day);
        flushBoth(players, days);
    }
    if (const host::Errno e = state.clearRestoreMark(cut.taken); e.value != 0)
        throw SlotFailure{MaintMessage::PathFileAccess,
                          {3, 0x0200},
                          e,
                          std::string(kStateDir) + "/" + cut.taken.name + "/restoring"};
    const std::string k = std::to_string(cut.target.number);
    const std::string before = std::to_string(cut.taken.number);
    FinishedNow now{
        {}, "the restore of generation " + k + " was cut short and is finished now", {}};
    now.lines.push_back({std::string(kProgram) + ": the restore of generation " + k +
                             " was cut short; it is finished now (generation " + before +
                             " holds the files from before it: zkmaint --restore=" + before + ")",
                         host::LinePriority::Info});
    return now;
}

} // namespace

void beforeFinishingWrites(FirstWrite& first) {
    host::stopIfBreakPending();
    beforeFirstWrite(first);
}

std::optional<FinishedNow> finishCutShortRun(StateDir& state, SlotFile& players, SlotFile& days,
                                             FirstWrite& first) {
    const Listing listing = state.list();
    if (const auto restore = state.unfinishedRestore(listing))
        return finishRestore(state, players, days, *restore, first);
    const auto run = state.unfinished(listing, {});
    if (!run) return std::nullopt;
    const Generation* generation = listing.find(run->number);
    if (generation == nullptr) return std::nullopt;
    const FilePair from = state.read(*generation);

    // Where each slot stands: at one of the states of the pass (the latest that matches: the
    // writes up to it are done), or at none.
    struct Remaining {
        std::int32_t slot;
        SlotStates states;
        std::size_t at;
    };
    std::vector<Remaining> remaining;
    std::vector<std::int32_t> left;
    std::int32_t highestChanged = 0;
    for (std::int32_t n = 1; n <= kSlots; ++n) {
        SlotStates states = statesOf(from, n);
        if (states.writes.empty()) continue; // the pass leaves the slot as it is
        players.readSlot(n);
        days.readSlot(n);
        std::optional<std::size_t> at;
        for (std::size_t i = states.states.size(); i-- > 0;) {
            if (same(players.buffer(), states.states[i].player) &&
                same(days.buffer(), states.states[i].day)) {
                at = i;
                break;
            }
        }
        if (!at) {
            left.push_back(n);
            continue;
        }
        if (*at > 0) highestChanged = n;
        if (*at < states.writes.size()) remaining.push_back({n, std::move(states), *at});
    }

    if (!remaining.empty()) beforeFinishingWrites(first);
    {
        // Begun, the finishing is done whole: break signals wait until it is recorded.
        const host::signals::BreaksHeld held;
        for (const Remaining& r : remaining) {
            for (std::size_t k = r.at; k < r.states.writes.size(); ++k) {
                const SlotStates::Write& w = r.states.writes[k];
                SlotFile& file = w.toDays ? days : players;
                std::copy(w.record.begin(), w.record.end(), file.buffer().begin());
                file.writeSlot(r.slot);
            }
        }
        flushBoth(players, days);
        // Recorded on the day it started, with the generation it took: its night is counted.
        state.prepareFinished(timeOf(generation->taken), generation->name);
        if (const host::Errno recorded = state.commitFinished(); recorded.value != 0)
            throw SlotFailure{transferMessageFor(recorded),
                              {3, 0x0200},
                              recorded,
                              std::string(kStateDir) + "/finished"};
    }
    state.clearMark(generation->name);

    const std::string of = "the run of " + run->started;
    std::string told, summary;
    if (remaining.empty() && left.empty()) {
        told = of + " ended before its record; it is recorded now";
        summary = of + " ended before its record and is recorded now";
    } else {
        const std::string where =
            highestChanged == 0 ? " was cut short before its first slot"
                                : " was cut short after slot " + std::to_string(highestChanged);
        told = of + where + "; it is finished now";
        if (!remaining.empty())
            told += " (" + slotsText(remaining.front().slot, remaining.back().slot) + ")";
        summary = of + where + " and is finished now";
    }
    std::vector<KeptLine> lines;
    lines.push_back({std::string(kProgram) + ": " + told, host::LinePriority::Info});
    const std::string k = std::to_string(generation->number);
    for (const std::int32_t n : left) {
        lines.push_back({std::string(kProgram) + ": slot " + std::to_string(n) +
                             " changed since; it is left as it is (zkmaint --restore=" + k +
                             " puts back the files from before that run)",
                         host::LinePriority::Warning});
        summary += "; slot " + std::to_string(n) + " changed since, left as it is";
    }
    return FinishedNow{generation->taken.substr(0, 10), summary, std::move(lines)};
}

} // namespace zk::maint
