#include "job_input_check.h"

#include "flash_map.h"
#include "flash_product_table.h"
#include "library_text.h"
#include "osk_cmd.h"
#include "pg_config_check.h"
#include "sptiupdate.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>

namespace {

constexpr int kExfatLabelMax = 11;
// A flash ID read is one round trip, and the window waits for the reads when F6 is pressed: a
// station of 64 reads them all at once. The bound only keeps a larger one from starting a
// thread for every device.
constexpr std::size_t kMaxParallelReads = 64;
constexpr int kNtfsLabelMax = 32;

QString check_image(const QString& path, BinForm form, const char* what,
                    const std::vector<std::uint32_t>& flashSizes,
                    const std::vector<std::string>& keepClear = {}) {
    SptiUpdate update;
    std::vector<std::uint32_t> sizes = flashSizes;
    if (sizes.empty())
        sizes.push_back(flash_map::kUnknownFlashSize);
    for (std::uint32_t size : sizes) {
        std::string reason;
        if (update.check_image_regions(utf8(path), form, size, &reason, keepClear) != 0)
            return QStringLiteral("%1 \"%2\": %3")
                .arg(QString::fromLatin1(what), path, QString::fromStdString(reason));
    }
    return {};
}

// The firmware images the job writes, which its LED image must not overwrite.
std::vector<std::string> job_firmware_images(const ToolSettingsRecord& s) {
    std::vector<std::string> images;
    if (!(s.MenuUpdate & menu_update::kStepFirmware))
        return images;
    images.push_back(utf8(s.FwFlashBinSel));
    if ((s.MenuUpdate & menu_update::kGoldenBinary) && !s.FwGoldenBinSel.isEmpty())
        images.push_back(utf8(s.FwGoldenBinSel));
    return images;
}

} // namespace

std::uint32_t read_device_flash_size(Dlist::DEVICE_INF& device) {
    std::uint32_t cached = 0;
    if (device.userData(Dlist::UDK_FLASH_ID, cached) && cached != 0)
        return cached;
    Dlist::OpenedDevice opened(device);
    std::int32_t kb = 0;
    if (opened.is_open() && read_flash_size_kb(device, &kb) == 0 && kb > 0)
        return static_cast<std::uint32_t>(kb) * 1024u;
    return flash_map::kUnknownFlashSize;
}

std::int32_t read_flash_size_kb(Dlist::DEVICE_INF& device, std::int32_t* kb) {
    std::array<std::uint8_t, OSK_FLASH_ID_LENGTH> id{};
    SptiUpdate update;
    const std::int32_t rc = update.read_flash_id(device, id.data());
    *kb = rc == 0 ? Flash::FLASH_PRODUCT_TABLE().get_flash_size_kB(id.data(), id.size()) : 0;
    return rc;
}

std::uint32_t device_flash_size(Dlist::DEVICE_INF& device) {
    const std::uint32_t bytes = read_device_flash_size(device);
    device.setUserData(Dlist::UDK_FLASH_ID, bytes);
    return bytes;
}

std::vector<std::uint32_t> job_flash_sizes(const ToolSettingsRecord& settings,
                                           const Dlist::DLIST_SEL& devices) {
    if (!(settings.MenuUpdate & (menu_update::kStepFirmware | menu_update::kStepLed)))
        return {};
    std::vector<std::uint32_t> sizes(devices.size(), flash_map::kUnknownFlashSize);
    std::atomic<std::size_t> next{0};
    const auto read_next = [&] {
        for (std::size_t i = next++; i < devices.size(); i = next++)
            sizes[i] = device_flash_size(*devices[i]);
    };
    {
        // Each future waits for its reader when it goes, on every way out.
        std::vector<std::future<void>> readers;
        const std::size_t count = std::min(devices.size(), kMaxParallelReads);
        for (std::size_t r = 1; r < count; ++r)
            readers.push_back(std::async(std::launch::async, read_next));
        read_next();
        for (std::future<void>& reader : readers)
            reader.get();
    }
    return sizes;
}

