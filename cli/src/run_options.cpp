#include "run_options.h"

#include <QString>

#include <map>
#include <sstream>

namespace {

struct SwitchOption {
    const char* on;
    const char* off;
    std::uint32_t ToolSettingsRecord::*word;
    std::uint32_t bit;
};

const std::vector<SwitchOption>& switch_options() {
    static const std::vector<SwitchOption> table = {
        {"--golden", "--no-golden", &ToolSettingsRecord::MenuUpdate, menu_update::kGoldenBinary},
        {"--parallel", "--serial", &ToolSettingsRecord::MenuUpdate, menu_update::kParallel},
        {"--inc-serial", "--no-inc-serial", &ToolSettingsRecord::MenuPG, menu_pg::kIncrementSerial},
        {"--uuid", "--no-uuid", &ToolSettingsRecord::MenuPG, menu_pg::kWriteUuid},
        {"--force-usb2", "--no-force-usb2", &ToolSettingsRecord::MenuPG,
         menu_pg::kDisconnectForceUsb2},
        {"--force-disconnect", "--no-force-disconnect", &ToolSettingsRecord::MenuPG,
         menu_pg::kForceDisconnect},
        {"--csv", "--no-csv", &ToolSettingsRecord::MenuOthers, menu_others::kGenerateCsv},
    };
    return table;
}

const std::map<std::string, QString ToolSettingsRecord::*>& selection_options() {
    static const std::map<std::string, QString ToolSettingsRecord::*> table = {
        {"--cfg", &ToolSettingsRecord::CfgSel},
        {"--fw", &ToolSettingsRecord::FwFlashBinSel},
        {"--golden-fw", &ToolSettingsRecord::FwGoldenBinSel},
        {"--led", &ToolSettingsRecord::LedSel},
        {"--iso", &ToolSettingsRecord::IsoSel},
        {"--img", &ToolSettingsRecord::ImgSel},
        {"--preload", &ToolSettingsRecord::PreloadSel},
        {"--partition", &ToolSettingsRecord::DiskPartition},
        {"--fs", &ToolSettingsRecord::DiskFormat},
        {"--label", &ToolSettingsRecord::DiskVolLabel},
    };
    return table;
}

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

bool parse_run_options(const std::vector<std::string>& args, RunOptions* options,
                       std::string* error) {
    *options = RunOptions{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        bool matched = false;
        for (const SwitchOption& s : switch_options()) {
            if (arg == s.on || arg == s.off) {
                options->switches.push_back({s.word, s.bit, arg == s.on});
                matched = true;
            }
        }
        if (matched)
            continue;
        std::string text;
        if (arg == "--steps") {
            std::uint32_t bits = 0;
            if (!value(&text) || !parse_steps(text, &bits, error))
                return false;
            options->steps = bits;
        } else if (arg == "--pool" || arg == "--series") {
            if (!value(&text))
                return false;
            (arg == "--pool" ? options->pool : options->series) = text;
        } else if (arg == "--no-pool") {
            options->pool = std::string();
        } else if (arg == "--station") {
            if (!value(&text))
                return false;
            if (text.empty()) {
                *error = "--station needs a name";
                return false;
            }
            options->station = text;
        } else if (const auto it = selection_options().find(arg); it != selection_options().end()) {
            if (!value(&text))
                return false;
            options->selections.push_back({it->second, text});
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else if (options->dev.empty()) {
            options->dev = arg;
        } else {
            *error = "more than one device given (" + options->dev + ", " + arg + ")";
            return false;
        }
    }
    return true;
}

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
        settings.MenuUpdate = (settings.MenuUpdate & ~kAllSteps) | *options.steps;
    }
    for (const RunOptions::Switch& s : options.switches) {
        std::uint32_t& word = settings.*(s.word);
        word = s.on ? (word | s.bit) : (word & ~s.bit);
    }
    for (const RunOptions::Selection& s : options.selections)
        settings.*(s.member) = QString::fromStdString(s.text);
    return settings;
}

const char* run_options_help() {
    return "run options (what is not given comes from kvlmptool.ini):\n"
           "  --steps fw,led,pg,iso,format,mbr,preload   the steps to run\n"
           "  --cfg F --fw F --golden-fw F --led F --iso F --img F --preload DIR\n"
           "  --partition GPT|MBR --fs exFAT|NTFS --label TEXT\n"
           "  --golden/--no-golden --parallel/--serial --inc-serial/--no-inc-serial\n"
           "  --uuid/--no-uuid --force-usb2/--no-force-usb2\n"
           "  --force-disconnect/--no-force-disconnect --csv/--no-csv\n"
           "  --pool URL|--no-pool  serials from a shared pool: sqlite:PATH or\n"
           "                   postgresql://user@host/db (password from PGPASSWORD or pgpass)\n"
           "  --series NAME    the pool's series (default: its only one)\n"
           "  --station NAME   this station's name in the pool and records (default: host name)\n";
}
