#include "chaos_checks.h"

#include "imagegen/image_builder.h"
#include "osk_cmd.h"
#include "pg_p.h"
#include "pgparam_table.h"
#include "qtoolsettings.h"
#include "sptiperiph.h"
#include "sptiupdate.h"
#include "tool_settings_record.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>

namespace chaos {
namespace {

constexpr std::uint32_t kPageOffset = (CONF_PAGE_ADDRESS & 0xFFFFFF) + CONF_PG_OFFSET;

std::vector<std::uint8_t> page_of(const sim::Bridge& bridge) {
    return bridge.read_flash(kPageOffset, CONF_PG_SIZE);
}

std::array<std::uint8_t, 16> uuid_of(const sim::Bridge& bridge) {
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = bridge.efuse(static_cast<std::uint16_t>(EFUSE_USER_UUID_ADDRESS + i));
    return out;
}

bool erased(const std::array<std::uint8_t, 16>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// True when the flash already holds every region of `image` at its address.
bool holds_image(const sim::Bridge& bridge, const std::vector<std::uint8_t>& image) {
    const std::vector<std::uint8_t> flash = bridge.read_flash(0, bridge.flash_size());
    std::vector<std::uint8_t> expected = flash;
    imagegen::place_firmware(expected, image, false);
    return expected == flash;
}

// The golden image's code (its last region, at the golden code address): its version page is
// shared with the normal image, which is written after it.
bool holds_golden_code(const sim::Bridge& bridge, const std::vector<std::uint8_t>& image) {
    const std::uint32_t length = imagegen::DEFAULT_CODE_LENGTH;
    const std::vector<std::uint8_t> code =
        bridge.read_flash(imagegen::GOLDEN_CODE_ADDRESS - FLASH_BASE, length);
    return image.size() >= length && std::equal(code.begin(), code.end(), image.end() - length);
}

std::vector<std::uint8_t> golden_code_of(const sim::Bridge& bridge) {
    return bridge.read_flash(imagegen::GOLDEN_CODE_ADDRESS - FLASH_BASE,
                             imagegen::DEFAULT_CODE_LENGTH);
}

// Empty when the page decodes to exactly the elements its configuration encodes for the
// firmware the job writes, with the serial the page carries; otherwise the first that does not.
std::string decode_differs(const Workspace& ws, const std::vector<std::uint8_t>& page) {
    std::uint32_t v[3] = {0, 0, 0};
    if (SptiUpdate().get_fw_ver_from_bin(ws.normal_image_path.toStdString(), &v[0], &v[1], &v[2]) !=
        0)
        return "the firmware image's version cannot be read";
    const auto length = static_cast<std::int32_t>(page.size());
    PG_p pg;
    PGParamItem serial;
    if (pg.PGParam_Decode_Buf(page.data(), length, &v[0], &v[1], &v[2]) != 0 ||
        !pg.PGParam_Get_Decoded(pg_tag::kSerial, serial))
        return "no SERIAL decodes from the page";
    std::vector<std::uint8_t> encoded(CONF_PG_SIZE, 0);
    std::uint32_t size = CONF_PG_SIZE;
    if (pg.PGParam_Encode_Buf_Scanned(ws.cfg_path.toStdString(), serial.text, encoded.data(), &size,
                                      &v[0], &v[1], &v[2]) != 0)
        return "the configuration does not encode";
    return pg.PGParam_Verify_Buf(page.data(), length, &v[0], &v[1], &v[2]);
}

std::string text(const QString& s) {
    return s.toStdString();
}

// The failure texts of the sequence, by the step they stop.
struct StepText {
    const char* step;
    const char* pattern;
    // The text itself says why (the identity checks), rather than a cause in brackets after it.
    bool self_explained = false;
};
const StepText kStepTexts[] = {
    {"fw", R"(^(Update golden fw failed\. \(code: -?\d+\)|Direct boot to golden/rom failed\.|)"
           R"(Update normal fw failed\. \(code: -?\d+\)|Prewrite boot to normal failed\.))"},
    {"led", R"(^Led writes failed\. \(code: -?\d+\))"},
    {"pg", R"(^Pg failed\. \(code: -?\d+\))"},
    {"iso", R"(^Burn iso failed\. \(code: -?\d+\))"},
    {"format", R"(^(Clean mbr failed\.|Format disk failed\. \(code: -?\d+\)))"},
    {"mbr", R"(^Write mbr failed\. \(code: -?\d+\))"},
    {"preload", R"(^Write preload files failed\. \(code: -?\d+\))"},
    {"boot", R"(^(Direct boot to flash disk failed\.|Direct boot to flash failed\.))"},
    // Before a disk-side step: the device no longer shows the identity the job found.
    {"identity", R"(^(Device changed: |Device identity unknown |Device \S+ refused: ))", true},
    {"release", R"(^Release volume failed\.)"},
    // Before any step: the scanned serial cannot be written as scanned.
    {"barcode", R"(^(No barcode serial number |Barcode serial number ))", true},
};

// A line with its line end and other control characters shown.
std::string visible(const QByteArray& line) {
    std::string out = "\"";
    for (const char c : line) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "\\x" + QByteArray(1, c).toHex().toStdString();
        else
            out += c;
    }
    return out + "\"";
}

void check_cfg_file(Workspace& ws, int round_increments_max, Ledger& ledger, int* increments) {
    QFile file(ws.cfg_path);
    if (!file.open(QIODevice::ReadOnly)) {
        ledger.violation("configuration file unreadable", text(ws.cfg_path));
        *increments = -1;
        return;
    }
    const std::vector<QByteArray> lines = split_lines(file.readAll());
    const std::vector<QByteArray>& original = ws.cfg_lines();
    if (lines.size() != original.size()) {
        ledger.violation("configuration file lines lost or added",
                         std::to_string(original.size()) + " lines became " +
                             std::to_string(lines.size()));
        *increments = -1;
        return;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == ws.serial_line() || lines[i] == original[i])
            continue;
        ledger.violation("configuration file changed beyond SERIAL",
                         "line " + std::to_string(i + 1) + " " + visible(original[i]) + " became " +
                             visible(lines[i]));
    }
    *increments = ws.increments_of(lines[ws.serial_line()], round_increments_max);
    if (*increments < 0) {
        ledger.violation("SERIAL line is no counter the job could have reached",
                         lines[ws.serial_line()].toStdString());
        return;
    }
    // The next job reads the file through the parser: it must parse, keep every key, and give
    // the counter the serials issued so far left in it.
    std::string serial;
    std::size_t nodes = 0;
    if (!read_serial_value(ws.cfg_path, &serial, &nodes))
        ledger.violation("configuration file does not parse", text(ws.cfg_path));
    else if (nodes != ws.cfg_node_count())
        ledger.violation("configuration file keys lost or added",
                         std::to_string(ws.cfg_node_count()) + " keys became " +
                             std::to_string(nodes));
    else if (serial != ws.issue(*increments).serial_value)
        ledger.violation("SERIAL does not read as the counter of the serials issued",
                         serial + " instead of " + ws.issue(*increments).serial_value);
}

// The station's settings file: it parses, still holds the settings the job was started with,
// and the groups the job does not own are as they were.
void check_settings_file(const Workspace& ws, const ToolSettingsRecord& job_settings,
                         Ledger& ledger) {
    const QSettings file(ws.ini_path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) {
        ledger.violation("settings file does not parse", text(ws.ini_path));
        return;
    }
    if (QToolSettings::peek(ws.ini_path) != job_settings)
        ledger.violation("settings file no longer holds the job's settings", text(ws.ini_path));
    for (const auto& [key, value] : ws.other_settings())
        if (file.value(key).toString() != value)
            ledger.violation("settings file changed beyond the tool settings",
                             text(key) + " = " + text(file.value(key).toString()));
}

} // namespace

