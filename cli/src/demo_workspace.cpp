/*
 * Writes a demo workspace into a new or empty folder. The contents are the configuration files, a
 * normal and a golden firmware image per series, two LED images, an ISO and an MBR image, a
 * preload folder, and a settings file that selects the demo chip's files. Writer resolves each
 * relative path against the root and appends it to the caller's list once written. Any failed
 * write throws, and write_demo_workspace turns the exception into an error message. The settings
 * file is written last, after every file it names.
 */
#include "demo_workspace.h"

#include "cfg_per_chip.h"
#include "demo_config_files.h"
#include "ic.h"
#include "imagegen/image_builder.h"
#include "imagegen/iso9660_builder.h"
#include "imagegen/mbr_builder.h"
#include "path_text.h"
#include "qtoolsettings.h"

#include <QString>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The versions that the normal and golden images carry. firmware_name puts their version_text into
// the file names.
constexpr FwVersionRecord kNormalVersion{1, 30, 12, 0, 20261201};
constexpr FwVersionRecord kGoldenVersion{1, 28, 11, 0, 20260601};
// Small enough that the workspace stays a few MiB, large enough for the progress bars to move.
constexpr std::uint32_t kDemoCodeLength = 0x40000;
// Series 1 through 11 each get a normal and a golden image, so 22 firmware files in all.
constexpr int kSeriesCount = 11;

struct Writer {
    fs::path root;
    std::vector<std::string>* written;

    // The relative path is appended to *written only after write_image_file reports success. A
    // failure throws the write's error text.
    void bytes(const std::string& relative, const std::vector<std::uint8_t>& data) {
        std::string error;
        if (!imagegen::write_image_file((root / relative).string(), data, &error))
            throw std::runtime_error(error);
        written->push_back(relative);
    }
    void text(const std::string& relative, const std::string& content) {
        bytes(relative, std::vector<std::uint8_t>(content.begin(), content.end()));
    }
    // create_directories without an error_code throws on failure, and write_demo_workspace catches
    // that as a std::exception.
    void folder(const std::string& relative) { fs::create_directories(root / relative); }
};

