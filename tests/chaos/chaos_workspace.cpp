/*
 * Builds, in one folder, the files a chaos run's jobs use and the outcomes those jobs are checked
 * against. The constructor writes three firmware images, a rework flash, the configuration file
 * with an identical private copy, the settings file with extra groups and the preload tree. It
 * then reads the normal image's version back through the update library. issue() advances the
 * private copy one serial at a time with the same PG calls a job makes and caches each result, and
 * increments_of() walks that cache to map a SERIAL line back to its increment count.
 */
#include "chaos_workspace.h"

#include "generalparser.h"
#include "imagegen/image_builder.h"
#include "osk_cmd.h"
#include "pg.h"
#include "qtoolsettings.h"
#include "sptiupdate.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <stdexcept>

namespace chaos {
namespace {

// Three different versions for the normal, golden and rework images. The normal one is read back
// from fw.bin later, and its parts go into every page that issue() encodes.
constexpr FwVersionRecord kNormalVersion{2, 1, 0, 0, 20250601};
constexpr FwVersionRecord kGoldenVersion{1, 9, 0, 0, 20250101};
constexpr FwVersionRecord kReworkVersion{1, 2, 3, 0, 20240131};

// A station's file: hexadecimal and decimal numbers, byte lists and texts, CR LF on one line,
// so that a write-back that rewrites anything but the serial shows.
constexpr const char kCfgText[] = "U2PHY = 03 10 2c 11 38 12 04\n"
                                  "VID = 0x3f2d\n"
                                  "PID = 0x4410\n"
                                  "MANUFACTURE = \"Oskavel\"\n"
                                  "PRODUCT = \"Chaos Enclosure\"\n"
                                  "SERIAL = \"CH+000100\"\n"
                                  "PINMUX1 = 0x00000000\r\n"
                                  "U2_MAXPWR = 250\n"
                                  "CUSTOMIZED_LED = 01 00 64 00 64 00 00 00 00 00 00 00 00 00 00\n"
                                  "FORCE_USB_QUIRK = 0x00000000\n";

// Truncates any existing file. A failed open and a short write both throw, so the constructor
// stops instead of leaving a half-made workspace.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

std::vector<std::uint8_t> firmware(bool golden, const FwVersionRecord& version,
                                   std::uint32_t seed) {
    imagegen::FirmwareImageSpec spec;
    spec.golden = golden;
    spec.version = version;
    spec.seed = seed;
    return imagegen::build_firmware_image(spec);
}

void write_image(const QString& path, const std::vector<std::uint8_t>& image) {
    std::string error;
    if (!imagegen::write_image_file(path.toStdString(), image, &error))
        throw std::runtime_error(error);
}

// Allows any spacing before '='. For "  SERIAL = ..." the trim leaves "SERIAL = ...", mid(6) gives
// " = ...", and that trims to start with '='. A key such as SERIALNO fails, because "NO = ..."
// starts with 'N'.
bool is_serial_line(const QByteArray& line) {
    const QByteArray t = line.trimmed();
    return t.startsWith("SERIAL") && t.mid(6).trimmed().startsWith('=');
}

} // namespace

// Each piece ends just after its '\n', so a CR LF line keeps both bytes. "a\nb" gives "a\n" and
// "b", and empty text gives no lines.
std::vector<QByteArray> split_lines(const QByteArray& text) {
    std::vector<QByteArray> lines;
    int start = 0;
    while (start < text.size()) {
        const int lf = text.indexOf('\n', start);
        const int end = lf < 0 ? text.size() : lf + 1;
        lines.push_back(text.mid(start, end - start));
        start = end;
    }
    return lines;
}

// Both pointers must be non-null. node_count is set as soon as the file parses, even when SERIAL
// then turns out to be missing.
bool read_serial_value(const QString& cfg_path, std::string* value, std::size_t* node_count) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path.toStdString()))
        return false;
    *node_count = parser.nodes().size();
    return parser.Extract_KeyValue("SERIAL", *value);
}

