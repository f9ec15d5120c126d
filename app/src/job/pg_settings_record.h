#pragma once
// PGSettingsRecord: the identity values of the PG settings panel as they were when a job
// started. The job reads the product and serial texts (for the result log; the PG step replaces
// the serial with the one it wrote) and the CD-ROM configuration of the configuration file.
// The panel keeps its parameter-page object for itself: it never crosses into a job.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

struct PGSettingsRecord {
    // Box texts, as shown (PID, VID and bcdDevice in hex, disk IPS in decimal).
    QString manufacturer;
    QString product;
    QString pid;
    QString vid;
    QString scsi_vendor;
    QString scsi_product;
    QString bcd_device;
    QString disk_ips;
    QString serial;

    // The CDROM_CFG item of the last loaded configuration file.
    static constexpr std::size_t kCdromCfgSize = 15;
    std::uint8_t cdrom_cfg_present = 0; // 1 when the file has a CDROM_CFG item
    std::array<std::uint8_t, kCdromCfgSize> cdrom_cfg{};

    // Bytes 1 to 4 of the CDROM_CFG payload: the CD-ROM image's flash address, little-endian.
    static constexpr std::size_t kCdromImageAddressOffset = 1;

    // The flash address of the CD-ROM image; nullopt when the file has no CDROM_CFG item.
    std::optional<std::uint32_t> cdrom_image_address() const;
};
