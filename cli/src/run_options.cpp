/*
 * Turns the parsed `kvlmp run` command line into a RunOptions and applies it to the ini's
 * ToolSettingsRecord. Three tables drive both parsing and help: switch pairs that map to one bit
 * of a menu word, selection options that map to a QString member, and step names that map to
 * MenuUpdate bits. parse_run_options only records what was given. apply_run_options then overlays
 * the steps, the switches in command-line order, and the selections on a copy of the record.
 * run_option_specs renders the same tables with a fresh ini's values, so the help shows each
 * default.
 */
#include "run_options.h"

#include <QString>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

namespace {

// Describes one on/off pair. `word` picks which menu word holds the bit, so one table covers
// MenuUpdate, MenuPG and MenuOthers.
struct SwitchOption {
    const char* on;
    const char* off;
    std::uint32_t ToolSettingsRecord::*word;
    std::uint32_t bit;
    const char* help; // what "on" does
};

// A function-local static is built once on first use, so callers from any translation unit see it
// initialised.
const std::vector<SwitchOption>& switch_options() {
    static const std::vector<SwitchOption> table = {
        {"--golden", "--no-golden", &ToolSettingsRecord::MenuUpdate, menu_update::kGoldenBinary,
         "golden mode: the golden (recovery) image is written as well as the normal one"},
        {"--parallel", "--serial", &ToolSettingsRecord::MenuUpdate, menu_update::kParallel,
         "one worker per device at the same time (--serial: one device after the other)"},
        {"--inc-serial", "--no-inc-serial", &ToolSettingsRecord::MenuPG, menu_pg::kIncrementSerial,
         "each device gets the configuration file's next serial number"},
        {"--barcode-serial", "--no-barcode-serial", &ToolSettingsRecord::MenuPG,
         menu_pg::kSerialFromBarcode,
         "each device gets the serial on its line of standard input, in device order"},
        {"--uuid", "--no-uuid", &ToolSettingsRecord::MenuPG, menu_pg::kWriteUuid,
         "write a random UUID into the chip's eFuse (once per chip: eFuse burns for good)"},
        {"--force-usb2", "--no-force-usb2", &ToolSettingsRecord::MenuPG,
         menu_pg::kDisconnectForceUsb2, "restart the chips with their link forced to USB 2"},
        {"--force-disconnect", "--no-force-disconnect", &ToolSettingsRecord::MenuPG,
         menu_pg::kForceDisconnect, "disconnect each device from the bus at the end of its job"},
        {"--csv", "--no-csv", &ToolSettingsRecord::MenuOthers, menu_others::kGenerateCsv,
         "write each device's result file in csv_log/"},
    };
    return table;
}

struct SelectionOption {
    QString ToolSettingsRecord::*member;
    const char* value; // the value's name in the help
    const char* help;
};

// Ordered as the help lists them.
const std::vector<std::pair<std::string, SelectionOption>>& selection_options() {
    // A vector of pairs keeps the help in this order, where a map would sort the names.
    static const std::vector<std::pair<std::string, SelectionOption>> table = {
        {"--cfg",
         {&ToolSettingsRecord::CfgSel, "FILE", "the configuration file the PG step encodes"}},
        {"--fw", {&ToolSettingsRecord::FwFlashBinSel, "FILE", "the normal firmware image"}},
        {"--golden-fw",
         {&ToolSettingsRecord::FwGoldenBinSel, "FILE", "the golden firmware image (--golden)"}},
        {"--led", {&ToolSettingsRecord::LedSel, "FILE", "the LED firmware image"}},
        {"--iso", {&ToolSettingsRecord::IsoSel, "FILE", "the CD-ROM image the iso step burns"}},
        {"--img", {&ToolSettingsRecord::ImgSel, "FILE", "the shadow MBR image of the mbr step"}},
        {"--preload",
         {&ToolSettingsRecord::PreloadSel, "DIR", "the folder the preload step copies"}},
        {"--partition",
         {&ToolSettingsRecord::DiskPartition, "GPT|MBR", "the format step's partition table"}},
        {"--fs", {&ToolSettingsRecord::DiskFormat, "exFAT|NTFS", "the format step's file system"}},
        {"--label", {&ToolSettingsRecord::DiskVolLabel, "TEXT", "the formatted volume's label"}},
    };
    return table;
}

constexpr const char* kStepsOption = "--steps";
// A line's serial pool and this station's name in it.
constexpr const char* kPoolOption = "--pool";
// --no-pool has no field of its own: it sets `pool` to an empty string, which differs from the
// pool not being given (nullopt).
constexpr const char* kNoPoolOption = "--no-pool";
constexpr const char* kSeriesOption = "--series";
constexpr const char* kStationOption = "--station";
constexpr const char* kLeaseOption = "--lease";

// Iterating a std::map is alphabetical, so step_list prints format,fw,iso,led,mbr,pg,preload
// whatever order the steps run in.
const std::map<std::string, std::uint32_t>& step_names() {
    static const std::map<std::string, std::uint32_t> table = {
        {"fw", menu_update::kStepFirmware},
        {"led", menu_update::kStepLed},
        {"pg", menu_update::kStepPg},
        {"iso", menu_update::kStepBurnCdrom},
        {"format", menu_update::kStepDiskFormat},
        {"mbr", menu_update::kStepWriteMbr},
        {"preload", menu_update::kStepPreloadFiles},
    };
    return table;
}

// Example: "pg,fw" ORs kStepPg and kStepFirmware, and order and repeats do not matter. An empty
// text gives bits 0, and a trailing comma adds nothing. "fw,,pg" yields an empty name, which is
// rejected as unknown.
bool parse_steps(const std::string& text, std::uint32_t* bits, std::string* error) {
    *bits = 0;
    std::stringstream list(text);
    std::string name;
    while (std::getline(list, name, ',')) {
        const auto it = step_names().find(name);
        if (it == step_names().end()) {
            *error = "unknown step \"" + name + "\" (fw, led, pg, iso, format, mbr, preload)";
            return false;
        }
        *bits |= it->second;
    }
    return true;
}

} // namespace

