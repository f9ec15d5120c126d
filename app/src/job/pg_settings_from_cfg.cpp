/*
 * Reads a configuration file with GeneralParser and copies its manufacturer, product, serial and
 * SCSI texts and its CDROM_CFG bytes into a PG record. The work is done on a copy that replaces
 * *record only after the file has been read, so a failed read leaves the record as it was.
 */
#include "pg_settings_from_cfg.h"

#include "generalparser.h"

#include <algorithm>
#include <string>
#include <vector>

bool pg_settings_from_cfg(const QString& cfgPath, PGSettingsRecord* record) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfgPath.toUtf8().toStdString()))
        return false;
    // Fields not read from the file (pid, vid, bcd_device, disk_ips) keep the values the caller
    // put in the record.
    PGSettingsRecord filled = *record;
    const auto text = [&parser](const char* key) {
        std::string value;
        // The extraction result is ignored, so a key the parser does not fill gives the text of
        // the still-empty string.
        parser.Extract_KeyValue(key, value);
        return QString::fromStdString(value);
    };
    filled.manufacturer = text("MANUFACTURE");
    filled.product = text("PRODUCT");
    filled.serial = text("SERIAL");
    filled.scsi_vendor = text("SCSI_VENDOR");
    filled.scsi_product = text("SCSI_PRODUCT");
    std::vector<std::uint8_t> cdrom;
    filled.cdrom_cfg_present = parser.Extract_KeyValue("CDROM_CFG", cdrom) ? 1 : 0;
    // The array is zeroed first, so a payload shorter than 15 bytes is padded with zeros and a
    // longer one is cut to its first 15 bytes. Without the item, all 15 bytes are zero.
    filled.cdrom_cfg.fill(0);
    std::copy_n(cdrom.begin(), std::min(cdrom.size(), filled.cdrom_cfg.size()),
                filled.cdrom_cfg.begin());
    *record = filled;
    return true;
}
