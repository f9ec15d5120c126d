#pragma once
// The options of `kvlmp run` and how they change the tool settings read from the ini file:
// --steps replaces the step selection, paired on/off options set or clear one bit each, file
// and disk options replace their selection. What is not given stays as the ini has it.

#include "command_line.h"
#include "tool_settings_record.h"

#include <optional>
#include <string>
#include <vector>

// Every step bit of MenuUpdate.
constexpr std::uint32_t kAllSteps = menu_update::kStepFirmware | menu_update::kStepLed |
                                    menu_update::kStepPg | menu_update::kStepBurnCdrom |
                                    menu_update::kStepDiskFormat | menu_update::kStepWriteMbr |
                                    menu_update::kStepPreloadFiles;

struct RunOptions {
    std::string dev;                    // empty: every device found
    std::optional<std::uint32_t> steps; // MenuUpdate step bits
    // On/off choices: (menu word, bit, value) in command-line order.
    struct Switch {
        std::uint32_t ToolSettingsRecord::*word;
        std::uint32_t bit;
        bool on;
    };
    std::vector<Switch> switches;
    // Selections: (member of the record, text).
    struct Selection {
        QString ToolSettingsRecord::*member;
        std::string text;
    };
    std::vector<Selection> selections;
    // Production line: --pool URL / --no-pool (kept in the ini like the other choices),
    // --series NAME, --station NAME.
    std::optional<std::string> pool;
    std::optional<std::string> series;
    std::string station;
    // --lease N: serials per lease (kept in the ini); 0: one take from the pool per device.
    std::optional<int> lease;

    // Whether --partition, --fs or --label was given (their values are checked before anything
    // is saved, whatever the steps).
    bool sets_disk_format() const;
};

// The run options among what the parser found (`parsed`, from run_option_specs()) and the device
// among the other arguments (`args`). False with a message for the user on an unknown step
// name, an empty station name or a second device.
bool parse_run_options(const ParsedOptions& parsed, const std::vector<std::string>& args,
                       RunOptions* options, std::string* error);

// The settings with the options applied.
ToolSettingsRecord apply_run_options(const RunOptions& options, ToolSettingsRecord settings);

// The options' rows, for the parser and the help, made from the parser's tables with what a new
// ini holds.
std::vector<OptionSpec> run_option_specs();
// Every option word the parser takes (both words of a pair).
std::vector<std::string> run_option_names();