// For example, 3 gives "03", so the names sort by series.
std::string two_digits(int n) {
    char text[4];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// For example, series 3 gives "fw_s03_v<version>.bin" when normal and "gdfw/gd_s03_v<version>.bin"
// when golden.
std::string firmware_name(int series, bool golden) {
    const FwVersionRecord& v = golden ? kGoldenVersion : kNormalVersion;
    return std::string(golden ? "gdfw/gd_s" : "fw_s") + two_digits(series) + "_v" +
           v.version_text() + ".bin";
}

void write_firmware(Writer& w) {
    w.folder("gdfw");
    for (int series = 1; series <= kSeriesCount; ++series) {
        for (bool golden : {false, true}) {
            imagegen::FirmwareImageSpec spec;
            spec.series = static_cast<std::uint8_t>(series);
            spec.golden = golden;
            spec.version = golden ? kGoldenVersion : kNormalVersion;
            spec.code_length = kDemoCodeLength;
            // A distinct seed per image: series 3 gets 6 for the normal image and 7 for the golden
            // one.
            spec.seed = static_cast<std::uint32_t>(series * 2 + (golden ? 1 : 0));
            w.bytes(firmware_name(series, golden), imagegen::build_firmware_image(spec));
        }
    }
}

void write_led(Writer& w) {
    w.folder("led");
    imagegen::LedImageSpec breathe;
    breathe.seed = 11;
    w.bytes("led/led_breathe.bin", imagegen::build_led_image(breathe));
    imagegen::LedImageSpec blink;
    blink.first_length = 0x2000;
    blink.second_length = 0x800;
    // Seeds 11 and 12 keep the two LED images different from each other.
    blink.seed = 12;
    w.bytes("led/led_blink.bin", imagegen::build_led_image(blink));
}

std::string readme_text() {
    std::string text = "KVL demo CD-ROM\r\n\r\nThis volume is presented by the bridge from its "
                       "own flash memory.\r\n\r\n";
    // Some body, so the image is of a realistic size for a driver or manual CD-ROM.
    for (int line = 1; line <= 1500; ++line)
        text += "Line " + std::to_string(line) + ": installation notes for the enclosure.\r\n";
    return text;
}

void write_disk_images(Writer& w) {
    imagegen::IsoImageSpec iso;
    const std::string readme = readme_text();
    iso.file_content.assign(readme.begin(), readme.end());
    w.bytes("demo.iso", imagegen::build_iso9660_image(iso));
    // An MBR image built from a default spec.
    w.bytes("shadow_mbr.img", imagegen::build_mbr_image({}));
}

void write_preload(Writer& w) {
    w.folder("preload/docs");
    w.text("preload/README.txt", "Welcome to your new drive.\n");
    w.text("preload/warranty.txt", "Two years limited warranty.\n");
    w.text("preload/docs/quickstart.txt", "1. Plug in the drive.\n2. Copy your files.\n");
    w.text("preload/docs/specs.csv", "interface,capacity\nUSB 3.2,1 TB\n");
}

void write_configuration(Writer& w) {
    w.folder("configure");
    for (const DemoConfigFile& file : demo_config_files())
        w.text("configure/" + file.file_name, file.text);
}

// Finds the demo chip's row by exact model name. A missing row throws logic_error, which
// write_demo_workspace still catches and reports.
int chip_series(const std::string& model) {
    for (const ChipModelRow& row : chip_model_table()) {
        if (model == row.model)
            return row.series;
    }
    throw std::logic_error("no chip row for " + model);
}

int chip_id(const std::string& model) {
    for (const ChipModelRow& row : chip_model_table()) {
        if (model == row.model)
            return row.chip_id;
    }
    throw std::logic_error("no chip row for " + model);
}

// The settings the GUI and kvlmp start from: the demo chip's files and the demo job (golden
// mode, PG with serial increment, eFuse UUID, format, preload).
void write_settings(Writer& w) {
    // The record starts from the defaults, and the flags are ORed in so the default bits stay set.
    const std::string relative = "kvlmptool.ini";
    QToolSettings settings(path_qstring(w.root / relative));
    ToolSettingsRecord record = ToolSettingsRecord::defaults();
    record.MenuUpdate |= menu_update::kGoldenBinary | menu_update::kStepFirmware |
                         menu_update::kStepPg | menu_update::kStepDiskFormat |
                         menu_update::kStepPreloadFiles;
    record.MenuPG |= menu_pg::kIncrementSerial | menu_pg::kWriteUuid;
    record.MenuView |= menu_view::kShowCfg | menu_view::kShowFwFlash | menu_view::kShowFwGolden |
                       menu_view::kShowLedBin | menu_view::kShowIso | menu_view::kShowImg |
                       menu_view::kShowPreload;
    const int series = chip_series(kDemoChipModel);
    // Every selection is a path relative to the workspace, naming a file written earlier in the
    // same run.
    record.CfgSel = QString::fromStdString(
        "configure/" + cfg_pair_for_chip_id(chip_id(kDemoChipModel)).default_file);
    record.FwFlashBinSel = QString::fromStdString(firmware_name(series, false));
    record.FwGoldenBinSel = QString::fromStdString(firmware_name(series, true));
    record.LedSel = QStringLiteral("led/led_breathe.bin");
    record.IsoSel = QStringLiteral("demo.iso");
    record.ImgSel = QStringLiteral("shadow_mbr.img");
    record.PreloadSel = QStringLiteral("preload");
    record.DiskVolLabel = QStringLiteral("KVL DEMO");
    settings.record() = record;
    // A failed save throws. The ini is added to *written only after it was saved.
    if (!settings.save())
        throw std::runtime_error("cannot write " + path_utf8(w.root / relative));
    w.written->push_back(relative);
}

} // namespace

bool write_demo_workspace(const fs::path& dir, std::vector<std::string>* written,
                          std::string* error) {
    std::error_code ec;
    // A missing path or an empty folder is accepted. An existing file, or a folder with anything
    // in it, is refused before anything is written.
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        *error =
            "\"" + path_utf8(dir) + "\" exists and is not an empty folder; nothing was written";
        return false;
    }
    // After a failure partway through, the files already written stay, and their names are in
    // *written.
    try {
        fs::create_directories(dir);
        Writer w{dir, written};
        // Configuration first and settings last, so the ini is written only after every file it
        // points to exists.
        write_configuration(w);
        write_firmware(w);
        write_led(w);
        write_disk_images(w);
        write_preload(w);
        write_settings(w);
    } catch (const std::exception& e) {
        *error = std::string("demo workspace not complete: ") + e.what();
        return false;
    }
    return true;
}
