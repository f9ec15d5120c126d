#pragma once
// The chip's one-time-programmable eFuse: the IC uuid that tells one physical chip from another
// across re-enumerations, and the random user UUID the production job burns at 0x80..0x8F.
//
// eFuse bytes are addressed with 16 bits; a byte that was never programmed reads 0xFF and goes
// once, for ever, to its programmed value. Nothing here ever programs a byte that does not read
// 0xFF, and nothing is undone: bytes programmed before a failure stay programmed.
//
// Results (signed 32-bit): 0 success; -1 a byte was already programmed; otherwise the failing
// command's transport result (see sptiusb_p.h).

#include "dhandle.h"

#include <cstdint>
#include <memory>
#include <string>

class SptiUsb_p;

// eFuse areas.
constexpr std::uint16_t EFUSE_USER_UUID_ADDRESS = 0x80; // 16 bytes, UUID byte 0 first
constexpr std::uint32_t EFUSE_USER_UUID_LENGTH = 16;
constexpr std::uint16_t EFUSE_IC_UUID_ADDRESS = 0xFC; // 32-bit little-endian
constexpr std::uint32_t EFUSE_IC_UUID_LENGTH = 4;
constexpr std::uint8_t EFUSE_UNPROGRAMMED = 0xFF;
// The IC uuid value that means "none known".
constexpr std::uint32_t IC_UUID_NONE = 0xFFFFFFFF;

class SptiPeriph {
public:
    SptiPeriph();
    virtual ~SptiPeriph();
    SptiPeriph(const SptiPeriph&) = delete;
    SptiPeriph& operator=(const SptiPeriph&) = delete;

    // Reads `length` (1 or 4) eFuse bytes from `address` into `dst`. Returns the transport
    // result; `dst` keeps what the caller preset when the read fails.
    std::int32_t efuse_read(dHandle& h, std::uint16_t address, std::uint32_t length,
                            std::uint8_t* dst);

    // True when the byte at `address` does not read 0xFF, which is logged. The byte is read
    // into a preset 0, so a read that fails without data also answers true. `read_result`
    // (optional) receives the read's result.
    bool efuse_is_written(dHandle& h, std::uint16_t address, std::int32_t* read_result = nullptr);

    // Programs `count` bytes of `data` at start, start + 1, ... (addresses wrap at 16 bits),
    // one byte at a time, each only after it has read 0xFF. Stops at the first byte already
    // programmed (-1) or the first failing command (its result). Each byte sent is first ORed
    // with the inverse of what the chip reads there, in the caller's buffer. Count 0 sends
    // nothing and returns 0.
    std::int32_t efuse_write(dHandle& h, std::uint16_t start, std::uint8_t* data,
                             std::uint32_t count);

    // The chip's IC uuid: from eFuse 0xFC..0xFF while the boot ROM runs, otherwise through the
    // firmware, which answers from the same eFuse word. Returns 0, or the failing command's
    // result with `*uuid` left at IC_UUID_NONE.
    std::int32_t efuse_read_ic_uuid(dHandle& h, std::uint32_t* uuid);

    // The user UUID burnt at EFUSE_USER_UUID_ADDRESS as its text ("8-4-4-4-12" lower-case hex),
    // or empty while those bytes are still blank. Returns 0, or the failing read's result.
    std::int32_t efuse_read_user_uuid(dHandle& h, std::string* text);

    // Burns a new random version-4 UUID (generate_user_uuid) at EFUSE_USER_UUID_ADDRESS.
    // Returns efuse_write's result. Throws boost::uuids::entropy_error, naming the failing
    // system request, when the random source fails; nothing has been sent to the chip then.
    std::int32_t efuse_write_user_uuid(dHandle& h);

private:
    std::unique_ptr<SptiUsb_p> d;
};
