// The game's two slot files, player.dat and zkday.dat: fixed-length records with no header,
// read and written one whole slot at a time through a record buffer.
#pragma once

#include "host/fd.h"
#include "host/names.h"
#include "host/run_lock.h"
#include "host/signals.h"
#include "maint/failure.h"

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace zk::maint {

inline constexpr int kSlots = 24;
// The largest data file that is copied whole (a generation, a restore): 24 slots take 10,800
// and 816 bytes.
inline constexpr std::int64_t kLargestCopied = 1 << 20;
inline constexpr std::int16_t kIdleLimit = 31;

// A field: a fixed byte range of a record buffer.
struct Field {
    std::size_t offset;
    std::size_t width;
};

namespace player {
inline constexpr std::size_t kRecordLength = 450;
inline constexpr Field name{0, 30}, text2{30, 30}, text3{60, 30}, real4{90, 10}, real5{100, 10},
    word6{110, 2}, daily7{112, 2}, daily8{114, 2}, daily9{116, 2}, text10{118, 30}, num11{148, 4},
    num12{152, 4}, num13{156, 4}, num14{160, 4}, num15{164, 4}, num22{348, 4}, num23{352, 4},
    num24{356, 4}, num25{360, 4}, label26{364, 15}, label27{379, 15}, label28{394, 15},
    label29{409, 15};
} // namespace player

namespace day {
inline constexpr std::size_t kRecordLength = 34;
inline constexpr Field name{0, 30}, played{30, 2}, idleDays{32, 2};
} // namespace day

// 30 spaces: the name of a free player slot.
inline constexpr std::string_view kBlankName = "                              ";

using Bytes = std::span<unsigned char>;
using ConstBytes = std::span<const unsigned char>;

// The one way a field changes: the value's first bytes, up to the field's width, from the
// field's first byte on; spaces after a shorter value. Nothing outside the field changes.
void setField(Bytes record, Field field, ConstBytes value);
void setField(Bytes record, Field field, std::string_view text);
void setField(Bytes record, Field field, std::int16_t value);

std::int16_t readInt16(ConstBytes record, Field field);
bool fieldEquals(ConstBytes record, Field field, ConstBytes other, Field otherField);
bool fieldIs(ConstBytes record, Field field, std::string_view text);

// Wipes a player's slot in both record buffers.
void ResetSlot(Bytes playerRecord, Bytes dayRecord);
// Sets the player's three daily counters to 4, 4 and 1.
void RefreshDaily(Bytes playerRecord);

// Who holds a lock, as the stderr line of a refusal names it: "another zkmaint run holds it"
// (a write lock on the run lock's byte), "a player is in the game (zkmaint --door holds it)"
// (a read lock there), else "slot 7 is locked by another program" for a lock that starts
// inside the 24 slots of records of recordLength bytes, and "byte 12000 is locked by another
// program" for one that starts past them, with " (process N)" when the lock names one.
std::string lockHolderText(const host::FoundLock& lock, std::size_t recordLength);

// What the look at a data file after its open refused (see SlotFile::open).
struct LookRefusal;

// One slot file with its record buffer. The file stays open from open() to close(), or until
// the SlotFile goes.
class SlotFile {
public:
    // names, when given, is the look-up the file shares with the other slot file (and must
    // outlive it): one pass over the directory finds both names' case variants.
    SlotFile(std::string fileName, std::size_t recordLength, std::uint16_t fileNumber,
             host::FixedFiles* names = nullptr);
    SlotFile(const SlotFile&) = delete;
    SlotFile& operator=(const SlotFile&) = delete;

    // Opens the file in the current directory for reading and writing, falling back to
    // write-only and then read-only access; a missing file is created empty first. The file
    // is looked at before it is opened and opened without blocking: a FIFO, a device or a
    // directory in its place is refused at once ("not a regular file"), never opened or
    // waited on. A break signal during the open ends the work once it returns (host::Stop).
    void open();
    // One run at a time: the run lock, an OFD write lock on the byte at 2^40 (a read lock on a
    // file open for reading only, which cannot take a write lock), taken without waiting and
    // held until it is let go or the file is closed; break signals aside, SIGTSTP is held back
    // meanwhile. Returns the lock that keeps the run away (another run's, a door's, or a
    // game's lock to the end of the file), or nothing once it is held. A file system without
    // OFD locks has none to take or respect. Throws SlotFailure when the lock call fails.
    std::optional<host::FoundLock> takeRunLock();
    void releaseRunLock();
    // Opens the file for reading only, as open() opens it, and creates nothing: false when it
    // does not exist.
    bool openToRead();
    // Fills the buffer from slot n; bytes beyond the end of the file read as zero.
    void readSlot(std::int32_t n);
    // Writes the whole buffer to slot n, extending the file when the slot lies past its end.
    // A slot is never torn: a write that stores part of the record is followed by more until
    // the record is whole; when one fails, the slot's former bytes are written back and a
    // file that grew is cut back to its former length before the failure is thrown.
    void writeSlot(std::int32_t n);
    // A lock another program holds on the first `slots` slots (all of the file, the run
    // lock's byte included, for 0), or nothing: the question each transfer asks, for many
    // slots at once. Throws SlotFailure when the query fails.
    std::optional<host::FoundLock> lockedSlot(std::int32_t slots);
    // A door that waits for the run lock: its read lock on the byte after the run lock's,
    // asked about with a write-lock query, or nothing. A query that fails throws SlotFailure,
    // or, with quiet, answers nothing (a night that has committed only tells what it sees).
    std::optional<host::FoundLock> waitingDoor(bool quiet = false);
    // The refusal of a run that gave way to a door that arrived before its first write:
    // "Permission denied", "a player arrived (zkmaint --door)".
    SlotFailure arrivedDoorRefusal() const;
    // Fills the buffer from slot n as readSlot does, without asking about locks: --list shows
    // a locked slot as it is (and says it is locked), a night never reads one.
    void peekSlot(std::int32_t n);
    // A lock another program holds on slot n (n from 1), or for 0 on the run lock's byte, of
    // any kind: what --list shows. Throws SlotFailure when the query fails.
    std::optional<host::FoundLock> lockOn(std::int32_t n);
    // The refusal of work that another program's lock keeps away: "Permission denied", and
    // who holds the lock for the stderr line (lockHolderText). A lock on the run lock's
    // byte is told as a refusal at the open; any other at `operation` of slot n (by default
    // the slot the lock starts in).
    [[noreturn]] void refuseFor(const host::FoundLock& lock, std::uint16_t operation = 0x01,
                                std::int32_t n = -1);
    // The whole file, read from its first byte to its end, in pieces (a break signal between
    // two ends the work): a game's file, a regular file of at most 1 MiB, or the refusal
    // (throws SlotFailure: "not a regular file" or "N bytes, larger than a game's file", with
    // "; no generation kept").
    std::string readWhole();
    // Makes the file hold exactly bytes, written in place (a program that holds it open sees
    // them) and cut to their length. The file stays open also after a failure, so that it can
    // be written again.
    void replaceWhole(std::string_view bytes);
    // Puts back every slot that writeSlot wrote as the run read it before its first write,
    // and cuts a file that the run made longer back to its length before: the file as it was,
    // in place. Then flush() makes it so on disk. The file stays open also after a failure.
    // Throws SlotFailure.
    void putBackOriginals();
    // Takes the file as it is now (flushed: a run cut short, finished) as what a later
    // putBackOriginals() returns to: the slots written so far are no longer put back.
    void keepAsOriginals();
    // Flushes what was written to disk; the file stays open, also after a failure.
    void flush();
    // Whether open() created the file (it was missing), and the errno of a hand-over of the
    // new file to the directory's owner that the file system refused (a run as root).
    bool created() const { return created_; }
    host::Errno handOverFailure() const { return handOverFailure_; }
    // The normal end: flushed to disk (unless nothing was written since a flush), then closed.
    void close();
    // The end after a failure: closed without further checks.
    void abandon();

    Bytes buffer() { return buffer_; }
    ConstBytes buffer() const { return buffer_; }
    const std::string& path() const { return path_; }

private:
    SlotFailure failure(MaintMessage message, std::uint16_t operation, std::int32_t n,
                        host::Errno cause, std::string why) const;
    [[noreturn]] void fail(MaintMessage message, std::uint16_t operation, std::int32_t n, int err);
    // why: the cause in words for the stderr line, where the errno's text would not say it.
    [[noreturn]] void fail(MaintMessage message, std::uint16_t operation, std::int32_t n,
                           host::Errno cause, std::string why = {});
    // A failed transfer: the file closed, the message of its errno thrown. On a handle of a
    // weaker access mode, the EBADF of a transfer it cannot make is told as the refusal of
    // the open before it (EACCES, EROFS), which is the cause.
    [[noreturn]] void failTransfer(std::uint16_t operation, std::int32_t n, int err);
    std::int64_t slotOffset(std::int32_t n, std::uint16_t operation);
    // Before each transfer the slot's bytes are asked about (F_OFD_GETLK): a read lock for a
    // read, a write lock for a write. A conflicting lock of another program, such as a DOS
    // record lock the emulator holds for the game, refuses the transfer: "Permission denied".
    void refuseIfLocked(std::int64_t offset, short lockType, std::uint16_t operation,
                        std::int32_t n);
    void locate();
    // Creates the missing file (see open()); nothing when another program made it meanwhile.
    void create();
    // Fails the open that opened nothing, or whose file the look after it refused.
    void failUnopened(const host::Opened& opened, const std::optional<LookRefusal>& refused);
    // Reads slot n's bytes as they are into former_, with the file's length when the slot
    // is not wholly inside it: what a failed write puts back.
    void readFormer(std::int32_t n, std::int64_t offset, std::uint16_t operation);
    // Puts back the former bytes of a slot of which a failed write stored `stored` bytes.
    void putBack(std::int64_t offset, std::size_t stored);
    // Keeps slot n's former bytes (former_) when this is the run's first write of it.
    void keepOriginal(std::int32_t n, std::int64_t offset);

    std::string fileName_;
    host::FixedFiles* names_;
    std::string path_;
    std::vector<unsigned char> buffer_;
    std::uint16_t fileNumber_;
    // While the run lock is held; before the descriptor, so that it goes after it.
    std::optional<host::signals::StopsHeld> stopsHeld_;
    host::Fd fd_;
    host::Errno refusedMode_; // why the open fell back to a weaker access mode; 0 if it did not
    int accessMode_ = O_RDWR; // the access mode the file was opened with
    std::vector<unsigned char> former_; // slot formerSlot_ as the file holds it
    std::int32_t formerSlot_ = 0;       // 0: none read
    std::int64_t formerLength_ = -1;    // the file's length, when the slot is not wholly inside
    // Each slot written, as read before its first write: what putBackOriginals() puts back.
    struct Original {
        std::int32_t slot;
        std::int64_t offset;
        std::vector<unsigned char> bytes;
        std::size_t inside; // how many of them the file held
    };
    std::vector<Original> originals_;
    std::int64_t lengthBefore_ = -1; // the file's length before a write made it longer
    bool flushed_ = false;           // nothing written since the last flush
    bool created_ = false;           // open() created the file
    host::Errno handOverFailure_;
};

} // namespace zk::maint
