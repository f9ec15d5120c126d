/*
 * Gathers what is shown for one device. Quiry_Flash_Info reads the firmware, names, chip, link
 * speed and configuration page through a chain of device commands. Quiry_Volume_Info fills in the
 * drive letter, label, file system and partition style from the platform's volume service.
 * Quiry_Device keeps the device opened across both, and run emits the result together with the
 * device's tree index.
 */
#include "qquiry_device.h"

#include "enum_usb_common.h"
#include "fw_version.h"
#include "ic.h"
#include "lib_log.h"
#include "osk_cmd.h"
#include "sptiperiph.h"
#include "sptiupdate.h"
#include "sptiusb.h"
#include "sptiusb_p.h"

#include "platform/services.h"
#include "platform/volume_service.h"

#include <QString>

#include <cstdio>
#include <vector>

namespace {

// A chip whose UUID was burnt shows it; a blank eFuse or a failed read leaves "n/a".
void read_user_uuid(Dlist::DEVICE_INF& device, FLASH_INF* inf) {
    std::string text;
    if (SptiPeriph().efuse_read_user_uuid(device, &text) == 0 && !text.empty())
        inf->uuid = text;
}

constexpr const char* kNotAvailable = "n/a";

// A failure message with the result code put in where the message asks for it.
std::string failure_text(const char* format, std::int32_t rc) {
    // snprintf cuts the message at 127 characters and always terminates it.
    char text[128];
    std::snprintf(text, sizeof text, format, rc);
    return text;
}

// QString decodes the text as UTF-8 and returns it as a wide string.
std::wstring wide(const std::string& text) {
    return QString::fromStdString(text).toStdWString();
}

} // namespace

qQuiry_device::qQuiry_device() {
    FLASH_INF::register_meta_type();
    Dlist::register_meta_types();
    LIB_LOG(LOG_INFO, "%s", "");
}

qQuiry_device::~qQuiry_device() {
    LIB_LOG(LOG_INFO, "%s", "");
}

std::int32_t qQuiry_device::Quiry_Flash_Info(FLASH_INF& inf) {
    if (!device_) {
        inf.Reset_FlashInf();
        return -1;
    }
    return Quiry_Flash_Info(*device_, inf);
}

std::int32_t qQuiry_device::Quiry_Flash_Info(Dlist::DEVICE_INF& device, FLASH_INF& inf) {
    // The reset comes first, so any field left unread after a failing step keeps its reset value.
    inf.Reset_FlashInf();
    if (device.is_invalid())
        return -1;

    SptiUsb usb;
    SptiUsb_p usb_p;
    SptiUpdate update;
    const char* failure = nullptr;
    std::int32_t rc = 0;

    FwVersionRecord version;
    bool force_usb2 = false;
    std::vector<std::uint8_t> page(CONF_PG_SIZE);
    IC ic;
    // Each step runs only if every step before it succeeded; the first failure stops the chain
    // with its result code and message. The version read here is also needed by the decode step.
    if ((rc = usb_p.get_fw_ver(device, &version, false)) != 0) {
        failure = "Get dev fwver failed &d";
    } else if ((rc = usb.get_device_str(device, &inf.device_name)) != 0) {
        failure = "Get device name failed. %d";
    } else if ((rc = usb.get_fwver_str(device, &inf.fw_version, &inf.fw_build_date)) != 0) {
        failure = "Get fw version failed.";
    } else if (usb_p.get_IC_p(device, ic) != 0) {
        // The identification has no result code of its own.
        rc = 0;
        failure = "Check IC model failed";
    } else {
        inf.ic_model = ic.get_name();
        inf.ic_package_type = ic.get_type();
        if ((rc = usb.get_lnkspeed_str(device, &inf.usb_link_speed)) != 0) {
            failure = "Get USB link speed failed. %d";
        } else if ((rc = update.read_risc_dummy14(device, &force_usb2)) != 0) {
            failure = "Check disconnect force usb2 failed. %d";
        } else {
            inf.force_usb2 = force_usb2 ? "true" : "false";
            // Its result is not checked, so the chain goes on whatever it returns.
            usb.get_bootmode_str(device, &inf.boot_mode);
            if ((rc = update.read_pg(device, page.data(), CONF_PG_SIZE)) != 0)
                failure = "Read conf page failed. %d";
            else if ((rc = inf.Decode_Buf_FlashInf(page.data(), CONF_PG_SIZE, version.major,
                                                   version.minor, version.third)) != 0)
                failure = "Decode flash buffer failed. %d";
            else
                read_user_uuid(device, &inf);
        }
    }
    // The message is logged with rc put in, and the caller gets the rc that the failing step set.
    if (failure) {
        LIB_LOG(LOG_CRITICAL, "%s", failure_text(failure, rc).c_str());
        return rc;
    }
    return 0;
}

void qQuiry_device::Quiry_Volume_Info(const std::string& path, FLASH_INF& inf) {
    // Every field starts as n/a and is replaced only when a volume is found.
    inf.drive_letter = kNotAvailable;
    inf.partition_style = wide(kNotAvailable);
    inf.file_system = wide(kNotAvailable);
    inf.volume_label = wide(kNotAvailable);
    const DrivePath drive = parse_drive_path(path);
    if (drive.type != kDriveTypeDisk && drive.type != kDriveTypeCdRom)
        return;
    const std::vector<platform::VolumeInfo> volumes =
        platform::volumes().volumes(drive.type, drive.number);
    // Only the first volume is used, and only if it has a drive letter; a partition style is
    // filled in only when the service reports one.
    if (volumes.empty() || volumes.front().drive_letter.empty())
        return;
    const platform::VolumeInfo& volume = volumes.front();
    inf.drive_letter = volume.drive_letter;
    inf.volume_label = wide(volume.label);
    inf.file_system = wide(volume.file_system);
    if (!volume.partition_style.empty())
        inf.partition_style = wide(volume.partition_style);
}

FLASH_INF qQuiry_device::Quiry_Device(Dlist::DEVICE_INF& device) {
    FLASH_INF inf;
    // The device stays opened while both queries run.
    Dlist::OpenedDevice opened(device);
    Quiry_Flash_Info(device, inf);
    Quiry_Volume_Info(device.string_data(Dlist::UDK_PATH), inf);
    return inf;
}

void qQuiry_device::run() {
    FLASH_INF inf;
    // index stays a default QModelIndex when no device is set.
    QModelIndex index;
    if (device_) {
        inf = Quiry_Device(*device_);
        device_->userData(Dlist::UDK_USB_TREE_INDEX, index);
    } else {
        inf.Reset_FlashInf();
    }
    emit Send_FlashInfo(index, inf);
}