BridgeBefore snapshot(const std::shared_ptr<sim::Bridge>& bridge, const QString& path) {
    BridgeBefore b;
    b.bridge = bridge;
    b.path = path;
    b.page = page_of(*bridge);
    b.uuid = uuid_of(*bridge);
    b.efuse_reprograms = bridge->efuse_reprogram_attempts();
    b.mode = bridge->boot_mode();
    b.golden_code = golden_code_of(*bridge);
    return b;
}

FailureText classify_failure(const QString& reason) {
    for (const StepText& s : kStepTexts) {
        const QRegularExpression re(QString::fromLatin1(s.pattern));
        const QRegularExpressionMatch m = re.match(reason);
        if (!m.hasMatch())
            continue;
        if (s.self_explained)
            return FailureText{s.step, text(reason)};
        const QString rest = reason.mid(m.capturedLength());
        static const QRegularExpression cause(QStringLiteral(R"(^ \((.+)\)$)"));
        const QRegularExpressionMatch c = cause.match(rest);
        return FailureText{s.step, c.hasMatch() ? text(c.captured(1)) : std::string()};
    }
    return {};
}

void check_job(Workspace& ws, const QFwUpdateData& data, const std::vector<BridgeBefore>& before,
               const JobReport& report, Ledger& ledger) {
    const ToolSettingsRecord& s = data.settings;
    const bool fw = (s.MenuUpdate & menu_update::kStepFirmware) != 0;
    const bool golden = fw && (s.MenuUpdate & menu_update::kGoldenBinary) != 0;
    const bool pg = (s.MenuUpdate & menu_update::kStepPg) != 0;
    const bool uuid = pg && (s.MenuPG & menu_pg::kWriteUuid) != 0;
    const bool format = (s.MenuUpdate & menu_update::kStepDiskFormat) != 0;
    const bool preload = (s.MenuUpdate & menu_update::kStepPreloadFiles) != 0;
    const std::string mode = (s.MenuUpdate & menu_update::kParallel) ? "parallel" : "serial";

    // Exactly one result for every device the job was given, and none for anything else.
    if (!report.finished)
        ledger.violation("workers did not all finish", std::to_string(report.workers_finished) +
                                                           " of " + std::to_string(report.workers));
    std::map<QString, const BridgeBefore*> by_path;
    for (const BridgeBefore& b : before)
        by_path[b.path] = &b;
    for (const auto& [path, d] : report.devices) {
        if (!by_path.count(path))
            ledger.violation("result for a device not plugged in", text(path));
        if (d.results != 1)
            ledger.violation("not exactly one PASS or FAIL",
                             text(path) + " got " + std::to_string(d.results));
    }
    ledger.not_found += static_cast<int>(before.size()) - report.found;
    // A bridge missing from the job is named as lost where discovery can tell it from another
    // make's disk; a fault that garbles its inquiry answer makes it a stranger, so the bridges
    // left out without a word are counted, not held against the run.
    std::set<QString> accounted(report.lost.begin(), report.lost.end());
    for (const auto& [path, d] : report.devices)
        accounted.insert(path);
    for (const BridgeBefore& b : before)
        if (!accounted.count(b.path))
            ++ledger.unnamed_missing;
    if (static_cast<int>(report.devices.size()) != report.found)
        ledger.violation("not exactly one PASS or FAIL",
                         std::to_string(report.found) + " devices found, " +
                             std::to_string(report.devices.size()) + " with a result");

    // Serials: each issued once, the file's counter moved by exactly the serials issued.
    std::vector<std::string> issued;
    for (const auto& [path, d] : report.devices)
        if (!d.serial.isEmpty())
            issued.push_back(text(d.serial));
    if (!pg && !issued.empty())
        ledger.violation("serial reported without the PG step", issued.front());
    int increments = 0;
    check_cfg_file(ws, ledger.increments + static_cast<int>(report.devices.size()), ledger,
                   &increments);
    check_settings_file(ws, s, ledger);
    if (increments >= 0) {
        const int moved = increments - ledger.increments;
        if (moved != static_cast<int>(issued.size()))
            ledger.violation("counter does not match the serials issued",
                             "counter +" + std::to_string(moved) + ", serials issued " +
                                 std::to_string(issued.size()));
        std::set<std::string> expected;
        for (int k = ledger.increments + 1; k <= increments; ++k)
            expected.insert(ws.issue(k).serial);
        for (const std::string& serial : issued)
            if (!expected.count(serial))
                ledger.violation("serial not from the counter's range", serial);
        ledger.increments = increments;
    }
    for (const auto& [path, d] : report.devices)
        if (!d.serial.isEmpty() && !ledger.serials.insert(text(d.serial)).second)
            ledger.violation("serial on two devices",
                             text(d.serial) + " again on " + text(path) + " (" + mode + " job, " +
                                 (d.pass ? std::string("PASS") : "FAIL: " + text(d.reason)) + ")");

    // Scans that must not be written (the chaos job gives only such): each device fails and
    // keeps its flash, its boot mode and its eFuse.
    const bool scanned = pg && (s.MenuPG & menu_pg::kSerialFromBarcode) != 0;
    for (const auto& [path, d] : report.devices) {
        const auto it = by_path.find(path);
        if (!scanned || it == by_path.end())
            continue;
        const BridgeBefore& b = *it->second;
        if (d.pass || classify_failure(d.reason).step != "barcode")
            ledger.violation("unusable scan not refused",
                             text(path) + ": " + (d.pass ? "PASS" : text(d.reason)));
        if (b.bridge->read_flash(0, b.bridge->flash_size()) != b.flash ||
            b.bridge->boot_mode() != b.mode || uuid_of(*b.bridge) != b.uuid)
            ledger.violation("device touched after an unusable scan", text(path));
    }

    for (const auto& [path, d] : report.devices) {
        ++ledger.jobs;
        const auto it = by_path.find(path);
        if (it == by_path.end())
            continue;
        const BridgeBefore& b = *it->second;
        const sim::Bridge& bridge = *b.bridge;
        if (bridge.efuse_reprogram_attempts() != b.efuse_reprograms)
            ledger.violation("eFuse byte programmed twice", text(path));
        // A chip that holds the golden image keeps it: the job may write the same golden image
        // again, never a normal image over it.
        const std::vector<std::uint8_t>& golden_code = ws.golden_code();
        if (b.golden_code == golden_code && golden_code_of(bridge) != golden_code)
            ledger.violation("normal image written over a kept golden image", text(path));
        if (!d.pass) {
            const FailureText f = classify_failure(d.reason);
            ++ledger.failed_by_step[f.step.empty() ? "unnamed" : f.step];
            if (f.step.empty())
                ledger.violation("FAIL that names no step", text(path) + ": " + text(d.reason));
            else if (f.cause.empty())
                ledger.violation("FAIL that names no cause", text(path) + ": " + text(d.reason));
            continue;
        }
        ++ledger.passed;
        const std::string who = text(path);
        if (!d.reason.isEmpty())
            ledger.violation("PASS with a failure text", who + ": " + text(d.reason));
        if (bridge.boot_mode() != sim::BootMode::Flash)
            ledger.violation("PASS device not running its firmware", who);
        const bool over = s.FwFlashBinSel == ws.over_golden_image_path;
        if (fw && !holds_image(bridge, over ? ws.over_golden_image : ws.normal_image))
            ledger.violation("PASS device without the firmware image", who);
        // A chip that runs a golden firmware already is not given the golden image.
        if (golden && b.mode != sim::BootMode::Golden &&
            !holds_golden_code(bridge, ws.golden_image))
            ledger.violation("PASS device without the golden image",
                             who + " (" + mode + " job, " + std::to_string(report.devices.size()) +
                                 " devices)");
        const std::vector<std::uint8_t> page = page_of(bridge);
        if (pg) {
            const std::string serial = text(d.serial);
            int k = 0;
            for (int i = 1; i <= ledger.increments && k == 0; ++i)
                if (ws.issue(i).serial == serial)
                    k = i;
            if (serial.empty() || k == 0)
                ledger.violation("PASS device without a serial issued", who + " " + serial);
            else if (ws.issue(k).page != page)
                ledger.violation("PASS device without the page of its serial", who + " " + serial);
            else if (const std::string wrong = decode_differs(ws, page); !wrong.empty())
                ledger.violation("PASS page that does not decode as encoded", who + ": " + wrong);
        } else if (page != b.page) {
            ledger.violation("parameter page changed without the PG step", who);
        }
        if (uuid) {
            const auto now = uuid_of(bridge);
            if (!erased(b.uuid) || erased(now))
                ledger.violation("PASS device without a new eFuse UUID", who);
        }
        if (format) {
            const sim::DiskState disk = bridge.disk();
            if (!disk.volume || disk.volume->file_system != text(s.DiskFormat) ||
                disk.volume->label != text(s.DiskVolLabel))
                ledger.violation("PASS device without the volume asked for", who);
        }
        if (preload) {
            const QDir volume(QString::fromStdString(bridge.volume_dir().string()));
            for (const auto& [name, content] : ws.preload_files) {
                QFile file(volume.filePath(name));
                if (!file.open(QIODevice::ReadOnly) || file.readAll() != content)
                    ledger.violation("PASS device without a preload file", who + " " + text(name));
            }
        }
    }
}

} // namespace chaos