QString check_disk_format_settings(const QString& partition, const QString& fileSystem,
                                   const QString& label) {
    const QStringList partitions{QStringLiteral("GPT"), QStringLiteral("MBR")};
    const QStringList fileSystems{QStringLiteral("NTFS"), QStringLiteral("exFAT")};
    if (!partitions.contains(partition))
        return QStringLiteral("partition style \"%1\" is not one of %2")
            .arg(partition, partitions.join(QStringLiteral(", ")));
    if (!fileSystems.contains(fileSystem))
        return QStringLiteral("file system \"%1\" is not one of %2")
            .arg(fileSystem, fileSystems.join(QStringLiteral(", ")));
    const int max = fileSystem == QStringLiteral("exFAT") ? kExfatLabelMax : kNtfsLabelMax;
    if (label.size() > max)
        return QStringLiteral("volume label \"%1\" has %2 characters; %3 holds at most %4")
            .arg(label)
            .arg(label.size())
            .arg(fileSystem)
            .arg(max);
    return {};
}

QString check_job_inputs(const ToolSettingsRecord& s,
                         const std::vector<std::uint32_t>& flashSizes) {
    const std::uint32_t steps = s.MenuUpdate;
    if (steps & menu_update::kStepFirmware) {
        // Without a golden image selected the job goes on without writing one.
        const bool writesGolden =
            (steps & menu_update::kGoldenBinary) && !s.FwGoldenBinSel.isEmpty();
        if (writesGolden) {
            const QString golden = check_image(s.FwGoldenBinSel, BinForm::Firmware,
                                               "golden firmware image", flashSizes);
            if (!golden.isEmpty())
                return golden;
        }
        // The golden image is the chip's recovery: the normal image must leave it whole, the
        // one this job writes and the one a chip keeps from an earlier job, which the selection
        // names when it is an image at all. The write also checks against the golden image a
        // chip boots.
        std::vector<std::string> golden;
        if (writesGolden || (!s.FwGoldenBinSel.isEmpty() &&
                             SptiUpdate().get_bin_flash_end(utf8(s.FwGoldenBinSel)) >= 0))
            golden.push_back(utf8(s.FwGoldenBinSel));
        const QString normal =
            check_image(s.FwFlashBinSel, BinForm::Firmware, "firmware image", flashSizes, golden);
        if (!normal.isEmpty())
            return normal;
    }
    if (steps & menu_update::kStepLed) {
        const QString led =
            check_image(s.LedSel, BinForm::Led, "LED image", flashSizes, job_firmware_images(s));
        if (!led.isEmpty())
            return led;
    }
    // The PG step builds its page for the normal image's firmware, and switching the chip back
    // to flash writes that image's boot signature: an image the fw step would refuse must not
    // reach the signature area by way of the PG step.
    if ((steps & menu_update::kStepPg) && !(steps & menu_update::kStepFirmware)) {
        if (s.FwFlashBinSel.isEmpty())
            return QStringLiteral("the PG step needs the normal firmware image the chip runs; "
                                  "none is selected");
        const QString normal =
            check_image(s.FwFlashBinSel, BinForm::Firmware, "firmware image", flashSizes);
        if (!normal.isEmpty())
            return normal;
        if (SptiUpdate().fw_checkCRC32(utf8(s.FwFlashBinSel)) != 0)
            return QStringLiteral("firmware image \"%1\" fails its CRC check").arg(s.FwFlashBinSel);
    }
    if (steps & menu_update::kStepPg) {
        PgConfigRequirements needs;
        needs.need_serial = true;
        needs.increment_serial = (s.MenuPG & menu_pg::kIncrementSerial) != 0;
        // The page is built for the normal image's firmware, as the PG step does.
        SptiUpdate update;
        const std::string normal = utf8(s.FwFlashBinSel);
        if (!is_regular_image_file(normal) ||
            update.get_fw_ver_from_bin(normal, &needs.fw_major, &needs.fw_minor, &needs.fw_third) !=
                0)
            needs.fw_major = needs.fw_minor = needs.fw_third = 0;
        const std::string reason = check_pg_config(utf8(s.CfgSel), needs);
        if (!reason.empty())
            return QString::fromStdString(reason);
    }
    if (steps & menu_update::kStepDiskFormat) {
        const QString reason =
            check_disk_format_settings(s.DiskPartition, s.DiskFormat, s.DiskVolLabel);
        if (!reason.isEmpty())
            return reason;
    }
    return {};
}
