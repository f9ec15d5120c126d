#pragma once
// The SCSI side of a virtual bridge on USB: INQUIRY, TEST UNIT READY and the vendor commands go
// to the bridge's own handler (its faults and boot modes included); the block commands a host's
// disk driver sends (READ CAPACITY, READ/WRITE, MODE SENSE, SYNCHRONIZE CACHE, ...) reach the
// drive behind it, a raw image file, while the firmware runs; REQUEST SENSE answers the last
// CHECK CONDITION.

#include "usbfront/bot.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace sim {
class Bridge;
}

namespace usbfront {

// The drive behind the bridge: a sparse image file of 512-byte blocks.
class DiskImage {
public:
    static constexpr std::uint32_t kBlockSize = 512;
    // Opens or creates `path`; a new or shorter file gets `size_bytes`. Throws
    // std::runtime_error naming the file.
    DiskImage(const std::filesystem::path& path, std::uint64_t size_bytes);
    ~DiskImage();
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;

    std::uint64_t blocks() const { return blocks_; }
    bool read(std::uint64_t lba, std::uint32_t count, std::uint8_t* out);
    bool write(std::uint64_t lba, std::uint32_t count, const std::uint8_t* in);
    bool sync();

private:
    int fd_ = -1;
    std::uint64_t blocks_ = 0;
};

// Where the drive's answers come from, so that tests can stand in for the bridge.
class BridgeTarget : public ScsiTarget {
public:
    BridgeTarget(std::shared_ptr<sim::Bridge> bridge, std::shared_ptr<DiskImage> disk);

    // The device's generation when it (re)appeared on USB: requests carry it.
    void set_generation(std::uint64_t generation) { generation_ = generation; }
    // A new connection: the first command after it reports UNIT ATTENTION (power on).
    void power_on();

    DataDirection direction(const std::uint8_t* cdb, std::uint8_t length) const override;
    ScsiAnswer execute(std::uint8_t lun, const std::uint8_t* cdb, std::uint8_t length, bool data_in,
                       std::vector<std::uint8_t>& data) override;

private:
    ScsiAnswer check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0);
    ScsiAnswer good(std::uint32_t wanted) { return {0, wanted}; }
    ScsiAnswer block_command(const std::uint8_t* cdb, std::uint8_t length, bool data_in,
                             std::vector<std::uint8_t>& data);
    ScsiAnswer bridge_command(const std::uint8_t* cdb, std::uint8_t length, bool data_in,
                              std::vector<std::uint8_t>& data);
    bool drive_reachable() const;

    std::shared_ptr<sim::Bridge> bridge_;
    std::shared_ptr<DiskImage> disk_;
    std::uint64_t generation_ = 0;
    std::uint8_t sense_[18] = {};
    bool sense_valid_ = false;
};

// The SCSI operation codes the target answers itself.
namespace op {
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kRequestSense = 0x03;
constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kModeSelect6 = 0x15;
constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kStartStop = 0x1B;
constexpr std::uint8_t kPreventAllow = 0x1E;
constexpr std::uint8_t kReadFormatCapacities = 0x23;
constexpr std::uint8_t kReadCapacity10 = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kVerify10 = 0x2F;
constexpr std::uint8_t kSyncCache10 = 0x35;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kRead16 = 0x88;
constexpr std::uint8_t kWrite16 = 0x8A;
constexpr std::uint8_t kSyncCache16 = 0x91;
constexpr std::uint8_t kServiceAction16 = 0x9E; // 0x10: READ CAPACITY(16)
constexpr std::uint8_t kReportLuns = 0xA0;
constexpr std::uint8_t kVendorRead = 0xE2;
constexpr std::uint8_t kVendorWrite = 0xE3;
} // namespace op

} // namespace usbfront
