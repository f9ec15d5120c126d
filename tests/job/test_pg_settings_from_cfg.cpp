/*
 * Checks that pg_settings_from_cfg fills a PGSettingsRecord from the quoted MANUFACTURE, PRODUCT,
 * SERIAL, SCSI_VENDOR and SCSI_PRODUCT values of a configuration file, with cdrom_cfg_present left
 * at 0 when the file has no CD-ROM entry. It also checks that a file it cannot read makes it
 * return false and leaves the record unchanged.
 */
#include "pg_settings_from_cfg.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(PgSettingsFromCfg, ReadsTheIdentityTextsByTheirConfigurationKeys) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("KVL4410B.ini");
    // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
    // before the parser opens the file.
    std::ofstream(path.toStdString()) << "MANUFACTURE = \"Oskavel\"\n"
                                         "PRODUCT = \"Enclosure\"\n"
                                         "SERIAL = \"4410BCG000004\"\n"
                                         "SCSI_VENDOR = \"OSKAVEL\"\n"
                                         "SCSI_PRODUCT = \"KVL4410\"\n";
    PGSettingsRecord record;
    ASSERT_TRUE(pg_settings_from_cfg(path, &record));
    EXPECT_EQ(record.manufacturer, "Oskavel");
    EXPECT_EQ(record.product, "Enclosure");
    EXPECT_EQ(record.serial, "4410BCG000004");
    EXPECT_EQ(record.scsi_vendor, "OSKAVEL");
    EXPECT_EQ(record.scsi_product, "KVL4410");
    EXPECT_EQ(record.cdrom_cfg_present, 0);
}

TEST(PgSettingsFromCfg, AnUnreadableFileLeavesTheRecordAsItWas) {
    PGSettingsRecord record;
    record.product = "kept";
    // The folder in this path does not exist, so the file cannot be read at all.
    EXPECT_FALSE(pg_settings_from_cfg("/nonexistent/KVL4410B.ini", &record));
    EXPECT_EQ(record.product, "kept");
}

} // namespace
