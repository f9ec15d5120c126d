#pragma once
// ToolSettingsRecord: every persisted choice of the operator interface. The five menu bit words
// say which steps run, in which mode, and which menus and selector rows are shown; the strings
// are the file selections (paths relative to the working directory) and the disk format
// settings. The tool settings file stores it; the job record carries a copy of it.

#include <QString>

#include <array>
#include <cstdint>

// Bits of MenuUpdate. A bit not named here is carried along unchanged and has no effect.
namespace menu_update {
constexpr std::uint32_t kParallel = 0x1;     // clear: one worker for all devices, in turn
constexpr std::uint32_t kGoldenBinary = 0x2; // clear: normal binary mode
constexpr std::uint32_t kHideModeGroups = 0x4;
constexpr std::uint32_t kStepFirmware = 0x100;
constexpr std::uint32_t kStepLed = 0x200;
constexpr std::uint32_t kStepPg = 0x400;
constexpr std::uint32_t kStepBurnCdrom = 0x800;
constexpr std::uint32_t kStepDiskFormat = 0x1000;
constexpr std::uint32_t kStepWriteMbr = 0x2000;
constexpr std::uint32_t kStepPreloadFiles = 0x4000;
} // namespace menu_update

// Bits of MenuPG.
namespace menu_pg {
constexpr std::uint32_t kIncrementSerial = 0x100;
constexpr std::uint32_t kSerialFromBarcode = 0x200;
constexpr std::uint32_t kWriteUuid = 0x10000;
constexpr std::uint32_t kDisconnectForceUsb2 = 0x20000;
constexpr std::uint32_t kForceDisconnect = 0x40000;
} // namespace menu_pg

// Bits of MenuView: bit 0 hides the View menu, the others show a file selector row.
namespace menu_view {
constexpr std::uint32_t kHideViewMenu = 0x1;
constexpr std::uint32_t kShowCfg = 0x2;
constexpr std::uint32_t kShowFwFlash = 0x4;
constexpr std::uint32_t kShowFwGolden = 0x8;
constexpr std::uint32_t kShowLedBin = 0x10;
constexpr std::uint32_t kShowIso = 0x20;
constexpr std::uint32_t kShowImg = 0x40;
constexpr std::uint32_t kShowPreload = 0x80;
} // namespace menu_view

// Bits of MenuDump.
namespace menu_dump {
constexpr std::uint32_t kHideDumpMenu = 0x1;
} // namespace menu_dump

// Bits of MenuOthers.
namespace menu_others {
constexpr std::uint32_t kHideOthersMenu = 0x1;
constexpr std::uint32_t kGenerateCsv = 0x2;
} // namespace menu_others

// Key numbers of the settings file, in the order of the record's members.
enum ToolSettingsKey : int {
    TSK_VERSION = 0,
    TSK_MENU_UPDATE = 1,
    TSK_MENU_PG = 2,
    TSK_MENU_VIEW = 3,
    TSK_MENU_DUMP = 4,
    TSK_MENU_OTHERS = 5,
    TSK_DEVICE_SEL = 6, // a member that is never read or written
    TSK_CFG_SEL = 7,
    TSK_FW_FLASH_BIN_SEL = 8,
    TSK_FW_GOLDEN_BIN_SEL = 9,
    TSK_ISO_SEL = 10,
    TSK_IMG_SEL = 11,
    TSK_PRELOAD_SEL = 12,
    TSK_LED_SEL = 13,
    TSK_DISK_PARTITION = 14,
    TSK_DISK_FORMAT = 15,
    TSK_DISK_VOL_LABEL = 16,
};
constexpr int kToolSettingsKeyCount = 17;

// The ini key of each key number ("TsVerion" is spelled so in every file in the field).
extern const std::array<const char*, kToolSettingsKeyCount> kToolSettingsKeyNames;

struct ToolSettingsRecord {
    std::uint32_t MenuUpdate = 0;
    std::uint32_t MenuPG = 0;
    std::uint32_t MenuView = 0;
    std::uint32_t MenuDump = 0;
    std::uint32_t MenuOthers = 0;
    std::int32_t TsVerion = 0;
    QString DeviceSel;
    QString CfgSel;
    QString FwFlashBinSel;
    QString FwGoldenBinSel;
    QString IsoSel;
    QString ImgSel;
    QString PreloadSel;
    QString LedSel;
    QString DiskPartition;
    QString DiskFormat;
    QString DiskVolLabel;

    // The oldest layout that is read as it stands; older files are replaced by the defaults.
    static constexpr std::int32_t kCurrentVersion = 2;

    // The record written into a new settings file: parallel, golden binary, firmware and PG
    // steps; increment serial and force disconnect; the configuration and both firmware
    // selectors shown; all menus shown; GPT, exFAT, "My USB".
    static ToolSettingsRecord defaults();

    // The string member of key numbers 6 to 16; nullptr for the numeric keys 0 to 5.
    QString* text_member(int key);
    const QString* text_member(int key) const;

    bool operator==(const ToolSettingsRecord& other) const;
    bool operator!=(const ToolSettingsRecord& other) const { return !(*this == other); }
};
