// Every step's handle is opened by the record's name, and a name can come to belong to another
// bridge (a restart frees it, another chip takes it). Each step proves on its own handle that
// the identified chip answers there before it writes anything.

#include "job_run.h"

#include "arrival_match.h"
#include "enum_usb_common.h"
#include "osk_cmd.h"
#include "platform/device_notifier.h"
#include "sim/bridge.h"
#include "sptiperiph.h"

namespace job_test {
namespace {

// Each case plugs in two running bridges and rewrites the enumeration so that the identified
// chip's record carries the other bridge's name.
class ProvenHandleTest : public JobRunTest {
protected:
    // The identified bridge's record, its name now that of `other`.
    void point_record_at(const sim::Bridge& identified, const sim::Bridge& other) {
        // Both paths come from each bridge's disk number, so the rewritten record carries a name
        // the enumeration really gives the other bridge.
        const std::string identifiedPath = disk(bus->disk_number(identified));
        const std::string otherPath = disk(bus->disk_number(other));
        // Copies the identified bridge's record, gives the copy the other bridge's path and makes
        // it the only device, so every step opens the other bridge while it expects the identified
        // chip's track id and IC UUID.
        after_enumeration = [identifiedPath, otherPath](Dlist::list& devices) {
            Dlist::DEVICE_INF* record = devices.find(Dlist::UDK_PATH, identifiedPath);
            ASSERT_NE(record, nullptr);
            Dlist::DEVICE_INF pointed(*record);
            pointed.setUserData(Dlist::UDK_PATH, otherPath);
            // Clearing the list drops the other bridge's own record, so the job can reach that
            // bridge only through the misnamed record.
            devices.clear();
            devices.push_back(pointed);
        };
    }

    // Reads the 16 user UUID bytes one address at a time, which lets a whole-range comparison show
    // whether any byte was written.
    static std::vector<std::uint8_t> efuse_user_uuid(const sim::Bridge& chip) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t a = EFUSE_USER_UUID_ADDRESS; a < EFUSE_USER_UUID_ADDRESS + 16; ++a)
            bytes.push_back(chip.efuse(a));
        return bytes;
    }
};

TEST_F(ProvenHandleTest, AChipStepThroughANameAnotherBridgeTookWritesNothingThere) {
    imagegen::LedImageSpec ledSpec;
    const QString led = dir.filePath("led.bin");
    ASSERT_TRUE(imagegen::write_image_file(led.toStdString(), imagegen::build_led_image(ledSpec)));
    const struct {
        const char* what;
        std::uint32_t steps;
        std::uint32_t pg;
    } cases[] = {
        {"firmware", menu_update::kStepFirmware, 0},
        {"golden firmware", menu_update::kStepFirmware | menu_update::kGoldenBinary, 0},
        {"LED", menu_update::kStepLed, 0},
        {"PG", menu_update::kStepPg, menu_pg::kIncrementSerial},
        {"PG and eFuse UUID", menu_update::kStepPg, menu_pg::kWriteUuid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto identified = add_running_bridge();
        auto other = add_running_bridge();
        point_record_at(*identified, *other);
        data.settings.MenuUpdate = menu_update::kParallel | c.steps;
        data.settings.MenuPG = c.pg;
        data.settings.LedSel = led;
        // Before the run the test snapshots the other bridge's whole 1 MiB flash, its UUID bytes
        // and the configured serial, and each must be unchanged afterwards.
        const std::vector<std::uint8_t> flash = other->read_flash(0, 1u << 20);
        const std::vector<std::uint8_t> uuid = efuse_user_uuid(*other);
        const std::string serial = cfg_serial();
        outcome.clear();
        run_job();

        ASSERT_TRUE(finished);
        // The outcome is looked up by the other bridge's path, because that is the name the record
        // now carries.
        const DeviceOutcome& o = outcome[path_of(*other)];
        EXPECT_FALSE(o.pass);
        EXPECT_TRUE(o.reason.contains("Device changed: ")) << o.reason.toStdString();
        // The reason has to name the identified chip's track id and IC UUID as eight-digit hex,
        // the values the step expected but did not find on the handle.
        EXPECT_TRUE(o.reason.contains(QString::asprintf(
            "not 0x%08x and 0x%08x", identified->track_id(), identified->ic_uuid())))
            << o.reason.toStdString();
        EXPECT_TRUE(other->read_flash(0, 1u << 20) == flash) << "the other bridge's flash changed";
        EXPECT_EQ(efuse_user_uuid(*other), uuid);
        // This matters for the serial-increment case, where a counter advanced before the device
        // was proven would show up here.
        EXPECT_EQ(cfg_serial(), serial) << "a serial was taken for a device that was not proven";
        // Both bridges are unplugged and the bus is allowed to settle, so the next case starts
        // from an empty bus.
        bus->unplug(*identified);
        bus->unplug(*other);
        bus->wait_idle();
    }
}

// Builds a record as an arrival notice would carry it: a path made from the drive type and number
// 3, the given track id, an IC UUID of 0x11110000 plus the track (0x11110007 for track 7), and a
// notify type that defaults to 1.
Dlist::DEVICE_INF arrival(int type, std::uint32_t track, std::uint32_t notify = 1) {
    Dlist::DEVICE_INF record;
    record.setUserData(Dlist::UDK_PATH, drive_path_text(type, 3));
    record.setUserData(Dlist::UDK_TRACK_ID, track);
    record.setUserData(Dlist::UDK_IC_UUID, std::uint32_t{0x11110000} + track);
    record.setUserData(Dlist::UDK_NOTIFY_TYPE, notify);
    return record;
}

// The bridge's CD-ROM arriving after a restart leaves a disk record's name as it was, and that
// name may be another bridge's by then: only its disk ends the wait.
TEST(ArrivalMatch, OnlyTheChipsOwnKindOfDriveEndsTheWait) {
    // By the table, a disk record is matched only by a disk arrival with the same track, while a
    // CD-ROM record is matched by either kind of drive with the same track.
    const struct {
        int recordType;
        int arrivalType;
        std::uint32_t arrivalTrack;
        bool ends;
    } cases[] = {
        {kDriveTypeDisk, kDriveTypeDisk, 7, true},  {kDriveTypeDisk, kDriveTypeCdRom, 7, false},
        {kDriveTypeDisk, kDriveTypeDisk, 8, false}, {kDriveTypeCdRom, kDriveTypeCdRom, 7, true},
        {kDriveTypeCdRom, kDriveTypeDisk, 7, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrival_match::same_device(arrival(c.arrivalType, c.arrivalTrack),
                                             arrival(c.recordType, 7)),
                  c.ends)
            << c.recordType << " " << c.arrivalType << " " << c.arrivalTrack;
    }
    // same_device_volume also needs the arrival to be a volume notice: the same disk with the
    // default notify type of 1 does not match.
    const Dlist::DEVICE_INF disk = arrival(kDriveTypeDisk, 7);
    EXPECT_TRUE(arrival_match::same_device_volume(
        arrival(kDriveTypeDisk, 7, platform::kNotifyVolume), disk));
    EXPECT_FALSE(arrival_match::same_device_volume(arrival(kDriveTypeDisk, 7), disk));
}

} // namespace
} // namespace job_test
