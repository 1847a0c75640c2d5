#include "maint/slot_file.h"

#include "host/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace zk::maint {

namespace {

// Operations, as the high byte of the report's offset; the low byte is the slot number.
constexpr std::uint16_t kOpen = 0x00, kRead = 0x01, kWrite = 0x02, kClose = 0x03;

constexpr std::array<unsigned char, 8> kZero8{};
constexpr std::array<unsigned char, 4> kZero4{};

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

SlotFile::SlotFile(std::string fileName, std::size_t recordLength, std::uint16_t fileNumber)
    : fileName_(std::move(fileName)), buffer_(recordLength, 0), fileNumber_(fileNumber) {}

void SlotFile::fail(MaintMessage message, std::uint16_t operation, std::int32_t n, int err) {
    fail(message, operation, n, host::Errno{err});
}

void SlotFile::fail(MaintMessage message, std::uint16_t operation, std::int32_t n,
                    host::Errno cause) {
    const auto slot = static_cast<std::uint16_t>(std::clamp(n, 0, 0xFF));
    throw SlotFailure{message,
                      {fileNumber_, static_cast<std::uint16_t>((operation << 8) | slot)},
                      cause,
                      path_.empty() ? fileName_ : path_};
}

void SlotFile::locate() {
    // Not under its own name: a name differing only in case (PLAYER.DAT) will do. A directory
    // that cannot be searched for one is a failed open: a file created now could stand
    // beside the real one, unseen.
    const host::Located found = host::fixedFilePath("", fileName_);
    path_ = found.path;
    if (found.cause.value != 0) fail(openMessageFor(found.cause), kOpen, 0, found.cause);
}

void SlotFile::open() {
    path_ = fileName_;
    host::Opened opened = host::openFile(path_, O_RDWR);
    if (opened.cause.value == ENOENT) {
        locate();
        if (path_ != fileName_) opened = host::openFile(path_, O_RDWR);
    }
    if (opened.cause.value == ENOENT) {
        // Missing: created empty with ordinary attributes, closed, and opened again.
        host::Opened created = host::openFile(path_, O_WRONLY | O_CREAT, 0666);
        if (!created.fd) fail(createMessageFor(created.cause), kOpen, 0, created.cause.value);
        created.fd.reset();
        opened = host::openFile(path_, O_RDWR);
        if (opened.cause.value == ENOENT) fail(MaintMessage::FileNotFound, kOpen, 0, ENOENT);
    }
    for (int mode : {O_WRONLY, O_RDONLY}) {
        if (opened.fd || !refusesAccess(opened.cause)) break;
        opened = host::openFile(path_, mode);
    }
    if (!opened.fd) fail(openMessageFor(opened.cause), kOpen, 0, opened.cause);
    fd_ = std::move(opened.fd);
}

bool SlotFile::openToRead() {
    locate();
    host::Opened opened = host::openFile(path_, O_RDONLY);
    if (opened.cause.value == ENOENT) return false;
    if (!opened.fd) fail(openMessageFor(opened.cause), kOpen, 0, opened.cause);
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
    struct flock query {};
    query.l_type = lockType;
    query.l_whence = SEEK_SET;
    query.l_start = static_cast<off_t>(offset);
    query.l_len = static_cast<off_t>(buffer_.size());
    // A file that cannot be asked (no locking there) has no lock to respect.
    if (::fcntl(fd_.get(), F_OFD_GETLK, &query) != 0 || query.l_type == F_UNLCK) return;
    abandon();
    fail(MaintMessage::PermissionDenied, operation, n, EAGAIN);
}

void SlotFile::readSlot(std::int32_t n) {
    const std::int64_t offset = slotOffset(n, kRead);
    refuseIfLocked(offset, F_RDLCK, kRead, n);
    const ssize_t got =
        ::pread(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
    if (got < 0) {
        const int err = errno;
        abandon();
        fail(transferMessageFor(host::Errno{err}), kRead, n, err);
    }
    std::fill(buffer_.begin() + got, buffer_.end(), 0);
}

void SlotFile::writeSlot(std::int32_t n) {
    const std::int64_t offset = slotOffset(n, kWrite);
    refuseIfLocked(offset, F_WRLCK, kWrite, n);
    const ssize_t put =
        ::pwrite(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(offset));
    if (put < 0 || static_cast<std::size_t>(put) < buffer_.size()) {
        const int err = put < 0 ? errno : ENOSPC; // a short write: the disk is full
        abandon();
        fail(transferMessageFor(host::Errno{err}), kWrite, n, err);
    }
}

void SlotFile::close() {
    if (!fd_) return;
    host::Fd fd = std::move(fd_);
    // A device that cannot be synchronised (EINVAL) has nothing left to flush.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        const int err = errno;
        fail(transferMessageFor(host::Errno{err}), kClose, 0, err); // fd is closed on the way
    }
    if (const host::Errno closed = fd.close(); closed.value != 0)
        fail(transferMessageFor(closed), kClose, 0, closed.value);
}

void SlotFile::abandon() {
    fd_.reset();
}

} // namespace zk::maint
