// Both firmware image layouts through whole jobs on virtual bridges: images that leave the
// configuration page to the boot switch (the generator's), and images that write their own
// signature into it (assembled from the header's field table). Every step runs on both, in
// normal and in golden mode, and the chip's parameter page survives the image's own.

#include "job_run.h"

#include "ic.h"
#include "osk_cmd.h"
#include "signed_page_images.h"
#include "sim/opal_drive.h"
#include "sim/opal_drive_state.h"

#include <QDir>
#include <QFile>

namespace job_test {
namespace {

using sim::BootMode;

// Runs whole jobs on virtual bridges for each firmware image layout, in normal and golden mode,
// and checks what lands in the chip's flash. write_images builds or picks the image files for one
// layout and records where the golden code ends and where the LED image goes. Each test sets the
// job's steps and file selections in data.settings, calls run_job, and compares flash read back
// from the chip with the files, or with a parameter page planted by add_chip_with_page. Every loop
// iteration uses a fresh chip, clears outcome first, and unplugs the chip and waits for the bus to
// go idle before the next case.
constexpr std::uint32_t kPageOffset =
    (CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE + CONF_PG_OFFSET;
// Start of the configuration page in flash, where the signature sits; FWSIG_SIZE bytes from here
// are compared with the start of the normal image file.
constexpr std::uint32_t kSignatureOffset =
    (CONF_PAGE_ADDRESS & ~FLASH_CACHED_WINDOW_BIT) - FLASH_BASE;

enum class Layout { CodeOnly, SignedPage };

// Paths of the three image files one layout's job writes, plus where the golden and LED code end
// up in flash.
struct LayoutImages {
    QString normal;
    QString golden;
    QString led;
    std::uint32_t golden_code_end = 0; // flash offset just past the golden code
    // Absolute flash address the LED image was built for; readers subtract FLASH_BASE to get the
    // offset passed to read_flash.
    std::uint32_t led_address = 0;
};

class JobImageLayoutsTest : public JobRunTest {
protected:
    // CodeOnly reuses the fixture's normal and golden files, and the golden code ends
    // DEFAULT_CODE_LENGTH past GOLDEN_CODE_ADDRESS. SignedPage builds both images for series 3 and
    // writes them to new files. The LED image is built in both cases, at its default address for
    // CodeOnly.
    LayoutImages write_images(Layout layout) {
        LayoutImages images;
        imagegen::LedImageSpec led;
        if (layout == Layout::CodeOnly) {
            images.normal = normal;
            images.golden = golden;
            images.golden_code_end =
                imagegen::GOLDEN_CODE_ADDRESS - FLASH_BASE + imagegen::DEFAULT_CODE_LENGTH;
        } else {
            const SeriesProperties& series = series_properties(3);
            testing_support::SignedPageImage n;
            n.kind = series.series_flag;
            n.series_code = series.series_code;
            images.normal =
                write_bytes("signed_fw.bin", testing_support::build_signed_page_image(n));
            testing_support::SignedPageImage g;
            g.magic = FW_MAGIC_GOLDEN_LEGACY; // a golden image of the older series
            g.kind = FW_KIND_GOLDEN;
            g.series_code = series.series_code;
            g.version[0] = 1;
            g.version[1] = 9;
            // golden_code_end then follows as 0x8C080000 - FLASH_BASE + g.code_length.
            g.code_address = 0x8C080000;
            g.fill = 0x77;
            images.golden =
                write_bytes("signed_gd.bin", testing_support::build_signed_page_image(g));
            images.golden_code_end = g.code_address - FLASH_BASE + g.code_length;
            // Past the golden code, where no generated image ever put its LED firmware.
            led.flash_address = 0x8C0C0000;
        }
        images.led_address = led.flash_address;
        // Distinct names keep the default-address LED file apart from the one built at 0x8C0C0000.
        images.led = dir.filePath(layout == Layout::CodeOnly ? "led.bin" : "signed_led.bin");
        EXPECT_TRUE(
            imagegen::write_image_file(images.led.toStdString(), imagegen::build_led_image(led)));
        return images;
    }

    QString write_bytes(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(imagegen::write_image_file(path.toStdString(), bytes));
        return path;
    }

    // A negative length reads from offset to the end of the file; a failed open only records a
    // non-fatal test failure.
    QByteArray file_bytes(const QString& path, qint64 offset, qint64 length) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(offset);
        return length < 0 ? file.readAll() : file.read(length);
    }

    // True only when the sizes match and every byte matches; each char is cast to uint8 so bytes
    // of 0x80 and above compare equal.
    static bool same(const std::vector<std::uint8_t>& flash, const QByteArray& bytes) {
        return static_cast<qint64>(flash.size()) == bytes.size() &&
               std::equal(flash.begin(), flash.end(), bytes.begin(),
                          [](std::uint8_t a, char b) { return a == std::uint8_t(b); });
    }

    // A running 1 GiB GPT disk with an exFAT volume labelled OLD, backed by the directory
    // `volume`, plus a factory-preset Opal drive. The raw pointer is taken before the drive is
    // moved into the chip so the test can read the shadow MBR later.
    std::shared_ptr<sim::Bridge> add_chip_with_volume_and_opal(const QString& volume,
                                                               const sim::OpalDrive** opal) {
        auto chip = add_running_bridge(
            sim::DiskState{1ull << 30, "GPT", sim::Volume{"exFAT", "OLD", false}});
        QDir().mkpath(volume);
        chip->set_volume_dir(volume.toStdString());
        auto drive = sim::make_opal_drive(sim::OpalPreset::Factory);
        *opal = drive.get();
        chip->attach_opal_drive(std::move(drive));
        return chip;
    }

    // A chip running older firmware whose parameter page holds a pattern no encoder makes.
    std::shared_ptr<sim::Bridge> add_chip_with_page(std::vector<std::uint8_t>* page) {
        // One erased MiB (0xFF) with older firmware placed in it; the parameter page then gets
        // i*7+3 (0x03, 0x0A, 0x11, ...), written both into flash and into *page so the caller
        // holds the expected bytes.
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::FirmwareImageSpec spec;
        spec.version = {1, 0, 0, 0, 20240101};
        imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
        page->resize(CONF_PG_SIZE);
        for (std::uint32_t i = 0; i < CONF_PG_SIZE; ++i)
            (*page)[i] = flash[kPageOffset + i] = static_cast<std::uint8_t>(i * 7 + 3);
        sim::BridgeConfig config;
        config.flash_image = flash;
        return bus->add_bridge(config);
    }
};

const struct LayoutCase {
    Layout layout;
    bool golden;
    const char* name;
} kLayoutCases[] = {
    {Layout::CodeOnly, false, "code-only, normal mode"},
    {Layout::CodeOnly, true, "code-only, golden mode"},
    {Layout::SignedPage, false, "signature in the page, normal mode"},
    {Layout::SignedPage, true, "signature in the page, golden mode"},
};

// Selects every step at once, so a single job exercises firmware, LED, page, CD-ROM, format, MBR
// and preload on each layout and boot mode.
TEST_F(JobImageLayoutsTest, EveryStepRunsOnBothLayoutsInBothBootModes) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        const LayoutImages images = write_images(c.layout);
        const sim::OpalDrive* opal = nullptr;
        // One volume directory per case, so a case never finds the previous case's preloaded file.
        const QString volume = dir.filePath(QStringLiteral("volume-%1").arg(c.name));
        auto chip = add_chip_with_volume_and_opal(volume, &opal);
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware |
                                   menu_update::kStepLed | menu_update::kStepPg |
                                   menu_update::kStepBurnCdrom | menu_update::kStepDiskFormat |
                                   menu_update::kStepWriteMbr | menu_update::kStepPreloadFiles |
                                   (c.golden ? menu_update::kGoldenBinary : 0);
        data.settings.FwFlashBinSel = images.normal;
        data.settings.FwGoldenBinSel = images.golden;
        data.settings.LedSel = images.led;
        data.pg.cdrom_cfg_present = 1;
        data.pg.cdrom_cfg = {1, 0x00, 0x00, 0x0E, 0x8C}; // 0x8C0E0000: clear of every image
        data.settings.IsoSel = write_bytes("cd.iso", std::vector<std::uint8_t>(0x4000, 0xC5));
        data.settings.ImgSel = write_bytes("mbr.img", std::vector<std::uint8_t>(0x3000, 0x5C));
        QDir().mkpath(dir.filePath("preload"));
        write_text("preload/readme.txt", "preloaded");
        data.settings.PreloadSel = dir.filePath("preload");
        data.settings.DiskPartition = "MBR";
        data.settings.DiskFormat = "exFAT";
        data.settings.DiskVolLabel = "FRESH";
        outcome.clear();
        run_job();

        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        EXPECT_EQ(chip->boot_mode(), BootMode::Flash);
        EXPECT_EQ(running_version(*chip), "2.1.0");
        // Each case expects the serial one past the KVL+000100 that the end of the loop writes
        // back into run.cfg.
        EXPECT_EQ(o.serial, "KVL+000101");
        // The signature area names the normal image, whichever way it got there.
        EXPECT_TRUE(same(chip->read_flash(kSignatureOffset, FWSIG_SIZE),
                         file_bytes(images.normal, 0, FWSIG_SIZE)));
        if (c.golden) {
            // Both layouts end the file with the golden code.
            const QByteArray codeTail = file_bytes(images.golden, 0, -1).right(0x10000);
            EXPECT_TRUE(same(chip->read_flash(images.golden_code_end - 0x10000, 0x10000), codeTail))
                << "the golden code is not in flash";
        }
        const QByteArray led = file_bytes(images.led, 0, -1);
        EXPECT_TRUE(same(chip->read_flash(images.led_address - FLASH_BASE,
                                          static_cast<std::uint32_t>(led.size())),
                         led));
        // The ISO's 0x4000 bytes of 0xC5 must appear at flash offset 0xE0000.
        EXPECT_TRUE(same(chip->read_flash(0xE0000, 0x4000), QByteArray(0x4000, char(0xC5))));
        ASSERT_TRUE(chip->disk().volume.has_value());
        EXPECT_EQ(chip->disk().volume->label, "FRESH");
        EXPECT_TRUE(QFileInfo::exists(volume + "/readme.txt"));
        std::vector<std::uint8_t> mbr(0x3000);
        ASSERT_TRUE(sim::read_shadow_mbr(*opal, 0, mbr.data(), mbr.size()));
        EXPECT_EQ(mbr, std::vector<std::uint8_t>(0x3000, 0x5C));
        // Unplugging and waiting for idle keeps the next case's job from seeing this chip.
        bus->unplug(*chip);
        bus->wait_idle();
        // Resets the serial source so the next case again gets KVL+000101.
        write_text("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
    }
}

// Firmware-only jobs on all four cases: the planted parameter page must read back byte for byte
// after the image is written.
TEST_F(JobImageLayoutsTest, FirmwareStepKeepsTheChipsPageOnBothLayouts) {
    for (const LayoutCase& c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        const LayoutImages images = write_images(c.layout);
        std::vector<std::uint8_t> page;
        auto chip = add_chip_with_page(&page);
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware |
                                   (c.golden ? menu_update::kGoldenBinary : 0);
        data.settings.FwFlashBinSel = images.normal;
        data.settings.FwGoldenBinSel = images.golden;
        outcome.clear();
        run_job();

        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        EXPECT_EQ(running_version(*chip), "2.1.0");
        EXPECT_EQ(chip->read_flash(kPageOffset, CONF_PG_SIZE), page);
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

// The page is written back after the image: a page taken from reads that never agreed would be
// written for good. Three reads, each wrong in another byte, fail the step before the image.
TEST_F(JobImageLayoutsTest, APageThatReadsDifferentlyEachTimeIsNotKept) {
    for (const Layout layout : {Layout::CodeOnly, Layout::SignedPage}) {
        SCOPED_TRACE(layout == Layout::CodeOnly ? "code-only" : "signature in the page");
        const LayoutImages images = write_images(layout);
        std::vector<std::uint8_t> page;
        auto chip = add_chip_with_page(&page);
        // Whole-flash snapshot, used to prove nothing was written when the step fails.
        const auto flashBefore = chip->read_flash(0, chip->flash_size());
        // Matches reads of the whole configuration page. Each of the three faults corrupts a
        // different byte of the parameter page, 10, 20 and 30 bytes in, so no two reads agree.
        sim::FaultMatch pageRead = sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_READ_MEMORY);
        pageRead.address = CONF_PAGE_ADDRESS;
        pageRead.length = CONF_PAGE_SIZE;
        for (std::uint32_t at : {CONF_PG_OFFSET + 10, CONF_PG_OFFSET + 20, CONF_PG_OFFSET + 30})
            chip->faults().add(sim::Fault::corrupt_data_on(pageRead, 1, at));
        // Normal mode only: the failure must come from the page read, whatever the golden
        // selection.
        data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepFirmware;
        data.settings.FwFlashBinSel = images.normal;
        outcome.clear();
        run_job();

        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_FALSE(o.pass);
        EXPECT_TRUE(o.reason.contains("Preserve old pg part failed.")) << o.reason.toStdString();
        // Exactly three flips given shows every page read was answered with a corrupted copy.
        EXPECT_EQ(chip->faults().given()[sim::FaultKind::Flip], 3u);
        EXPECT_EQ(chip->read_flash(kPageOffset, CONF_PG_SIZE), page);
        // No image byte went out either.
        EXPECT_EQ(chip->read_flash(0, chip->flash_size()), flashBefore);
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

} // namespace
} // namespace job_test