Workspace::Workspace(const QString& dir) {
    const QDir d(dir);
    normal_image_path = d.filePath("fw.bin");
    golden_image_path = d.filePath("golden.bin");
    over_golden_image_path = d.filePath("fw_over_golden.bin");
    cfg_path = d.filePath("station.cfg");
    preload_dir = d.filePath("preload");
    ini_path = d.filePath("kvlmptool.ini");
    expect_cfg_path_ = d.filePath("expected.cfg");

    normal_image = firmware(false, kNormalVersion, 11);
    golden_image = firmware(true, kGoldenVersion, 12);
    write_image(normal_image_path, normal_image);
    write_image(golden_image_path, golden_image);
    imagegen::FirmwareImageSpec over;
    over.version = kNormalVersion;
    // The length runs from the normal code address to 0x10000 bytes past the golden one, so this
    // image's code reaches into the golden region.
    over.code_length = imagegen::GOLDEN_CODE_ADDRESS - imagegen::NORMAL_CODE_ADDRESS + 0x10000;
    over_golden_image = imagegen::build_firmware_image(over);
    write_image(over_golden_image_path, over_golden_image);
    // 1 MiB (1 << 20 bytes) filled with 0xFF, with the older rework firmware then placed into it.
    rework_flash.assign(1u << 20, 0xFF);
    imagegen::place_firmware(rework_flash, firmware(false, kReworkVersion, 13), true);

    const QByteArray cfg(kCfgText);
    write_file(cfg_path, cfg);
    // expected.cfg starts byte-for-byte equal to station.cfg. Only issue() advances it, so the
    // jobs' own file is never moved by the expectations.
    write_file(expect_cfg_path_, cfg);
    cfg_lines_ = split_lines(cfg);
    // kCfgText has a single SERIAL line. If several matched, the last would win, and with none
    // serial_line_ would stay 0.
    for (std::size_t i = 0; i < cfg_lines_.size(); ++i)
        if (is_serial_line(cfg_lines_[i]))
            serial_line_ = i;
    std::string first_serial;
    if (!read_serial_value(cfg_path, &first_serial, &cfg_node_count_))
        throw std::runtime_error("cannot parse " + cfg_path.toStdString());
    // Entry 0 is the untouched file: empty serial and page, the original line and the parsed
    // value. This lets increments_of() return 0 for a file no job changed.
    issues_.push_back(Issue{std::string(), cfg_lines_[serial_line_], first_serial, {}});

    // A station's settings file: the defaults, then the statistics and the UI lock beside them.
    {
        // The scope ends this QToolSettings before QSettings reopens the same file. The defaults
        // are then on disk first, and the statistics and UI lock groups are added beside them.
        QToolSettings settings(ini_path);
        if (!settings.save())
            throw std::runtime_error("cannot write " + ini_path.toStdString());
    }
    other_settings_ = {{"MP_STATISTIC/Total", "12"},
                       {"MP_STATISTIC/Pass", "10"},
                       {"MP_STATISTIC/Fail", "2"},
                       {"MP_STATISTIC/PassRate", "83.33%"},
                       {"UI_LOCK/serialnum", "true"}};
    {
        QSettings other(ini_path, QSettings::IniFormat);
        for (const auto& [key, value] : other_settings_)
            other.setValue(key, value);
        // sync() forces the write so that status() reflects it. Any error throws rather than
        // leaving other_settings() describing groups the file lacks.
        other.sync();
        if (other.status() != QSettings::NoError)
            throw std::runtime_error("cannot write " + ini_path.toStdString());
    }

    // mkpath also creates the parents the preload files need. docs/empty stays an empty folder
    // with no entry in preload_files.
    QDir().mkpath(QDir(preload_dir).filePath("docs/empty"));
    preload_files = {{"readme.txt", "Chaos enclosure\r\n"},
                     {"docs/manual.txt", QByteArray(5000, 'm')},
                     {"docs/.hidden", "kept"}};
    for (const auto& [name, content] : preload_files)
        write_file(QDir(preload_dir).filePath(name), content);

    // These three values are copied into every encode in issue(). Without them the expected pages
    // would carry version 0.
    SptiUpdate update;
    if (update.get_fw_ver_from_bin(normal_image_path.toStdString(), &fw_major_, &fw_minor_,
                                   &fw_third_) != 0)
        throw std::runtime_error("cannot read the version of " + normal_image_path.toStdString());
}

// Loads before replacing the record, then saves. A second, fresh instance reads the file back, so
// the result is what a later reader gets, not what the first instance held in memory.
ToolSettingsRecord Workspace::save_settings(const ToolSettingsRecord& record) {
    {
        QToolSettings settings(ini_path);
        settings.load();
        settings.record() = record;
        if (!settings.save())
            throw std::runtime_error("cannot save the settings into " + ini_path.toStdString());
    }
    QToolSettings settings(ini_path);
    settings.load();
    return settings.record();
}

// Each loop pass performs one increment on expected.cfg and appends its result, so issues_[n] is
// the file after n increments. Asking for an already-cached k does no work. A failed increment or
// encode still appends an entry with an empty serial and page, and its line and value come from
// whatever the file then holds.
const Workspace::Issue& Workspace::issue(int k) {
    while (static_cast<int>(issues_.size()) <= k) {
        // The same library calls the job makes, on a copy of the file that only this run moves.
        PG pg;
        Issue next;
        const std::string cfg = expect_cfg_path_.toStdString();
        if (pg.write_inc_serial_str(cfg, 1) == 0) {
            std::vector<std::uint8_t> page(CONF_PG_SIZE);
            std::uint32_t size = CONF_PG_SIZE;
            // These are copies, so whatever the encoder does through the pointers leaves the
            // members as read from fw.bin.
            std::uint32_t major = fw_major_, minor = fw_minor_, third = fw_third_;
            if (pg.PGParam_Encode_Buf(cfg, page.data(), &size, &major, &minor, &third) == 0) {
                next.serial = pg.Get_Serial_Str();
                next.page = std::move(page);
            }
        }
        QFile file(expect_cfg_path_);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : split_lines(file.readAll()))
                if (is_serial_line(line))
                    next.serial_line = line;
        }
        std::size_t nodes = 0;
        // A parse failure here leaves serial_value empty. The node count is discarded.
        read_serial_value(expect_cfg_path_, &next.serial_value, &nodes);
        issues_.push_back(std::move(next));
    }
    return issues_[static_cast<std::size_t>(k)];
}

// Searches upward from 0, and each probe may call issue(k), so searching to max_k can perform up
// to max_k increments on expected.cfg. The lowest matching k wins; the original line returns 0.
int Workspace::increments_of(const QByteArray& line, int max_k) {
    for (int k = 0; k <= max_k; ++k)
        if (issue(k).serial_line == line)
            return k;
    return -1;
}

} // namespace chaos
