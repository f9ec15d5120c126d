/*
 * Answers SCSI commands for one USB mass-storage target, splitting the work between the virtual
 * bridge and a disk image file. DiskImage opens or grows the image and reads and writes whole
 * blocks at block offsets. BridgeTarget::direction tells the Bulk-Only layer which way a command's
 * data goes. execute then answers REQUEST SENSE itself and checks the LUN. It sends INQUIRY, TEST
 * UNIT READY and the vendor commands through the bridge, while block_command serves capacity,
 * mode, read, write and sync commands from the image. Each answer carries a SCSI status and the
 * byte count the device wants, which the caller compares with the host's transfer length; a CHECK
 * CONDITION leaves fixed-format sense in sense_ for the next REQUEST SENSE.
 */
#include "usbfront/bridge_target.h"

#include "platform/device_io.h"
#include "sim/bridge.h"
#include "sim/scsi_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace usbfront {
namespace {

// CDB fields are big-endian, unlike the little-endian CBW and CSW handled in bot.cpp; these
// helpers work byte by byte, so host byte order does not matter.
std::uint32_t be16(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(be32(p)) << 32 | be32(p + 4);
}
void put_be32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_be64(std::uint8_t* p, std::uint64_t v) {
    put_be32(p, static_cast<std::uint32_t>(v >> 32));
    put_be32(p + 4, static_cast<std::uint32_t>(v));
}

// Copies an answer of `n` bytes into the host's buffer, as far as the allocation length and the
// buffer go; returns what the device moves.
std::uint32_t answer(std::vector<std::uint8_t>& data, const std::uint8_t* bytes, std::size_t n,
                     std::uint32_t allocation) {
    // Copies at most the smallest of the answer, the allocation length and the buffer, but returns
    // min(n, allocation), which can exceed the buffer. Example: READ CAPACITY(10) builds 8 bytes
    // with allocation 8, and the host transfer is 4. Then 4 bytes are copied and 8 is returned, so
    // BulkOnlyTarget::run_command sees wanted > host length and reports a phase error.
    const auto moved = std::min<std::size_t>({n, allocation, data.size()});
    std::memcpy(data.data(), bytes, moved);
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, allocation));
}

constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kHardwareError = 0x04;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kUnitAttention = 0x06;

} // namespace

// Opens or creates the image read-write. A file shorter than size_bytes, or one whose size cannot
// be read, is extended with ftruncate, which leaves a sparse hole. A longer file is never shrunk,
// and its own length sets the block count, so the capacity can exceed size_bytes. Bytes past the
// last whole block are not counted.
DiskImage::DiskImage(const std::filesystem::path& path, std::uint64_t size_bytes) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0)
        throw std::runtime_error("Cannot open the disk image " + path.string() + ": " +
                                 std::strerror(errno));
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    if (size < 0 || static_cast<std::uint64_t>(size) < size_bytes) {
        if (::ftruncate(fd_, static_cast<off_t>(size_bytes)) != 0) {
            ::close(fd_);
            throw std::runtime_error("Cannot size the disk image " + path.string() + ": " +
                                     std::strerror(errno));
        }
        blocks_ = size_bytes / kBlockSize;
    } else {
        blocks_ = static_cast<std::uint64_t>(size) / kBlockSize;
    }
}

