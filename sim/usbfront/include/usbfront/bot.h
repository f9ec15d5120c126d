#pragma once
// USB mass storage, Bulk-Only Transport, from the device's side: command block wrappers in on
// the bulk OUT endpoint, data in either direction, status wrappers out on the bulk IN endpoint,
// stalls, and reset recovery. What a command does is the SCSI target's business; this class
// only moves its bytes and reports residue and status the way the USB Bulk-Only Transport's
// thirteen cases ask. No USB stack and no I/O: the caller hands it each bulk transfer.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace usbfront {

enum class DataDirection { None, In, Out, Unknown };

// What a command did. `wanted` is how many bytes the device would have moved (Di or Do): when it
// is more than the host's length the transfer is a phase error.
struct ScsiAnswer {
    std::uint8_t status = 0; // SCSI status: 0 GOOD, 2 CHECK CONDITION
    std::uint32_t wanted = 0;
};

class ScsiTarget {
public:
    virtual ~ScsiTarget() = default;
    // The direction a command moves data in, as far as the target knows it; Unknown skips the
    // check of the host's direction.
    virtual DataDirection direction(const std::uint8_t* cdb, std::uint8_t length) const = 0;
    // Runs one command for `lun`. `data` holds the host's bytes for data out; for data in it has
    // the host's length, zero-filled, and the target fills at most that much.
    virtual ScsiAnswer execute(std::uint8_t lun, const std::uint8_t* cdb, std::uint8_t length,
                               bool data_in, std::vector<std::uint8_t>& data) = 0;
    virtual std::uint8_t max_lun() const { return 0; }
};

namespace bot {
constexpr std::uint32_t kCbwSignature = 0x43425355; // "USBC"
constexpr std::uint32_t kCswSignature = 0x53425355; // "USBS"
constexpr std::size_t kCbwLength = 31;
constexpr std::size_t kCswLength = 13;
constexpr std::uint8_t kCswPassed = 0;
constexpr std::uint8_t kCswFailed = 1;
constexpr std::uint8_t kCswPhaseError = 2;
} // namespace bot

class BulkOnlyTarget {
public:
    explicit BulkOnlyTarget(ScsiTarget& target) : target_(target) {}

    // A bulk OUT transfer; false: the endpoint stalls it.
    bool on_out(const std::uint8_t* data, std::size_t length);
    // A bulk IN transfer of at most `max` bytes; false: the endpoint stalls it. A result shorter
    // than `max` ends the host's transfer (a short packet).
    bool on_in(std::size_t max, std::vector<std::uint8_t>* out);

    // Class request Bulk-Only Mass Storage Reset: ready for the next CBW. Halts stay until
    // cleared.
    void reset();
    // CLEAR_FEATURE(ENDPOINT_HALT) on endpoint address `ep` (bit 7: IN).
    void clear_halt(std::uint8_t ep);
    bool halted(std::uint8_t ep) const { return (ep & 0x80) ? in_halted_ : out_halted_; }
    std::uint8_t max_lun() const { return target_.max_lun(); }

    // A status wrapper is waiting for the host (the last command's answer is not yet out).
    bool status_pending() const { return state_ == State::Status || state_ == State::DataIn; }
    bool idle() const { return state_ == State::ExpectCbw; }

private:
    enum class State { ExpectCbw, DataOut, DataIn, Status, NeedsReset };

    void run_command();

    ScsiTarget& target_;
    State state_ = State::ExpectCbw;
    bool in_halted_ = false;
    bool out_halted_ = false;
    // The command under way.
    std::uint32_t tag_ = 0;
    std::uint32_t host_length_ = 0;
    bool data_in_ = false;
    std::uint8_t lun_ = 0;
    std::uint8_t cdb_[16] = {};
    std::uint8_t cdb_length_ = 0;
    std::vector<std::uint8_t> data_;
    std::size_t device_length_ = 0; // data-in bytes the device has for the host
    std::size_t sent_ = 0;
    std::uint8_t csw_status_ = 0;
    std::uint32_t residue_ = 0;
};

} // namespace usbfront
