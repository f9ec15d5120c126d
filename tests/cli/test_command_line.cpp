// kvlmp's command line taken apart: the global options before the command, the command's own
// options wherever they stand, paired switches in the order given, and the user's own words in
// every refusal.

#include "global_options.h"
#include "run_options.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <utility>

namespace {

// ok stays false unless every stage that runs passes. error holds the text of the stage that
// refused.
struct Split {
    bool ok = false;
    GlobalOptions options;
    std::string error;
};

// Both stages, as main runs them, with `command_specs` for whatever command is named.
Split split(const QStringList& words, const std::vector<OptionSpec>& command_specs = {}) {
    // The command stage runs only when the global stage named a command, so {"-h"} succeeds with
    // help set and no command. The && stops at the first failing stage, which keeps that stage's
    // error.
    Split s;
    QStringList rest;
    s.ok = parse_global_options(words, &s.options, &rest, &s.error) &&
           (s.options.command.empty() ||
            parse_command_options(rest, command_specs, &s.options, &s.error));
    return s;
}

// Prepends "run" and uses the run specs. The EXPECTs record a failure but still return, applying
// whatever parsed onto `from`, which plays the record the ini would give.
ToolSettingsRecord run_settings(const QStringList& args, ToolSettingsRecord from = {}) {
    const Split s = split(QStringList{"run"} + args, run_option_specs());
    EXPECT_TRUE(s.ok) << s.error;
    RunOptions options;
    std::string error;
    EXPECT_TRUE(parse_run_options(s.options.command_options, s.options.args, &options, &error))
        << error;
    return apply_run_options(options, std::move(from));
}

TEST(CommandLine, GlobalOptionsStandBeforeOrAfterTheCommand) {
    // The same words in three orders: options before the command, after it, and mixed with the '='
    // form. Each must yield the same command, argument and options, and --simulate 2 must yield
    // two models.
    for (const QStringList& words : {QStringList{"--json", "--simulate", "2", "info", "1"},
                                     QStringList{"info", "1", "--simulate", "2", "--json"},
                                     QStringList{"--simulate=2", "info", "--json", "1"}}) {
        const Split s = split(words);
        ASSERT_TRUE(s.ok) << words.join(' ').toStdString() << ": " << s.error;
        EXPECT_EQ(s.options.command, "info");
        EXPECT_EQ(s.options.args, std::vector<std::string>{"1"});
        EXPECT_TRUE(s.options.json);
        EXPECT_TRUE(s.options.simulate.enabled);
        EXPECT_EQ(s.options.simulate.models.size(), 2u);
    }
    // "--" ends the options: what follows is the command and its arguments, whatever they look
    // like.
    const Split dashed = split({"--simulate", "1", "--", "info", "--json"});
    ASSERT_TRUE(dashed.ok) << dashed.error;
    EXPECT_EQ(dashed.options.command, "info");
    EXPECT_EQ(dashed.options.args, std::vector<std::string>{"--json"});
    EXPECT_FALSE(dashed.options.json);
    // Help and -h are the same option.
    EXPECT_TRUE(split({"-h"}).options.help);
    EXPECT_TRUE(split({"list", "--help"}).options.help);
}

TEST(CommandLine, PairedSwitchesApplyInTheOrderGivenAndTheLastWordWins) {
    ToolSettingsRecord off;
    // Starting with no bits set means only the switches can set any.
    off.MenuUpdate = 0;
    EXPECT_TRUE(run_settings({"--no-golden", "--golden"}, off).MenuUpdate &
                menu_update::kGoldenBinary);
    EXPECT_FALSE(run_settings({"--golden", "--no-golden"}, off).MenuUpdate &
                 menu_update::kGoldenBinary);
    // --parallel is the last of the paired words, so parallel ends up set, and --golden between
    // them does not interfere.
    EXPECT_TRUE(run_settings({"--serial", "--golden", "--parallel"}, off).MenuUpdate &
                menu_update::kParallel);
    ToolSettingsRecord on;
    on.MenuUpdate = menu_update::kParallel;
    // The record starts in parallel mode, and --serial given last clears it.
    EXPECT_FALSE(run_settings({"--parallel", "--serial"}, on).MenuUpdate & menu_update::kParallel);
    // Nothing given: the ini's choice stays.
    EXPECT_TRUE(run_settings({}, on).MenuUpdate & menu_update::kParallel);
}

TEST(CommandLine, ValuesInEitherFormAndTheLastOfTheSameOptionCounts) {
    // --cfg is given twice, so second.cfg wins. "0" is the device argument standing among the
    // options.
    const ToolSettingsRecord s = run_settings(
        {"--cfg", "first.cfg", "--label=-DASH-", "0", "--cfg=second.cfg", "--fs", "NTFS"});
    EXPECT_EQ(s.CfgSel, QStringLiteral("second.cfg"));
    EXPECT_EQ(s.DiskVolLabel, QStringLiteral("-DASH-"));
    EXPECT_EQ(s.DiskFormat, QStringLiteral("NTFS"));
    // A value that looks like an option is still the value.
    EXPECT_EQ(run_settings({"--label", "--fs"}).DiskVolLabel, QStringLiteral("--fs"));

    // pool is optional. It is nullopt when neither switch appears, an empty string when --no-pool
    // comes last, and the URL when --pool comes last.
    const auto pool_of = [](const QStringList& args) {
        const Split s = split(QStringList{"run"} + args, run_option_specs());
        EXPECT_TRUE(s.ok) << s.error;
        RunOptions options;
        std::string error;
        EXPECT_TRUE(parse_run_options(s.options.command_options, s.options.args, &options, &error));
        return options.pool;
    };
    EXPECT_EQ(pool_of({"--pool", "sqlite:a.db", "--no-pool"}), std::string());
    EXPECT_EQ(pool_of({"--no-pool", "--pool", "sqlite:a.db"}), std::string("sqlite:a.db"));
    EXPECT_EQ(pool_of({}), std::nullopt);
}

TEST(CommandLine, RefusalsNameTheWordAsWritten) {
    struct Case {
        QStringList words;
        std::string says;
    };
    // Each refusal quotes the word as typed: -loud keeps its single dash, and --bogus is named
    // without its =1.
    const Case cases[] = {
        {{"--loud", "list"}, "unknown option \"--loud\""},
        {{"-loud", "list"}, "unknown option \"-loud\""},
        {{"run", "--bogus=1"}, "unknown option \"--bogus\""},
        {{"run", "--steps", "fw", "--cfg"}, "--cfg needs a value"},
        {{"--simulate"}, "--simulate needs a value"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"run", "--no-pool=sqlite:a.db"}, "--no-pool takes no value"},
        {{"--record", "", "list"}, "option \"--record\" needs a file name"},
        {{"--sim-state", "x", "list"}, "--sim-state needs --simulate"},
        // A run option is no option of list.
        {{"list", "--cfg", "a.cfg"}, "unknown option \"--cfg\""},
    };
    for (const Case& c : cases) {
        // Only cases that name run get the run specs, so "list --cfg" is refused as unknown.
        const Split s = split(c.words, c.words.contains("run") ? run_option_specs()
                                                               : std::vector<OptionSpec>{});
        EXPECT_FALSE(s.ok) << c.words.join(' ').toStdString();
        EXPECT_NE(s.error.find(c.says), std::string::npos)
            << c.words.join(' ').toStdString() << ": " << s.error;
    }
}

TEST(CommandLine, RunRefusesASecondDeviceAndAnUnknownStep) {
    // Two positional words pass the splitting stage. Only parse_run_options refuses them, and it
    // lists both in its message.
    const Split s = split({"run", "0", "1"}, run_option_specs());
    ASSERT_TRUE(s.ok) << s.error;
    RunOptions options;
    std::string error;
    EXPECT_FALSE(parse_run_options(s.options.command_options, s.options.args, &options, &error));
    EXPECT_EQ(error, "more than one device given (0, 1)");
    // One unknown name in the comma list refuses the whole --steps value, and the message names
    // that word.
    const Split steps = split({"run", "--steps", "fw,flash"}, run_option_specs());
    ASSERT_TRUE(steps.ok) << steps.error;
    EXPECT_FALSE(
        parse_run_options(steps.options.command_options, steps.options.args, &options, &error));
    EXPECT_NE(error.find("unknown step \"flash\""), std::string::npos) << error;
}

} // namespace
