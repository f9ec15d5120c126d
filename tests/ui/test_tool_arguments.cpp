// The operator tool's command line: the simulation options in both forms, and every refusal in
// the tool's own words.

#include "path_text.h"
#include "tool_arguments.h"

#include <gtest/gtest.h>

namespace {

// The program name goes first, as on a real command line, so every word passed in is an argument
// after it.
QStringList line(std::initializer_list<const char*> words) {
    QStringList list{QStringLiteral("kvlmptool")};
    for (const char* word : words)
        list << QString::fromUtf8(word);
    return list;
}

// With no arguments, simulation stays off and the state folder still gets its default
// "sim-devices".
TEST(ToolArguments, NoOptionsMeansAttachedDevices) {
    sim::SimulateOptions options;
    std::string error;
    ASSERT_TRUE(read_simulate_arguments(line({}), &options, &error)) << error;
    EXPECT_FALSE(options.enabled);
    EXPECT_EQ(options.state_dir, std::filesystem::path("sim-devices"));
}

// Both forms are used here: "--opt value" and "--opt=value". The count "3" yields three models,
// and of two --sim-state options the later one, "second", wins.
TEST(ToolArguments, EveryOptionInEitherFormAndTheLastOfARepeatedOne) {
    sim::SimulateOptions options;
    std::string error;
    ASSERT_TRUE(read_simulate_arguments(
        line({"--simulate", "3", "--sim-timing=line", "--sim-faults", "seed=9,io=0.25",
              "--sim-state=first", "--sim-state", "second"}),
        &options, &error))
        << error;
    EXPECT_TRUE(options.enabled);
    EXPECT_EQ(options.models.size(), 3u);
    EXPECT_EQ(options.timing, sim::TimingProfileName::Line);
    ASSERT_TRUE(options.faults.has_value());
    EXPECT_EQ(options.faults->seed, 9u);
    // "seed=9,io=0.25" sets the seed to 9 and the I/O fault rate to 0.25.
    EXPECT_DOUBLE_EQ(options.faults->rates[sim::FaultKind::Io], 0.25);
    EXPECT_EQ(options.state_dir, std::filesystem::path("second"));
}

// Umlaut, Japanese text and an emoji must survive the round trip to a filesystem path and back,
// unchanged.
TEST(ToolArguments, AStateFolderNamedOutsideAsciiKeepsEveryCharacter) {
    const QString folder = QString::fromUtf8("Zustände/ライン 🔧");
    sim::SimulateOptions options;
    std::string error;
    ASSERT_TRUE(read_simulate_arguments(
        QStringList{QStringLiteral("kvlmptool"), QStringLiteral("--simulate"),
                    QStringLiteral("KVL4410B-CG"), QStringLiteral("--sim-state"), folder},
        &options, &error))
        << error;
    EXPECT_EQ(options.state_dir, to_path(folder));
    EXPECT_EQ(path_qstring(options.state_dir), folder);
    ASSERT_EQ(options.models.size(), 1u);
    // A model name given in place of a count yields exactly one device of that model.
    EXPECT_EQ(options.models[0], std::optional<std::string>("KVL4410B-CG"));
}

// Each line must be refused with exactly this message. An empty "=value" counts as a missing
// value, any sim option without --simulate is refused, and a count of 0 falls outside 1 to 64.
TEST(ToolArguments, RefusalsSayWhatIsWrong) {
    const struct {
        QStringList arguments;
        std::string says;
    } cases[] = {
        {line({"--bogus"}), "unknown option \"--bogus\""},
        {line({"--simulate", "1", "--bogus=7"}), "unknown option \"--bogus\""},
        {line({"--simulate", "1", "stray"}), "unknown option \"stray\""},
        {line({"--simulate"}), "--simulate needs a value."},
        {line({"--simulate", "1", "--sim-faults"}), "--sim-faults needs a value."},
        {line({"--simulate="}), "--simulate needs a value."},
        {line({"--simulate", "1", "--sim-state="}), "--sim-state needs a value."},
        {line({"--sim-state", "x"}), "--sim-state needs --simulate."},
        {line({"--sim-timing", "line"}), "--sim-timing needs --simulate."},
        {line({"--simulate", "2", "--sim-timing", "slow"}),
         "--sim-timing: \"slow\" is neither instant nor line."},
        {line({"--simulate", "0"}), "--simulate: the device count must be between 1 and 64."},
    };
    // Fresh options and error text for each case, so nothing one case leaves behind can let the
    // next one pass.
    for (const auto& c : cases) {
        sim::SimulateOptions options;
        std::string error;
        EXPECT_FALSE(read_simulate_arguments(c.arguments, &options, &error))
            << c.arguments.join(' ').toStdString();
        EXPECT_EQ(error, c.says) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
