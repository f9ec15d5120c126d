#pragma once
// Written from the chip's side on purpose, apart from the host headers, to catch their faults.
// The bridge firmware's Opal operations as the drive model receives them: operation numbers,
// transfer lengths and the byte offsets inside each parameter block. Blocks are little-endian
// except the discovery block, whose multi-byte fields keep TCG's big-endian order.

#include <cstdint>

namespace sim::opal {

// Operation numbers (CDB byte 5).
enum Operation : std::uint8_t {
    kOpTakeOwnership = 3,
    kOpActivateLockingSp = 4,
    kOpRevertTper = 7,
    kOpLockingRangeSetup = 8,
    kOpCheckMsid = 11,
    kOpSetMbrEnable = 12,
    kOpSetMbrDone = 15,
    kOpWriteMbr = 16,
    kOpRevertLockingSp = 17,
    kOpDiscovery = 19,
    kOpIdentify = 20,
    kOpProperties = 23,
    kOpMsid = 24,
};

constexpr std::uint32_t kMaxPasswordLength = 32;

// Data-in lengths.
constexpr std::uint32_t kDiscoveryLength = 72;
constexpr std::uint32_t kIdentifyLength = 71;
constexpr std::uint32_t kPropertiesLength = 16;
constexpr std::uint32_t kMsidBlockLength = 36;

// Data-out lengths.
constexpr std::uint32_t kTakeOwnershipLength = 36;
constexpr std::uint32_t kActivateLength = 52;
constexpr std::uint32_t kLockingRangeLength = 72;
constexpr std::uint32_t kSetMbrEnableLength = 44;
constexpr std::uint32_t kCheckMsidLength = 52;
constexpr std::uint32_t kRevertLength = 37;
constexpr std::uint32_t kSetMbrDoneLength = 44;
constexpr std::uint32_t kMinMbrChunkLength = 4096;
constexpr std::uint32_t kMaxMbrChunkLength = 65536;

// Where a block carries its password: a count byte, then up to 32 password bytes.
struct PasswordField {
    std::uint32_t length_offset;
    std::uint32_t data_offset;
};
// Take ownership, activate, MBR enable and done, both reverts, MBR chunks.
constexpr PasswordField kPasswordAt1{1, 2};
// Locking range set-up and MSID check.
constexpr PasswordField kPasswordAt9{9, 10};

// MSID block (data in).
constexpr std::uint32_t kMsidLengthOffset = 1;
constexpr std::uint32_t kMsidDataOffset = 2;

// Locking range set-up: the range to set up (0 = the global range).
constexpr std::uint32_t kRangeNumberOffset = 8;
// Both reverts: 1 keeps the global range's media key (Locking SP revert only).
constexpr std::uint32_t kRevertKeepKeyOffset = 36;
// MBR done: the value to store (0 or 1).
constexpr std::uint32_t kMbrDoneValueOffset = 36;

// MBR chunk buffer (data out of operation 16).
constexpr std::uint32_t kChunkFirstOffset = 36;
constexpr std::uint32_t kChunkLastOffset = 37;
constexpr std::uint32_t kChunkModeOffset = 38;
constexpr std::uint32_t kChunkImageOffsetOffset = 40;
constexpr std::uint32_t kChunkDataLengthOffset = 48;
constexpr std::uint32_t kChunkDataAreaOffset = 56;
// Mode 1 leaves room for the firmware's token framing: a head that grows with the image offset
// and a fixed tail.
constexpr std::uint32_t kChunkMode1TailReserve = 8;
constexpr std::uint32_t chunk_mode1_head(std::uint32_t image_offset) {
    if (image_offset < 64)
        return 30;
    if (image_offset < 256)
        return 31;
    if (image_offset < 4096)
        return 32;
    return 34;
}

// Discovery block: the firmware's digest of the TCG Level 0 discovery.
constexpr std::uint32_t kDiscoveryFeatureCodeOffset = 0; // 2 bytes; 0 when the drive has no Opal
constexpr std::uint32_t kDiscoveryFlagsOffset = 2;
constexpr std::uint32_t kDiscoveryBaseComIdOffset = 4;        // 2 bytes
constexpr std::uint32_t kDiscoveryComIdCountOffset = 6;       // 2 bytes
constexpr std::uint32_t kDiscoveryAdminAuthoritiesOffset = 8; // 2 bytes
constexpr std::uint32_t kDiscoveryUserAuthoritiesOffset = 10; // 2 bytes
constexpr std::uint32_t kDiscoveryInitialSidPinOffset = 12;   // 0: SID's PIN is the MSID
constexpr std::uint32_t kDiscoverySidPinOnRevertOffset = 13;  // 0: revert restores the MSID
constexpr std::uint16_t kOpalSsc2FeatureCode = 0x0203;

// Discovery flags (byte 2).
constexpr std::uint8_t kFlagOpalSupported = 0x01;  // Opal SSC and Locking features present
constexpr std::uint8_t kFlagLockingEnabled = 0x02; // Locking SP activated
constexpr std::uint8_t kFlagMbrDone = 0x04;        // MBR done set
constexpr std::uint8_t kFlagLocked = 0x08;         // a locking range is locked
constexpr std::uint8_t kFlagMbrEnabled = 0x10;     // MBR shadowing enabled

// Identify block: ASCII fields padded with spaces.
constexpr std::uint32_t kIdentifySerialOffset = 0;
constexpr std::uint32_t kIdentifySerialLength = 20;
constexpr std::uint32_t kIdentifyFirmwareOffset = 20;
constexpr std::uint32_t kIdentifyFirmwareLength = 8;
constexpr std::uint32_t kIdentifyModelOffset = 28;
constexpr std::uint32_t kIdentifyModelLength = 40;

// Properties block: the TPer's communication limits, 32-bit each.
constexpr std::uint32_t kPropMaxComPacketOffset = 0;
constexpr std::uint32_t kPropMaxResponseComPacketOffset = 4;
constexpr std::uint32_t kPropMaxPacketOffset = 8;
constexpr std::uint32_t kPropMaxIndTokenOffset = 12;

// TCG Core method status codes the drive answers with.
enum MethodStatus : std::uint8_t {
    kStatusSuccess = 0,
    kStatusNotAuthorized = 1,
    kStatusInvalidParameter = 12,
    kStatusAuthorityLockedOut = 18,
};

} // namespace sim::opal