bool parse_run_options(const ParsedOptions& parsed, const std::vector<std::string>& args,
                       RunOptions* options, std::string* error) {
    *options = RunOptions{};
    // Only one positional device is taken; the message quotes the first two given.
    if (args.size() > 1) {
        *error = "more than one device given (" + args[0] + ", " + args[1] + ")";
        return false;
    }
    options->dev = args.empty() ? std::string() : args.front();
    // The on/off choices apply in command-line order: the last word of a pair wins.
    for (const std::string& word : parsed.found()) {
        for (const SwitchOption& s : switch_options()) {
            if (word == s.on || word == s.off)
                options->switches.push_back({s.word, s.bit, word == s.on});
        }
        // Example: "--pool sqlite:a --no-pool" leaves an empty string, while "--no-pool --pool
        // sqlite:a" leaves sqlite:a.
        if (word == kNoPoolOption)
            options->pool = std::string();
        else if (word == kPoolOption)
            options->pool = *parsed.value(kPoolOption);
    }
    if (const std::optional<std::string> steps = parsed.value(kStepsOption)) {
        std::uint32_t bits = 0;
        if (!parse_steps(*steps, &bits, error))
            return false;
        options->steps = bits;
    }
    options->series = parsed.value(kSeriesOption);
    if (const std::optional<std::string> lease = parsed.value(kLeaseOption)) {
        bool ok = false;
        const int n = QString::fromStdString(*lease).toInt(&ok);
        // toInt sets `ok` false for non-numeric text such as "1e3" and for values beyond int. "-5"
        // parses but fails the range check, as does 100001.
        if (!ok || n < 0 || n > 100000) {
            *error = "--lease needs a number of serials from 0 to 100000";
            return false;
        }
        options->lease = n;
    }
    if (const std::optional<std::string> station = parsed.value(kStationOption)) {
        // An explicitly empty --station is refused; leaving the option out leaves `station` empty.
        if (station->empty()) {
            *error = "--station needs a name";
            return false;
        }
        // The name goes into CSV output and onto terminals: a leading = + - @ would be a
        // formula to a spreadsheet, a control character a command to a terminal.
        const bool formula = std::string("=+-@").find(station->front()) != std::string::npos;
        // The cast to unsigned char keeps UTF-8 bytes of 0x80 and above from counting as control
        // characters where char is signed.
        const bool control = std::any_of(station->begin(), station->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (formula || control) {
            // Not echoed: the value itself is what must not reach the terminal.
            *error = "--station must not begin with = + - @ nor hold control characters";
            return false;
        }
        options->station = *station;
    }
    // Selections follow table order, not command-line order, and each member appears at most once.
    for (const auto& [name, selection] : selection_options()) {
        if (const std::optional<std::string> text = parsed.value(name))
            options->selections.push_back({selection.member, *text});
    }
    return true;
}

// Only member identity counts, so an empty --label still counts as given.
bool RunOptions::sets_disk_format() const {
    for (const Selection& s : selections) {
        if (s.member == &ToolSettingsRecord::DiskPartition ||
            s.member == &ToolSettingsRecord::DiskFormat ||
            s.member == &ToolSettingsRecord::DiskVolLabel)
            return true;
    }
    return false;
}

ToolSettingsRecord apply_run_options(const RunOptions& options, ToolSettingsRecord settings) {
    if (options.steps) {
        // Example: an ini with kStepFirmware|kGoldenBinary and "--steps pg" gives
        // kStepPg|kGoldenBinary. Only bits inside kAllSteps are replaced, so mode bits such as
        // kGoldenBinary and kParallel survive.
        settings.MenuUpdate = (settings.MenuUpdate & ~kAllSteps) | *options.steps;
    }
    // Each entry sets or clears its one bit in turn, so the last word of a repeated pair decides.
    for (const RunOptions::Switch& s : options.switches) {
        std::uint32_t& word = settings.*(s.word);
        word = s.on ? (word | s.bit) : (word & ~s.bit);
    }
    // The text replaces the ini's value as given; no check on it is made here.
    for (const RunOptions::Selection& s : options.selections)
        settings.*(s.member) = QString::fromStdString(s.text);
    // `settings` is taken by value, so the caller's record stays unchanged.
    return settings;
}

namespace {

// Names come out in map order joined by commas, or "none" when no step bit is set.
std::string step_list(std::uint32_t bits) {
    std::string names;
    for (const auto& [name, bit] : step_names()) {
        if (bits & bit)
            names += (names.empty() ? "" : ",") + name;
    }
    return names.empty() ? "none" : names;
}

} // namespace

std::vector<OptionSpec> run_option_specs() {
    // What a new kvlmptool.ini holds, which is what an option not given means on a new station.
    const ToolSettingsRecord fresh = ToolSettingsRecord::defaults();
    std::vector<OptionSpec> specs;
    specs.push_back({kStepsOption, "fw,led,pg,iso,format,mbr,preload",
                     "the steps to run, in their fixed order whatever the list's order (new "
                     "ini: " +
                         step_list(fresh.MenuUpdate & kAllSteps) + ")"});
    // Each selection row ends with the fresh ini's value, or "none" when that value is empty.
    for (const auto& [name, selection] : selection_options()) {
        const QString value = fresh.*(selection.member);
        specs.push_back({name, selection.value,
                         std::string(selection.help) + " (new ini: " +
                             (value.isEmpty() ? std::string("none") : value.toStdString()) + ")"});
    }
    for (const SwitchOption& s : switch_options()) {
        // Example: if a fresh ini has kParallel set, the row "--parallel, --serial" ends with
        // "(new ini: --parallel)".
        const bool on = (fresh.*(s.word) & s.bit) != 0;
        specs.push_back({std::string(s.on) + ", " + s.off, "",
                         std::string(s.help) + " (new ini: " + (on ? s.on : s.off) + ")"});
    }
    // These rows have no record member to read a fresh value from; only the lease row states its
    // default, in its own text.
    specs.push_back({std::string(kPoolOption) + ", " + kNoPoolOption, "URL",
                     "take serials from a shared pool instead of the configuration file's "
                     "counter: sqlite:PATH or postgresql://user@host/db (the password comes from "
                     "PGPASSWORD or a pgpass file, never from the URL)"});
    specs.push_back({kSeriesOption, "NAME", "the pool's series (default: its only one)"});
    specs.push_back({kLeaseOption, "N",
                     "take the pool's serials N at a time into the station's journal "
                     "(lease_journal.sqlite), so that the station goes on while the pool is "
                     "unreachable; 0: one take per device (new ini: 0)"});
    specs.push_back({kStationOption, "NAME",
                     "this station's name in the pool and the records (default: the host name)"});
    return specs;
}

std::vector<std::string> run_option_names() {
    // Built from the same rows as the help, so every word the parser takes is documented.
    return option_words(run_option_specs());
}
