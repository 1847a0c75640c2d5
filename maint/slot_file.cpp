#include "maint/slot_file.h"

#include "host/dir.h"
#include "host/io.h"
#include "host/names.h"
#include "host/ownership.h"
#include "host/signals.h"
#include "host/stop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace zk::maint {

namespace {

constexpr std::array<unsigned char, 8> kZero8{};
constexpr std::array<unsigned char, 4> kZero4{};

std::string_view bytesOf(const std::vector<unsigned char>& v, std::size_t size) {
    return {reinterpret_cast<const char*>(v.data()), size};
}

} // namespace

void setField(Bytes record, Field field, ConstBytes value) {
    const std::size_t n = std::min(value.size(), field.width);
    std::copy_n(value.begin(), n, record.begin() + static_cast<std::ptrdiff_t>(field.offset));
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(field.offset + n), field.width - n,
                static_cast<unsigned char>(' '));
}

void setField(Bytes record, Field field, std::string_view text) {
    setField(record, field,
             ConstBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

void setField(Bytes record, Field field, std::int16_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    const std::array<unsigned char, 2> bytes{static_cast<unsigned char>(v & 0xFF),
                                             static_cast<unsigned char>(v >> 8)};
    setField(record, field, ConstBytes(bytes));
}

std::int16_t readInt16(ConstBytes record, Field field) {
    const auto v =
        static_cast<std::uint16_t>(record[field.offset] | (record[field.offset + 1] << 8));
    return static_cast<std::int16_t>(v);
}

bool fieldEquals(ConstBytes record, Field field, ConstBytes other, Field otherField) {
    return field.width == otherField.width &&
           std::equal(record.begin() + static_cast<std::ptrdiff_t>(field.offset),
                      record.begin() + static_cast<std::ptrdiff_t>(field.offset + field.width),
                      other.begin() + static_cast<std::ptrdiff_t>(otherField.offset));
}

bool fieldIs(ConstBytes record, Field field, std::string_view text) {
    return field.width == text.size() &&
           std::memcmp(record.data() + field.offset, text.data(), text.size()) == 0;
}

void RefreshDaily(Bytes playerRecord) {
    setField(playerRecord, player::daily7, std::int16_t{4});
    setField(playerRecord, player::daily8, std::int16_t{4});
    setField(playerRecord, player::daily9, std::int16_t{1});
}

void ResetSlot(Bytes p, Bytes d) {
    using namespace player;
    setField(d, day::played, std::int16_t{0});
    setField(d, day::idleDays, std::int16_t{0});
    setField(p, name, kBlankName);
    setField(d, day::name, kBlankName);
    setField(p, text2, kBlankName);
    setField(p, text10, kBlankName);
    setField(p, real4, ConstBytes(kZero8));
    setField(p, real5, ConstBytes(kZero8));
    setField(p, text3, kBlankName);
    for (Field f : {num22, num23, num24, num25}) setField(p, f, ConstBytes(kZero8));
    setField(p, word6, ConstBytes(kZero4));
    for (Field f : {num11, num12, num13, num14, num15}) setField(p, f, ConstBytes(kZero4));
    for (Field f : {daily7, daily9, daily8}) setField(p, f, std::int16_t{0});
    for (Field f : {label26, label27, label28, label29}) setField(p, f, std::string_view("1:"));
    RefreshDaily(p);
}

SlotFile::SlotFile(std::string fileName, std::size_t recordLength, std::uint16_t fileNumber,
                   host::FixedFiles* names)
    : fileName_(std::move(fileName)), names_(names), buffer_(recordLength, 0),
      fileNumber_(fileNumber) {}

void SlotFile::fail(MaintMessage message, std::uint16_t operation, std::int32_t n, int err) {
    fail(message, operation, n, host::Errno{err});
}

SlotFailure SlotFile::failure(MaintMessage message, std::uint16_t operation, std::int32_t n,
                              host::Errno cause, std::string why) const {
    const auto slot = static_cast<std::uint16_t>(std::clamp(n, 0, 0xFF));
    return SlotFailure{message, reportLocation(fileNumber_, operation, slot), cause,
                       path_.empty() ? fileName_ : path_, std::move(why)};
}

void SlotFile::fail(MaintMessage message, std::uint16_t operation, std::int32_t n,
                    host::Errno cause, std::string why) {
    throw failure(message, operation, n, cause, std::move(why));
}

void SlotFile::failTransfer(std::uint16_t operation, std::int32_t n, int err) {
    abandon();
    const host::Errno cause =
        err == EBADF && refusedMode_.value != 0 ? refusedMode_ : host::Errno{err};
    fail(transferMessageFor(host::Errno{err}), operation, n, cause);
}

void SlotFile::locate() {
    // Not under its own name: a name differing only in case (PLAYER.DAT) will do. A directory
    // that cannot be searched for one is a failed open: a file created now could stand
    // beside the real one, unseen.
    const host::Located found =
        names_ != nullptr ? names_->path(fileName_) : host::fixedFilePath("", fileName_);
    path_ = found.path;
    if (found.cause.value != 0) fail(openMessageFor(found.cause), kOpen, 0, found.cause);
}

namespace {

// Any length: a data file copied whole is measured when it is read (readWhole).
constexpr off_t kAnyLength = std::numeric_limits<off_t>::max();

// A data file is opened as host::openRegular opens a file: looked at first, so that a serial
// port in its place never has its line dropped, and a FIFO, a device or a directory is
// notRegularRefusal() at once; ENOENT when the name leads to no file. A break signal during the
// look ends the run as it does.
host::Errno lookAt(const std::string& path, struct stat& st) {
    return host::lookAtRegular(path, kAnyLength, st, host::OnBreak::Stop);
}

} // namespace

struct LookRefusal {
    host::Errno cause;
    std::string why;
};

namespace {

// The open after the look, checked against it. A break signal that arrives during the open ends
// the run as the signal does, once it returns. What the look at the opened file finds wrong
// (its own errno, not a regular file, or another file than the one looked at first, swapped in
// meanwhile: why says so) is in refused, and no weaker access mode is tried for it.
host::Opened openLooked(const std::string& path, int mode, const struct stat& looked,
                        std::optional<LookRefusal>& refused) {
    refused.reset();
    struct stat st {};
    host::RegularOpened opened =
        host::openLookedRegular(path, mode, looked, kAnyLength, st, host::OnBreak::Stop);
    host::stopIfBreakPending();
    if (!opened.fd && opened.failed == host::RegularStep::Check)
        refused =
            LookRefusal{opened.cause, opened.cause.replaced ? "replaced while it was opened" : ""};
    return {std::move(opened.fd), opened.cause};
}

} // namespace

void SlotFile::failUnopened(const host::Opened& opened, const std::optional<LookRefusal>& refused) {
    if (refused)
        fail(refused->why.empty() ? openMessageFor(refused->cause) : MaintMessage::PathFileAccess,
             kOpen, 0, refused->cause, refused->why);
    if (!opened.fd) fail(openMessageFor(opened.cause), kOpen, 0, opened.cause);
}

void SlotFile::create() {
    // Made with O_EXCL where the name leads, reached as a save reaches its target (every link
    // on the way checked by the link rule, all on descriptors), on the descriptor of the
    // directory it is made in, and handed over with the status of that same directory (a run as
    // root): a file that another program makes meanwhile is used as it is, never replaced.
    const host::Target place = host::reachTarget(path_);
    if (place.cause.value != 0) fail(createMessageFor(place.cause), kOpen, 0, place.cause);
    if (place.exists) return; // made by another program meanwhile
    host::Opened made =
        place.dir.openAt(place.name, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, 0666);
    if (!made.fd) {
        if (made.cause.value == EEXIST) return; // made by another program meanwhile
        fail(createMessageFor(made.cause), kOpen, 0, made.cause);
    }
    created_ = true;
    // Made by root (a sysop's sudo) in a directory of another user: that user's.
    handOverFailure_ = host::handOver(made.fd.get(), place.dir.status());
}

void SlotFile::open() {
    path_ = fileName_;
    struct stat looked {};
    host::Errno cause = lookAt(path_, looked);
    if (cause.value == ENOENT) {
        locate();
        if (path_ != fileName_) cause = lookAt(path_, looked);
    }
    if (cause.value == ENOENT) {
        // Missing: created empty with ordinary attributes, closed, and opened again.
        create();
        cause = lookAt(path_, looked);
        if (cause.value == ENOENT) fail(MaintMessage::FileNotFound, kOpen, 0, ENOENT);
    }
    if (cause.value != 0) fail(openMessageFor(cause), kOpen, 0, cause);
    std::optional<LookRefusal> refused;
    host::Opened opened = openLooked(path_, O_RDWR, looked, refused);
    accessMode_ = O_RDWR;
    for (int mode : {O_WRONLY, O_RDONLY}) {
        if (opened.fd || refused || !refusesAccess(opened.cause)) break;
        if (refusedMode_.value == 0) refusedMode_ = opened.cause; // the first cause
        opened = openLooked(path_, mode, looked, refused);
        accessMode_ = mode;
    }
    if (created_ && !refused && opened.cause.value == ENOENT)
        fail(MaintMessage::FileNotFound, kOpen, 0, ENOENT); // gone again since it was made
    failUnopened(opened, refused);
    fd_ = std::move(opened.fd);
}

std::optional<host::FoundLock> SlotFile::takeRunLock() {
    // A file open for reading only cannot take a write lock; such a run fails at its first
    // write anyway.
    const short type = accessMode_ == O_RDONLY ? F_RDLCK : F_WRLCK;
    const host::LockAnswer taken = host::takeRunByte(fd_.get(), type);
    if (taken.lock) return taken.lock;
    if (taken.cause.value != 0 && !host::noRecordLocks(taken.cause))
        failTransfer(kOpen, 0, taken.cause.value);
    if (taken.cause.value == 0) stopsHeld_.emplace();
    return std::nullopt;
}

void SlotFile::releaseRunLock() {
    if (!stopsHeld_) return;
    host::releaseRunByte(fd_.get());
    stopsHeld_.reset();
}

bool SlotFile::openToRead() {
    locate();
    struct stat looked {};
    const host::Errno cause = lookAt(path_, looked);
    if (cause.value == ENOENT) return false;
    if (cause.value != 0) fail(openMessageFor(cause), kOpen, 0, cause);
    std::optional<LookRefusal> refused;
    host::Opened opened = openLooked(path_, O_RDONLY, looked, refused);
    failUnopened(opened, refused);
    fd_ = std::move(opened.fd);
    return true;
}

std::int64_t SlotFile::slotOffset(std::int32_t n, std::uint16_t operation) {
    if (n < 1) fail(MaintMessage::BadRecordNumber, operation, n, EINVAL);
    const std::int64_t offset =
        static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(buffer_.size());
    if (offset > 0xFFFFFFFFLL) fail(MaintMessage::BadRecordNumber, operation, n, EOVERFLOW);
    return offset;
}

void SlotFile::refuseIfLocked(std::int64_t offset, short lockType, std::uint16_t operation,
                              std::int32_t n) {
    // A file that cannot be asked (no locking there) has no lock to respect; a query that
    // fails otherwise fails the transfer.
    const host::LockAnswer answer = host::askLock(fd_.get(), lockType, static_cast<off_t>(offset),
                                                  static_cast<off_t>(buffer_.size()));
    if (answer.cause.value != 0) failTransfer(operation, n, answer.cause.value);
    if (answer.lock) refuseFor(*answer.lock, operation, n);
}

std::optional<host::FoundLock> SlotFile::lockedSlot(std::int32_t slots) {
    // A write lock conflicts with every lock another program holds.
    const host::LockAnswer answer =
        host::askLock(fd_.get(), F_WRLCK, 0,
                      static_cast<off_t>(static_cast<std::size_t>(slots) * buffer_.size()));
    if (answer.cause.value != 0) failTransfer(kRead, 0, answer.cause.value);
    return answer.lock;
}

std::optional<host::FoundLock> SlotFile::waitingDoor(bool quiet) {
    if (!fd_) return std::nullopt;
    const host::LockAnswer answer = host::askDoorWaiting(fd_.get());
    if (answer.cause.value != 0 && !quiet) failTransfer(kRead, 0, answer.cause.value);
    return answer.lock;
}

SlotFailure SlotFile::arrivedDoorRefusal() const {
    return failure(MaintMessage::PermissionDenied, kOpen, 0, host::Errno{EAGAIN},
                   "a player arrived (zkmaint --door)");
}

std::optional<host::FoundLock> SlotFile::lockOn(std::int32_t n) {
    // A write lock conflicts with every lock another program holds.
    const off_t length = static_cast<off_t>(buffer_.size());
    const host::LockAnswer answer = host::askLock(
        fd_.get(), F_WRLCK, n == 0 ? host::kRunLockByte : (n - 1) * length, n == 0 ? 1 : length);
    if (answer.cause.value != 0) failTransfer(kRead, n, answer.cause.value);
    return answer.lock;
}

std::string lockHolderText(const host::FoundLock& lock, std::size_t recordLength) {
    switch (host::holderOf(lock)) {
    case host::ByteHolder::Night:
        return "another zkmaint run holds it";
    case host::ByteHolder::Door:
        return "a player is in the game (zkmaint --door holds it)";
    case host::ByteHolder::FromBelow:
        break;
    }
    const auto slotLength = static_cast<off_t>(recordLength);
    std::string why = lock.start < kSlots * slotLength
                          ? "slot " + std::to_string(lock.start / slotLength + 1)
                          : "byte " + std::to_string(lock.start);
    why += " is locked by another program";
    // A POSIX lock names its process; an open file description's lock (OFD) names none.
    if (lock.pid > 0) why += " (process " + std::to_string(lock.pid) + ")";
    return why;
}

void SlotFile::refuseFor(const host::FoundLock& lock, std::uint16_t operation, std::int32_t n) {
    abandon();
    const auto slotLength = static_cast<off_t>(buffer_.size());
    const bool onTheByte = host::holderOf(lock) != host::ByteHolder::FromBelow;
    if (n < 0)
        n = !onTheByte && lock.start < kSlots * slotLength
                ? static_cast<std::int32_t>(lock.start / slotLength + 1)
                : 0;
    fail(MaintMessage::PermissionDenied, onTheByte ? kOpen : operation, n, host::Errno{EAGAIN},
         lockHolderText(lock, buffer_.size()));
}

void SlotFile::readFormer(std::int32_t n, std::int64_t offset, std::uint16_t operation) {
    former_.resize(buffer_.size());
    const host::Transfer read = host::readOnce(fd_.get(), former_.data(), former_.size(),
                                               host::OnBreak::Stop, static_cast<off_t>(offset));
    if (read.cause.value != 0) failTransfer(operation, n, read.cause.value);
    const auto got = static_cast<std::int64_t>(read.done);
    formerLength_ = -1;
    if (read.done < former_.size()) {
        // The file ends inside the slot or before it: where exactly, a write that grew it
        // must be able to say.
        if (got > 0) {
            formerLength_ = offset + got;
        } else {
            struct stat st {};
            if (const host::Errno e = host::statusOf(fd_.get(), st); e.value != 0)
                failTransfer(operation, n, e.value);
            formerLength_ = std::min<std::int64_t>(st.st_size, offset);
        }
    }
    std::fill(former_.begin() + static_cast<std::ptrdiff_t>(read.done), former_.end(), 0);
    formerSlot_ = n;
}

void SlotFile::readSlot(std::int32_t n) {
    const std::int64_t offset = slotOffset(n, kRead);
    refuseIfLocked(offset, F_RDLCK, kRead, n);
    readFormer(n, offset, kRead);
    std::copy(former_.begin(), former_.end(), buffer_.begin());
}

void SlotFile::peekSlot(std::int32_t n) {
    const std::int64_t offset = slotOffset(n, kRead);
    readFormer(n, offset, kRead);
    std::copy(former_.begin(), former_.end(), buffer_.begin());
}

void SlotFile::putBack(std::int64_t offset, std::size_t stored) {
    // Best effort: the run fails with the first cause whatever this meets.
    const std::size_t inside =
        formerLength_ < 0
            ? former_.size()
            : static_cast<std::size_t>(std::max<std::int64_t>(formerLength_ - offset, 0));
    (void)host::writeWhole(fd_.get(), bytesOf(former_, std::min(stored, inside)),
                           host::OnBreak::GoOn, static_cast<off_t>(offset));
    if (stored > inside)
        (void)host::cut(fd_.get(), static_cast<off_t>(formerLength_), host::OnBreak::GoOn);
}

void SlotFile::keepOriginal(std::int32_t n, std::int64_t offset) {
    for (const Original& kept : originals_)
        if (kept.slot == n) return;
    // The slot as the run read it before its first write, and how much of it the file held.
    const std::size_t inside =
        formerLength_ < 0
            ? former_.size()
            : static_cast<std::size_t>(std::max<std::int64_t>(formerLength_ - offset, 0));
    originals_.push_back(Original{n, offset, former_, inside});
    // Slots are written in order: the first that the file did not wholly hold says how long
    // it was before the run made it longer.
    if (formerLength_ >= 0 && lengthBefore_ < 0) lengthBefore_ = formerLength_;
}

void SlotFile::putBackOriginals() {
    if (!fd_) fail(MaintMessage::PathFileAccess, kWrite, 0, EBADF);
    int err = 0;
    for (const Original& kept : originals_) {
        err = host::writeWhole(fd_.get(), bytesOf(kept.bytes, kept.inside), host::OnBreak::GoOn,
                               static_cast<off_t>(kept.offset))
                  .cause.value;
        if (err != 0) break;
    }
    if (err == 0 && lengthBefore_ >= 0)
        err = host::cut(fd_.get(), static_cast<off_t>(lengthBefore_), host::OnBreak::GoOn).value;
    flushed_ = false;
    if (err != 0)
        fail(transferMessageFor(host::Errno{err}), kWrite, 0,
             err == EBADF && refusedMode_.value != 0 ? refusedMode_ : host::Errno{err});
}

void SlotFile::keepAsOriginals() {
    originals_.clear();
    lengthBefore_ = -1;
}

void SlotFile::writeSlot(std::int32_t n) {
    const std::int64_t offset = slotOffset(n, kWrite);
    refuseIfLocked(offset, F_WRLCK, kWrite, n);
    if (formerSlot_ != n) readFormer(n, offset, kWrite);
    keepOriginal(n, offset);
    // A break signal gives the write up, so that what it stored can be put back first.
    const host::Transfer written =
        host::writeWhole(fd_.get(), bytesOf(buffer_, buffer_.size()), host::OnBreak::GiveUp,
                         static_cast<off_t>(offset));
    if (written.cause.value == 0) {
        // What the file now holds is what a later write of the slot would put back.
        former_ = buffer_;
        formerLength_ = -1;
        flushed_ = false;
        return;
    }
    if (written.done > 0) putBack(offset, written.done);
    if (written.cause.value == EINTR) {
        abandon();
        host::stopIfBreakPending();
    }
    failTransfer(kWrite, n, written.cause.value);
}

std::string SlotFile::readWhole() {
    // Only a game's file is copied whole: a device is read forever, and a sparse file the
    // game's user made could be any size.
    struct stat st {};
    if (const host::Errno e = host::statusOf(fd_.get(), st); e.value != 0)
        failTransfer(kRead, 0, e.value);
    if (!S_ISREG(st.st_mode))
        fail(MaintMessage::PathFileAccess, kRead, 0, host::Errno{EINVAL},
             notRegularText() + "; no generation kept");
    if (st.st_size > kLargestCopied)
        fail(MaintMessage::PathFileAccess, kRead, 0, host::Errno{EFBIG},
             tooLargeText(std::to_string(st.st_size)) + "; no generation kept");
    // In pieces: a break signal between two ends the work.
    host::Contents read = host::readToEnd(fd_.get(), static_cast<std::size_t>(kLargestCopied),
                                          host::OnBreak::Stop, 0);
    if (read.cause.value == EFBIG)
        fail(MaintMessage::PathFileAccess, kRead, 0, host::Errno{EFBIG},
             tooLargeText("more than " + std::to_string(kLargestCopied)) + "; no generation kept");
    if (read.cause.value != 0) failTransfer(kRead, 0, read.cause.value);
    return std::move(read.bytes);
}

void SlotFile::replaceWhole(std::string_view bytes) {
    if (!fd_) fail(MaintMessage::PathFileAccess, kWrite, 0, EBADF);
    int err = host::writeWhole(fd_.get(), bytes, host::OnBreak::GoOn, 0).cause.value;
    if (err == 0)
        err = host::cut(fd_.get(), static_cast<off_t>(bytes.size()), host::OnBreak::GoOn).value;
    flushed_ = false;
    // The file stays open, so that it can be written again (a restore puts it back).
    if (err != 0)
        fail(transferMessageFor(host::Errno{err}), kWrite, 0,
             err == EBADF && refusedMode_.value != 0 ? refusedMode_ : host::Errno{err});
}

void SlotFile::flush() {
    // The file stays open after a failure, so that what was written can still be put back.
    if (const host::Errno failed = host::flush(fd_.get(), host::OnBreak::Stop); failed.value != 0)
        fail(transferMessageFor(failed), kClose, 0, failed.value);
    flushed_ = true;
}

void SlotFile::close() {
    if (!fd_) return;
    if (!flushed_) flush();
    host::Fd fd = std::move(fd_);
    const host::Errno closed = fd.close();
    stopsHeld_.reset(); // the run lock went with the descriptor
    if (closed.value != 0) fail(transferMessageFor(closed), kClose, 0, closed.value);
}

void SlotFile::abandon() {
    fd_.reset();
    stopsHeld_.reset(); // the run lock went with the descriptor
}

} // namespace zk::maint
