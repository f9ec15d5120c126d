#pragma once
// Helpers for the Opal drive tests: the firmware's operation numbers and parameter blocks as the
// host tool lays them out, and a host that sends them.

#include "byte_order.h"
#include "sim/opal_drive.h"
#include "sim/opal_drive_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace opal_test {

using Bytes = std::vector<std::uint8_t>;
using sim::OpalDrive;
using sim::OpalOutcome;

// Operation numbers.
constexpr std::uint8_t kTakeOwnership = 3, kActivate = 4, kRevertTper = 7, kRangeSetup = 8,
                       kCheckMsid = 11, kMbrEnable = 12, kMbrDone = 15, kWriteMbr = 16,
                       kRevertLockingSp = 17, kDiscovery = 19, kIdentify = 20, kProperties = 23,
                       kMsid = 24;

// Status codes.
constexpr std::uint8_t kNotAuthorized = 1, kInvalidParameter = 12, kLockedOut = 18;

// Discovery byte 2.
constexpr std::uint8_t kOpal = 0x01, kLockingEnabled = 0x02, kMbrDoneFlag = 0x04,
                       kMbrEnabledFlag = 0x10;

inline std::string describe(const OpalOutcome& outcome) {
    switch (outcome.kind) {
    case OpalOutcome::Kind::Done:
        return "done";
    case OpalOutcome::Kind::MethodStatus:
        return "status " + std::to_string(outcome.status);
    case OpalOutcome::Kind::IllegalRequest:
        return "illegal request";
    }
    return "?";
}
inline const std::string kDone = "done";
inline std::string status(std::uint8_t code) {
    return "status " + std::to_string(code);
}
inline const std::string kIllegal = "illegal request";

inline Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes random_image(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes image(size);
    for (auto& byte : image)
        byte = std::uint8_t(generator());
    return image;
}

// A block of `length` bytes with the password's count at `count_at` and its bytes after it.
inline Bytes password_block(std::uint32_t length, std::uint32_t count_at, const Bytes& password) {
    Bytes block(length, 0);
    block[count_at] = std::uint8_t(password.size());
    std::copy_n(password.begin(), std::min<std::size_t>(password.size(), 32),
                block.begin() + count_at + 1);
    return block;
}

// The host tool's view of the drive: one method per firmware operation.
struct Host {
    OpalDrive& drive;

    std::string send(std::uint8_t operation, const Bytes& block) {
        return describe(drive.write(operation, block.data(), std::uint32_t(block.size())));
    }
    Bytes receive(std::uint8_t operation, std::uint32_t length, std::string* outcome = nullptr) {
        Bytes block(length, 0xEE);
        const std::string result = describe(drive.read(operation, block.data(), length));
        if (outcome != nullptr)
            *outcome = result;
        return block;
    }

    std::uint8_t flags() { return receive(kDiscovery, 72)[2]; }
    Bytes msid() {
        const Bytes block = receive(kMsid, 36);
        return Bytes(block.begin() + 2, block.begin() + 2 + block[1]);
    }

    std::string take_ownership(const Bytes& pwd) {
        return send(kTakeOwnership, password_block(36, 1, pwd));
    }
    std::string activate(const Bytes& pwd) {
        Bytes block = password_block(52, 1, pwd);
        block[40] = 1;
        return send(kActivate, block);
    }
    std::string range_setup(const Bytes& pwd) {
        return send(kRangeSetup, password_block(72, 9, pwd));
    }
    std::string mbr_enable(const Bytes& pwd) {
        return send(kMbrEnable, password_block(44, 1, pwd));
    }
    std::string check_msid(const Bytes& pwd) {
        return send(kCheckMsid, password_block(52, 9, pwd));
    }
    std::string revert_locking_sp(const Bytes& pwd, std::uint8_t keep_key = 1) {
        Bytes block = password_block(37, 1, pwd);
        block[36] = keep_key;
        return send(kRevertLockingSp, block);
    }
    std::string revert_tper(const Bytes& pwd) {
        return send(kRevertTper, password_block(37, 1, pwd));
    }
    std::string mbr_done(const Bytes& pwd, std::uint8_t value = 1) {
        Bytes block = password_block(44, 1, pwd);
        block[36] = value;
        return send(kMbrDone, block);
    }

    // The tool's set-up before the first chunk, stopping at the first refusal.
    std::string initial_setup(const Bytes& pwd) {
        for (const std::string& result : {take_ownership(pwd), activate(pwd), range_setup(pwd)})
            if (result != kDone)
                return result;
        if ((flags() & kMbrDoneFlag) != 0)
            return kDone;
        return mbr_enable(pwd);
    }

    // The tool's clean-up decision: MBR shadowing in use and the MSID still accepted.
    bool mbr_shadow_in_use() {
        const std::uint8_t byte2 = flags();
        const bool enabled = (byte2 & 0x10) != 0 && (byte2 & 0x0C) == 0;
        return enabled && check_msid(msid()) == kDone;
    }
};

// One chunk of an image as the host tool lays it out for a bridge buffer of `chunk_size`
// bytes and a drive whose first property value is `property`. Gives the block and the number of
// image bytes it carries.
inline Bytes mbr_chunk(const Bytes& pwd, const Bytes& image, std::uint32_t offset,
                       std::uint32_t chunk_size, std::uint32_t property, std::uint32_t* carried) {
    const bool direct = chunk_size == 65536 && property < 65536;
    const std::uint32_t head = direct          ? 0
                               : offset < 64   ? 30
                               : offset < 256  ? 31
                               : offset < 4096 ? 32
                                               : 34;
    const std::uint32_t capacity = chunk_size - 56 - head - (direct ? 0 : 8);
    const std::uint32_t remaining = std::uint32_t(image.size()) - offset;
    const bool last = remaining < capacity;
    const std::uint32_t length = last ? remaining : capacity;

    Bytes block = password_block(chunk_size, 1, pwd);
    block[36] = offset == 0 ? 1 : 0;
    block[37] = last ? 1 : 0;
    block[38] = direct ? 0 : 1;
    put_le32(&block[40], offset);
    put_le32(&block[48], length);
    std::memcpy(&block[56 + head], image.data() + offset, length);
    *carried = length;
    return block;
}

// Sends the whole image chunk by chunk; gives the first refusal or "done".
inline std::string write_image(Host& host, const Bytes& pwd, const Bytes& image,
                               std::uint32_t chunk_size, std::uint32_t property) {
    for (std::uint32_t offset = 0; offset < image.size();) {
        std::uint32_t carried = 0;
        const std::string result =
            host.send(kWriteMbr, mbr_chunk(pwd, image, offset, chunk_size, property, &carried));
        if (result != kDone)
            return result;
        offset += carried;
    }
    return kDone;
}

// The production step on a drive: set-up with the MSID, the image in chunks, MBR done. Gives the
// first refusal or "done".
inline std::string provision_shadow_mbr(Host& host, const Bytes& image,
                                        std::uint32_t chunk_size = 65536) {
    const Bytes msid = host.msid();
    const std::uint32_t property = get_le32(host.receive(kProperties, 16).data());
    std::string result = host.initial_setup(msid);
    if (result == kDone)
        result = write_image(host, msid, image, chunk_size, property);
    if (result == kDone)
        result = host.mbr_done(msid);
    return result;
}

inline Bytes shadow_bytes(const OpalDrive& drive, std::size_t length) {
    Bytes bytes(length, 0xEE);
    EXPECT_TRUE(sim::read_shadow_mbr(drive, 0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace opal_test
