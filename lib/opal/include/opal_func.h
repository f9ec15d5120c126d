#pragma once
// The bridge firmware's Opal operations. The firmware runs the TCG exchanges with the drive; the
// tool asks for one operation at a time (vendor command 0xA8 data in, 0x27 data out, the
// operation number as sub-command) with a small parameter block, and learns a refused method's
// TCG status code from the sense data.
//
// Results (signed 32-bit): 0 success; the TCG method status code (1..255) when the drive refused
// a method, its text logged by print_opal_method_status_code_msg; otherwise the transport's
// result (sptiusb_p.h).

#include "dhandle.h"

#include <array>
#include <cstddef>
#include <cstdint>

class SptiUsb_p;

// Operation numbers (CDB byte 5).
enum OpalOperation : std::uint8_t {
    OPAL_OP_TAKE_OWNERSHIP = 3,
    OPAL_OP_ACTIVATE_LOCKING_SP = 4,
    OPAL_OP_REVERT_TPER = 7,
    OPAL_OP_LOCKING_RANGE_SETUP = 8,
    OPAL_OP_CHECK_MSID = 11,
    OPAL_OP_SET_MBR_ENABLE = 12,
    OPAL_OP_SET_MBR_DONE = 15,
    OPAL_OP_WRITE_MBR = 16,
    OPAL_OP_REVERT_LOCKING_SP = 17,
    OPAL_OP_GET_DISCOVERY0 = 19,
    OPAL_OP_GET_IDENTIFY = 20,
    OPAL_OP_GET_PROPERTIES = 23,
    OPAL_OP_GET_MSID = 24,
};

// Block lengths, in bytes.
constexpr std::uint32_t OPAL_DISCOVERY_LENGTH = 72;
constexpr std::uint32_t OPAL_IDENTIFY_LENGTH = 71;
constexpr std::uint32_t OPAL_PROPERTIES_LENGTH = 16;
constexpr std::uint32_t OPAL_MSID_BLOCK_LENGTH = 36;
constexpr std::uint32_t OPAL_TAKE_OWNERSHIP_LENGTH = 36;
constexpr std::uint32_t OPAL_ACTIVATE_LENGTH = 52;
constexpr std::uint32_t OPAL_LOCKING_RANGE_LENGTH = 72;
constexpr std::uint32_t OPAL_SET_MBR_ENABLE_LENGTH = 44;
constexpr std::uint32_t OPAL_CHECK_MSID_LENGTH = 52;
constexpr std::uint32_t OPAL_REVERT_LENGTH = 37;
constexpr std::uint32_t OPAL_SET_MBR_DONE_LENGTH = 44;

constexpr std::size_t OPAL_MAX_PASSWORD = 32;

// Byte offsets inside the parameter blocks; every byte not named is 0.
namespace opal_block {
// Where a block carries its password: a count byte, then up to 32 password bytes.
struct PasswordField {
    std::size_t count;
    std::size_t bytes;
};
// Take ownership, activation, MBR enable and done, both reverts; also the MSID block (data in).
constexpr PasswordField kPasswordAt1{1, 2};
// Locking range set-up and MSID check.
constexpr PasswordField kPasswordAt9{9, 10};

constexpr std::size_t kActivateFlag = 40;   // activation: 1
constexpr std::size_t kRangeNumber = 8;     // range set-up: 0, the global range
constexpr std::size_t kRevertKeepFlag = 36; // 1: Locking SP revert, 0: TPer revert
constexpr std::size_t kMbrDoneFlag = 36;    // MBR done: 1
constexpr std::size_t kDiscoveryFlags = 2;  // discovery: the flags below
constexpr std::size_t kPropertiesValue = 0; // properties: 32-bit little-endian
} // namespace opal_block

// Discovery flags (byte 2) as the bridge firmware reports them.
constexpr std::uint8_t OPAL_FLAG_MBR_DONE = 0x04;
constexpr std::uint8_t OPAL_FLAG_LOCKED = 0x08;
constexpr std::uint8_t OPAL_FLAG_MBR_ENABLED = 0x10;

// The method status that needs the device re-plugged before the authority can sign in again.
constexpr std::int32_t OPAL_STATUS_AUTHORITY_LOCKED_OUT = 18;

// A password as the blocks carry it; the tool always uses the drive's MSID.
struct OpalPassword {
    std::uint8_t length = 0; // 0..OPAL_MAX_PASSWORD
    std::array<std::uint8_t, OPAL_MAX_PASSWORD> bytes{};
};

// The text of a TCG method status code; null for a code outside the known table.
const char* opal_method_status_text(int code);
// Logs "Failed. <text>" for a method status code. A code outside the table is logged as
// "Failed. Unknown method status code <code>." and, like every code, returned to the caller as it
// is.
void print_opal_method_status_code_msg(int code);

// The operations on one open device, sent through the vendor command layer `usb`. Both are
// borrowed and must outlive the object.
class OpalFunc {
public:
    OpalFunc(SptiUsb_p& usb, dHandle& h);

    // One operation: `length` bytes in to / out of `block`, with the method status rule.
    std::int32_t read(std::uint8_t operation, std::uint8_t* block, std::uint32_t length);
    std::int32_t write(std::uint8_t operation, const std::uint8_t* block, std::uint32_t length);

    // Data in: the blocks have the lengths above.
    std::int32_t opal_fw_get_discovery0(std::uint8_t* block);
    std::int32_t opal_fw_get_identify(std::uint8_t* block);
    std::int32_t opal_fw_get_properties(std::uint8_t* block);
    // The MSID; a reported length above OPAL_MAX_PASSWORD gives an empty MSID. `msid` is
    // cleared first and stays empty when the command fails.
    std::int32_t opal_fw_get_msid(OpalPassword* msid);

    // Data out, each signed in with `pwd`.
    std::int32_t take_ownership(const OpalPassword& pwd);
    std::int32_t activate_locking_sp(const OpalPassword& pwd);
    std::int32_t locking_range_setup(const OpalPassword& pwd);
    std::int32_t set_mbr_enable(const OpalPassword& pwd);
    std::int32_t opal_fw_check_msid(const OpalPassword& pwd);
    std::int32_t opal_revert_locking_sp(const OpalPassword& pwd);
    std::int32_t opal_revert_tper(const OpalPassword& pwd);
    std::int32_t opal_fw_set_mbr_done(const OpalPassword& pwd);
    // One shadow-MBR chunk: the first `chunk_size` bytes of an MBR write buffer.
    std::int32_t opal_fw_write_mbr(const std::uint8_t* buffer, std::uint32_t chunk_size);

private:
    SptiUsb_p& usb_;
    dHandle& h_;
};
