/*
 * Holds the ini name of each key number, and builds the defaults record that a reset writes. Key
 * numbers 6 to 16 are mapped to their string members, so the loaders, the writer and equality can
 * treat all of them in one loop. Equality compares every member, DeviceSel included.
 */
#include "tool_settings_record.h"

// The order must follow ToolSettingsKey: the name at index k is written and read for key number k.
const std::array<const char*, kToolSettingsKeyCount> kToolSettingsKeyNames = {
    "TsVerion",   "MenuUpdate", "MenuPG",        "MenuView",       "MenuDump",     "MenuOthers",
    "DeviceSel",  "CfgSel",     "FwFlashBinSel", "FwGoldenBinSel", "IsoSel",       "ImgSel",
    "PreloadSel", "LedSel",     "DiskPartition", "DiskFormat",     "DiskVolLabel",
};

ToolSettingsRecord ToolSettingsRecord::defaults() {
    ToolSettingsRecord r;
    r.MenuUpdate = menu_update::kParallel | menu_update::kGoldenBinary |
                   menu_update::kStepFirmware | menu_update::kStepPg; // 0x503
    r.MenuPG = menu_pg::kIncrementSerial | menu_pg::kForceDisconnect; // 0x40100
    r.MenuView = menu_view::kShowCfg | menu_view::kShowFwFlash | menu_view::kShowFwGolden; // 0xE
    r.MenuDump = 0;
    r.MenuOthers = 0;
    r.TsVerion = kCurrentVersion;
    r.DiskPartition = QStringLiteral("GPT");
    r.DiskFormat = QStringLiteral("exFAT");
    r.DiskVolLabel = QStringLiteral("My USB");
    return r;
}

// Key numbers 0 to 5, and any number out of range, give nullptr. Callers loop only over 6 or 7 to
// 16, so they never dereference it.
const QString* ToolSettingsRecord::text_member(int key) const {
    switch (key) {
    case TSK_DEVICE_SEL:
        return &DeviceSel;
    case TSK_CFG_SEL:
        return &CfgSel;
    case TSK_FW_FLASH_BIN_SEL:
        return &FwFlashBinSel;
    case TSK_FW_GOLDEN_BIN_SEL:
        return &FwGoldenBinSel;
    case TSK_ISO_SEL:
        return &IsoSel;
    case TSK_IMG_SEL:
        return &ImgSel;
    case TSK_PRELOAD_SEL:
        return &PreloadSel;
    case TSK_LED_SEL:
        return &LedSel;
    case TSK_DISK_PARTITION:
        return &DiskPartition;
    case TSK_DISK_FORMAT:
        return &DiskFormat;
    case TSK_DISK_VOL_LABEL:
        return &DiskVolLabel;
    default:
        return nullptr;
    }
}

QString* ToolSettingsRecord::text_member(int key) {
    // The non-const form casts away the const of the const form, so the one switch serves both.
    return const_cast<QString*>(static_cast<const ToolSettingsRecord*>(this)->text_member(key));
}

bool ToolSettingsRecord::operator==(const ToolSettingsRecord& o) const {
    if (MenuUpdate != o.MenuUpdate || MenuPG != o.MenuPG || MenuView != o.MenuView ||
        MenuDump != o.MenuDump || MenuOthers != o.MenuOthers || TsVerion != o.TsVerion)
        return false;
    // Starting at TSK_DEVICE_SEL makes DeviceSel count for equality, even though it is neither
    // loaded nor saved.
    for (int key = TSK_DEVICE_SEL; key < kToolSettingsKeyCount; ++key)
        if (*text_member(key) != *o.text_member(key))
            return false;
    return true;
}
