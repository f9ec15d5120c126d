/*
 * Checks two job data records: the PG record yields a CD-ROM image address only when its CDROM_CFG
 * item is marked present, and QFwUpdateData, once registered, survives a meta-type copy with its
 * settings, PG fields, flags and result log intact.
 */
#include "job_result_flags.h"
#include "qfwupdatedata.h"

#include <QMetaType>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(PGSettingsRecord, CdromImageAddressIsBytesOneToFourLittleEndian) {
    PGSettingsRecord pg;
    pg.cdrom_cfg = {0xAA, 0x00, 0x40, 0x12, 0x80, 0xBB, 0xCC};
    EXPECT_EQ(pg.cdrom_image_address(), std::nullopt); // no CDROM_CFG item in the file
    pg.cdrom_cfg_present = 1;
    // Bytes 1 to 4 are 0x00, 0x40, 0x12, 0x80, and read little-endian they give 0x80124000; byte 0
    // and bytes 5 onward play no part.
    EXPECT_EQ(pg.cdrom_image_address(), 0x80124000u);
}

TEST(QFwUpdateData, TravelsByValueThroughTheMetaTypeSystem) {
    QFwUpdateData::register_meta_type();
    QFwUpdateData::register_meta_type(); // repeated registration is harmless
    // The lookup by name checks that the type is registered under "QFwUpdateData", and the next
    // line checks that the name and the template give the same id.
    const int id = QMetaType::type("QFwUpdateData");
    ASSERT_NE(id, QMetaType::UnknownType);
    EXPECT_EQ(id, qMetaTypeId<QFwUpdateData>());

    QFwUpdateData job;
    job.settings = ToolSettingsRecord::defaults();
    job.settings.CfgSel = QStringLiteral("configure/KVL4410.cfg");
    job.pg.product = QStringLiteral("KVL4410");
    job.pg.serial = QStringLiteral("SN+0001+");
    job.pg.cdrom_cfg_present = 1;
    job.pg.cdrom_cfg[1] = 0x42;
    job.golden_ready = 1;
    job.result_flags = job_result::kFirmware | job_result::kPg;
    job.result_log.start(job.settings.MenuUpdate, QStringLiteral("1.2.3"));

    // A queued signal copies its arguments this way.
    std::unique_ptr<QFwUpdateData, void (*)(QFwUpdateData*)> copy(
        static_cast<QFwUpdateData*>(QMetaType::create(id, &job)),
        [](QFwUpdateData* p) { QMetaType::destroy(qMetaTypeId<QFwUpdateData>(), p); });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->settings, job.settings);
    EXPECT_EQ(copy->pg.product, "KVL4410");
    EXPECT_EQ(copy->pg.serial, "SN+0001+");
    // Only byte 1 was set, to 0x42, so getting 0x42 back means bytes 2 to 4 read zero in the copy
    // and the present flag came across too.
    EXPECT_EQ(copy->pg.cdrom_image_address(), 0x42u);
    EXPECT_EQ(copy->golden_ready, 1);
    EXPECT_EQ(copy->result_flags, job_result::kFirmware | job_result::kPg);
    EXPECT_EQ(copy->result_log.rows(), job.result_log.rows());
}

} // namespace
