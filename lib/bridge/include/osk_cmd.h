#pragma once
// The bridge's vendor command set: the 16-byte CDB, the command bytes, the register block and
// the fixed memory addresses the library uses.

#include "spti.h"

#include <cstddef>
#include <cstdint>

// Vendor CDB layout (16 bytes, sent with CdbBlock length 16):
//   byte 0      operation code (OSK_OP_READ = data in, OSK_OP_WRITE = data out)
//   bytes 1..3  0
//   byte 4      command byte ("OSK_CMD")
//   byte 5      sub-command
//   bytes 6, 7  0
//   bytes 8..11 address or parameter, little-endian
//   bytes 12..15 transfer length in bytes, little-endian
namespace osk_cdb {
constexpr std::uint8_t kLength = 16;
constexpr std::size_t kOpCode = 0;
constexpr std::size_t kCommand = 4;
constexpr std::size_t kSubCommand = 5;
constexpr std::size_t kAddress = 8;
constexpr std::size_t kTransferLength = 12;
} // namespace osk_cdb

constexpr std::uint8_t OSK_OP_READ = 0xE2;
constexpr std::uint8_t OSK_OP_WRITE = 0xE3;

// Command bytes of OSK_OP_READ.
constexpr std::uint8_t OSK_CMD_READ_MEMORY = 0x92;
constexpr std::uint8_t OSK_CMD_READ_REGISTER = 0xA2;
constexpr std::uint8_t OSK_CMD_FW_VERSION = 0xA5;
constexpr std::uint8_t OSK_CMD_BOOT_STATE = 0xA6;
constexpr std::uint8_t OSK_CMD_OPAL_IN = 0xA8;
constexpr std::uint8_t OSK_CMD_DEBUG_VARS = 0xB5;
constexpr std::uint8_t OSK_CMD_FLASH_ID = 0xC2;
constexpr std::uint8_t OSK_CMD_IC_UUID = 0xC3;
constexpr std::uint8_t OSK_CMD_EFUSE_READ = 0x96;
constexpr std::uint8_t OSK_CMD_MAX_BUFFER = 0xCA;
constexpr std::uint8_t OSK_CMD_HWDMA_STATE = 0xCB;

// Command bytes of OSK_OP_WRITE.
constexpr std::uint8_t OSK_CMD_FWU_START_ROM = 0x01;
constexpr std::uint8_t OSK_CMD_SET_WRITE_ADDRESS = 0x10;
constexpr std::uint8_t OSK_CMD_WRITE_DATA = 0x11;
constexpr std::uint8_t OSK_CMD_EFUSE_PROGRAM = 0x17;
constexpr std::uint8_t OSK_CMD_WRITE_REGISTER = 0x23;
constexpr std::uint8_t OSK_CMD_OPAL_OUT = 0x27;
constexpr std::uint8_t OSK_CMD_RESTART = 0x30;
constexpr std::uint8_t OSK_CMD_SET_HWDMA = 0x4B;

// Fixed parameters and lengths.
constexpr std::uint32_t OSK_FWU_START_ROM_PARAM = 0x2379;
constexpr std::uint32_t OSK_MAX_BUFFER_PARAM = 2;
constexpr std::uint32_t OSK_FW_VERSION_LENGTH = 20;
constexpr std::uint32_t OSK_DEBUG_VARS_LENGTH = 116;
constexpr std::uint32_t OSK_FLASH_ID_LENGTH = 4;

// Every vendor command waits this long.
constexpr std::uint32_t OSK_TIMEOUT_S = 10;

// Boot mode values (boot state command and boot targets).
enum BootMode : std::uint8_t {
    BOOT_UNKNOWN = 0,
    BOOT_ROM = 1,
    BOOT_FLASH = 2,
    BOOT_GOLDEN = 3,
};

// Boot state byte as the firmware reports it.
constexpr std::uint8_t BOOT_STATE_FLASH = 1;
constexpr std::uint8_t BOOT_STATE_GOLDEN = 2;

// Miscellaneous register block: its base follows the INQUIRY product revision.
constexpr std::uint32_t MISC_REG_BASE_V1 = 0xB3500000; // revisions "1.00" and "2.00"
constexpr std::uint32_t MISC_REG_BASE_V2 = 0xB3700000; // every other revision
constexpr std::uint32_t REG_PKGTYPE = 0x10;
constexpr std::uint32_t REG_INTID = 0xC4;
constexpr std::uint32_t REG_HWID = 0xC8;
constexpr std::uint32_t REG_TRACK_ID = 0xD8;
constexpr std::uint32_t REG_RISC_DUMMY14 = 0xF8; // firmware control register

// Absolute register: USB 3 link state in bits 0..2.
constexpr std::uint32_t REG_USB3_LINK_STATE = 0xB300C70C;

// Firmware control register fields (field id = position of its lowest bit).
enum RiscDummy14Field : std::uint8_t {
    RD14_FORCE_USB2 = 0, // bit 0
    RD14_FIELD1 = 1,     // bits 1..2
    RD14_FIELD3 = 3,     // bits 3..5
    RD14_FORCE_DISK = 6, // bit 6
};

// Memory map.
constexpr std::uint32_t FLASH_BASE = 0x8C000000;              // flash offset 0, cached window
constexpr std::uint32_t FLASH_CACHED_WINDOW_BIT = 0x20000000; // 0x8C.. | bit 29 = 0xAC..
constexpr std::uint32_t FLASH_PAGE_SIZE = 4096;
constexpr std::uint32_t CONF_PAGE_ADDRESS = 0xAC004000; // signature half, then the PG half
constexpr std::uint32_t CONF_PAGE_SIZE = 4096;
constexpr std::uint32_t CONF_SIG_SIZE = 2048;
constexpr std::uint32_t CONF_PG_OFFSET = 2048;
constexpr std::uint32_t CONF_PG_SIZE = 2048;
constexpr std::uint32_t UNLOCK_READ_FLASH_MODE_LENGTH = 96; // at CONF_PAGE_ADDRESS
constexpr std::uint32_t UNLOCK_OTHER_MODE_ADDRESS = 0x8C013000;
constexpr std::uint32_t UNLOCK_OTHER_MODE_LENGTH = 24;
constexpr std::uint32_t FW_VERSION_IN_FLASH_LENGTH = 24; // record at bytes 4..23

// Maximum transfer buffer the firmware accepts, after clamping.
constexpr std::uint32_t MAX_BUFFER_MIN = 4096;
constexpr std::uint32_t MAX_BUFFER_MAX = 65536;

// Command byte with its sub-command (0 for all but the Opal and restart commands).
struct OskCommand {
    std::uint8_t cmd;
    std::uint8_t subcmd = 0;
    constexpr OskCommand(std::uint8_t c, std::uint8_t sub = 0) : cmd(c), subcmd(sub) {} // NOLINT
};

// Builds the vendor CDB for an operation code, command, address field and transfer length.
CdbBlock make_osk_cdb(std::uint8_t op, OskCommand command, std::uint32_t address,
                      std::uint32_t length);

// Data direction of an operation code: OSK_OP_READ is data in, anything else data out.
std::uint8_t osk_direction(std::uint8_t op);