DiskImage::~DiskImage() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Reads count whole blocks from block lba, looping because pread may return fewer bytes than asked
// and retrying on EINTR. Reaching end of file fills the rest with zeros and still succeeds, so
// blocks past a short file read as zeros; only an I/O error gives false.
bool DiskImage::read(std::uint64_t lba, std::uint32_t count, std::uint8_t* out) {
    std::size_t left = std::size_t{count} * kBlockSize;
    auto at = static_cast<off_t>(lba * kBlockSize);
    while (left) {
        const ssize_t n = ::pread(fd_, out, left, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) { // past the end of a short file: zeros
            std::memset(out, 0, left);
            break;
        }
        out += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Same loop as read, except that a zero-byte pwrite counts as failure instead of being retried, so
// the loop cannot spin.
bool DiskImage::write(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in) {
    std::size_t left = std::size_t{count} * kBlockSize;
    auto at = static_cast<off_t>(lba * kBlockSize);
    while (left) {
        const ssize_t n = ::pwrite(fd_, in, left, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        in += n;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes file data only; SYNCHRONIZE CACHE(10) and (16) map here, and a failure becomes a medium
// error.
bool DiskImage::sync() {
    return ::fdatasync(fd_) == 0;
}

BridgeTarget::BridgeTarget(std::shared_ptr<sim::Bridge> bridge, std::shared_ptr<DiskImage> disk)
    : bridge_(std::move(bridge)), disk_(std::move(disk)) {}

// Fills the sense buffer with a unit-attention record but leaves sense_valid_ false, so REQUEST
// SENSE keeps returning the empty record until a command stores sense. main's send_connect calls
// this on each USB connect.
void BridgeTarget::power_on() {
    std::memset(sense_, 0, sizeof sense_);
    sense_[0] = 0x70;
    sense_[2] = kUnitAttention;
    sense_[7] = 10;
    sense_[12] = 0x29; // power on, reset or bus device reset occurred
    sense_valid_ = false;
}

// Stores fixed-format sense (sense key at byte 2, additional length 10, ASC and ASCQ at bytes 12
// and 13) and returns CHECK CONDITION with zero bytes wanted. With nothing wanted, the Bulk-Only
// layer reports command failed with the whole host length as residue.
ScsiAnswer BridgeTarget::check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::memset(sense_, 0, sizeof sense_);
    sense_[0] = 0x70;
    sense_[2] = key;
    sense_[7] = 10;
    sense_[12] = asc;
    sense_[13] = ascq;
    sense_valid_ = true;
    return {sim::kStatusCheckCondition, 0};
}

// Only the opcode matters. Unknown never counts as a direction mismatch in
// BulkOnlyTarget::run_command, so such commands reach execute and fail there with an invalid
// operation code.
DataDirection BridgeTarget::direction(const std::uint8_t* cdb, std::uint8_t) const {
    switch (cdb[0]) {
    case op::kTestUnitReady:
    case op::kStartStop:
    case op::kPreventAllow:
    case op::kVerify10:
    case op::kSyncCache10:
    case op::kSyncCache16:
        return DataDirection::None;
    case op::kRequestSense:
    case op::kInquiry:
    case op::kModeSense6:
    case op::kModeSense10:
    case op::kReadFormatCapacities:
    case op::kReadCapacity10:
    case op::kRead10:
    case op::kRead16:
    case op::kServiceAction16:
    case op::kReportLuns:
    case op::kVendorRead:
        return DataDirection::In;
    case op::kWrite10:
    case op::kWrite16:
    case op::kModeSelect6:
    case op::kVendorWrite:
        return DataDirection::Out;
    default:
        return DataDirection::Unknown;
    }
}

// The bridge must be present and must not be running its boot ROM. It must also have the
// generation that send_connect recorded with set_generation. After a bridge restart the generation
// differs, so block commands report not ready until the next connect updates it.
bool BridgeTarget::drive_reachable() const {
    return bridge_->present() && bridge_->generation() == generation_ &&
           bridge_->boot_mode() != sim::BootMode::Rom;
}

ScsiAnswer BridgeTarget::execute(std::uint8_t lun, const std::uint8_t* cdb, std::uint8_t length,
                                 bool data_in, std::vector<std::uint8_t>& data) {
    // REQUEST SENSE is handled before the LUN check, so it answers for any LUN. It returns the
    // stored sense once and then drops it, or an empty fixed-format record when none is stored;
    // its allocation length is CDB byte 4.
    if (cdb[0] == op::kRequestSense) {
        std::uint8_t none[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
        const std::uint8_t* sense = sense_valid_ ? sense_ : none;
        const std::uint32_t wanted = answer(data, sense, sizeof sense_, cdb[4]);
        sense_valid_ = false;
        return good(wanted);
    }
    if (lun != 0)
        return check(kIllegalRequest, 0x25); // logical unit not supported
    // Every other command first drops old sense, so a later REQUEST SENSE reports only this
    // command's failure.
    sense_valid_ = false;
    switch (cdb[0]) {
    case op::kInquiry:
    case op::kTestUnitReady:
    case op::kVendorRead:
    case op::kVendorWrite:
        return bridge_command(cdb, length, data_in, data);
    default:
        break;
    }
    return block_command(cdb, length, data_in, data);
}

ScsiAnswer BridgeTarget::bridge_command(const std::uint8_t* cdb, std::uint8_t length, bool data_in,
                                        std::vector<std::uint8_t>& data) {
    // Hands the CDB and the host's buffer straight to the bridge. For data-in, run_command sized
    // the buffer to the host length and zero-filled it; for data-out it holds what the host sent.
    platform::PassThroughRequest req;
    std::memcpy(req.cdb, cdb, length);
    req.cdb_length = length;
    req.direction = data_in ? 1 : 0;
    req.data = data.empty() ? nullptr : data.data();
    req.length = static_cast<std::uint32_t>(data.size());
    req.timeout_s = 30;
    const platform::PassThroughResult r = bridge_->execute(sim::DriveKind::Disk, generation_, req);
    // A failure of the pass-through call itself becomes a hardware error, and the host sees the
    // command fail, not the transport.
    if (r.system_error != platform::error::kSuccess) {
        // What a system error is to the host: the device gave up on the command.
        return check(kHardwareError, 0x44); // internal target failure
    }
    if (r.scsi_status != sim::kStatusGood) {
        std::memcpy(sense_, r.sense, sizeof sense_);
        sense_valid_ = true;
        return {r.scsi_status, 0};
    }
    // INQUIRY: the device wants the additional length at byte 4 plus 5 header bytes, or 36 when
    // the buffer is shorter than 5 bytes, capped by the allocation length at bytes 3 and 4.
    // Example: byte 4 is 31 and the allocation is 96, which gives 36; a 96-byte host transfer then
    // leaves a residue of 60.
    if (cdb[0] == op::kInquiry) {
        const std::uint32_t allocation = be16(cdb + 3);
        const std::uint32_t n = data.size() > 4 ? data[4] + 5u : 36u;
        return good(std::min(allocation, n));
    }
    // Other pass-through commands claim the whole buffer, so they report no residue.
    return good(static_cast<std::uint32_t>(data.size()));
}

ScsiAnswer BridgeTarget::block_command(const std::uint8_t* cdb, std::uint8_t length, bool,
                                       std::vector<std::uint8_t>& data) {
    switch (cdb[0]) {
    // REPORT LUNS: a list length of 8 followed by one all-zero entry, so only LUN 0 is listed; the
    // allocation length is CDB bytes 6 to 9.
    case op::kReportLuns: {
        std::uint8_t luns[16] = {0, 0, 0, 8};
        return good(answer(data, luns, sizeof luns, be32(cdb + 6)));
    }
    // These two are answered before the reachability check, so they succeed while the bridge is
    // away.
    case op::kPreventAllow:
        return good(0);
    default:
        break;
    }
    if (!drive_reachable())
        return check(kNotReady, 0x3A); // medium not present: the boot ROM does not bridge
    const std::uint64_t blocks = disk_->blocks();
    switch (cdb[0]) {
    case op::kStartStop:
    case op::kVerify10:
        return good(0);
    case op::kSyncCache10:
    case op::kSyncCache16:
        return disk_->sync() ? good(0) : check(kMediumError, 0x0C);
    // A last LBA above 0xFFFFFFFE is sent as 0xFFFFFFFF, which tells the host to use READ
    // CAPACITY(16). Example: 2^32 + 5 blocks give a last LBA of 2^32 + 4, which is reported as
    // 0xFFFFFFFF.
    case op::kReadCapacity10: {
        std::uint8_t cap[8] = {};
        const std::uint64_t last = blocks - 1;
        put_be32(cap, last > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(last));
        put_be32(cap + 4, DiskImage::kBlockSize);
        return good(answer(data, cap, sizeof cap, 8));
    }
    // Only the READ CAPACITY(16) service action is served. Its 32-byte answer holds the 64-bit
    // last LBA and the block size, and the allocation length is CDB bytes 10 to 13.
    case op::kServiceAction16: {
        if ((cdb[1] & 0x1F) != 0x10)
            return check(kIllegalRequest, 0x24);
        std::uint8_t cap[32] = {};
        put_be64(cap, blocks - 1);
        put_be32(cap + 8, DiskImage::kBlockSize);
        return good(answer(data, cap, sizeof cap, be32(cdb + 10)));
    }
    // One capacity descriptor follows a 4-byte header with list length 8, and the block count is
    // capped at 32 bits. Only byte 10 of the 3-byte block length is written, so the value is right
    // only for a block size that is a multiple of 256 below 65536.
    case op::kReadFormatCapacities: {
        std::uint8_t list[12] = {0, 0, 0, 8};
        put_be32(list + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, 0xFFFFFFFF)));
        list[8] = 0x02; // formatted media
        list[10] = DiskImage::kBlockSize >> 8;
        return good(answer(data, list, sizeof list, be16(cdb + 7)));
    }
    case op::kModeSense6:
    case op::kModeSense10: {
        // No block descriptors; the caching page when asked for it or for all pages.
        const std::uint8_t page = cdb[2] & 0x3F;
        std::uint8_t caching[20] = {0x08, 18, 0x04}; // write cache enabled
        const bool with_caching = page == 0x08 || page == 0x3F;
        // Pages 0x00 and 0x1C are accepted but answered with the header alone; any other page is
        // an invalid field in the CDB.
        if (!with_caching && page != 0x00 && page != 0x1C)
            return check(kIllegalRequest, 0x24);
        std::uint8_t out[28] = {};
        std::size_t n;
        // The 4-byte MODE SENSE(6) header's first byte counts the bytes after itself. With the
        // caching page n is 24 and byte 0 is 23; the allocation length is CDB byte 4.
        if (cdb[0] == op::kModeSense6) {
            n = 4 + (with_caching ? sizeof caching : 0);
            out[0] = static_cast<std::uint8_t>(n - 1);
            if (with_caching)
                std::memcpy(out + 4, caching, sizeof caching);
            return good(answer(data, out, n, cdb[4]));
        }
        // The 8-byte MODE SENSE(10) header has a 2-byte length counting what follows it. With the
        // caching page n is 28 and bytes 0 and 1 hold 26; the allocation length is CDB bytes 7 and
        // 8.
        n = 8 + (with_caching ? sizeof caching : 0);
        out[1] = static_cast<std::uint8_t>(n - 2);
        if (with_caching)
            std::memcpy(out + 8, caching, sizeof caching);
        return good(answer(data, out, n, be16(cdb + 7)));
    }
    case op::kRead10:
    case op::kRead16:
    case op::kWrite10:
    case op::kWrite16: {
        const bool sixteen = cdb[0] == op::kRead16 || cdb[0] == op::kWrite16;
        const bool write = cdb[0] == op::kWrite10 || cdb[0] == op::kWrite16;
        // The length check comes first, so the LBA and count fields read below lie inside the CDB.
        if ((sixteen && length < 16) || (!sixteen && length < 10))
            return check(kIllegalRequest, 0x24);
        const std::uint64_t lba = sixteen ? be64(cdb + 2) : be32(cdb + 2);
        const std::uint32_t count = sixteen ? be32(cdb + 10) : be16(cdb + 7);
        // lba > blocks is tested first, so blocks - lba cannot wrap, and comparing count with that
        // difference keeps lba + count from overflowing. Example: with 1000 blocks, lba 990 passes
        // count 10 and fails count 11.
        if (lba > blocks || count > blocks - lba)
            return check(kIllegalRequest, 0x21); // logical block address out of range
        const std::uint64_t bytes = std::uint64_t{count} * DiskImage::kBlockSize;
        if (bytes > data.size()) {
            // The host's transfer is shorter than the command: the device wants more (a phase
            // error); it does not touch the disk.
            return {0, static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu))};
        }
        // The disk is read into, or written from, the host's buffer directly, with no extra copy.
        const bool ok =
            write ? disk_->write(lba, count, data.data()) : disk_->read(lba, count, data.data());
        if (!ok)
            return check(kMediumError, write ? 0x0C : 0x11);
        return good(static_cast<std::uint32_t>(bytes));
    }
    default:
        return check(kIllegalRequest, 0x20); // invalid command operation code
    }
}

} // namespace usbfront
