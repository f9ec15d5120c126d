// --simulate and --sim-state, and the simulation a front end starts with them.

#include "sim_harness.h"

#include "platform/sim/simulation.h"
#include "platform/usb_tree.h"
#include "sim/simulate_options.h"

#include <fstream>
#include <random>
#include <set>

namespace sim_test {
namespace {

namespace fs = std::filesystem;

// A bare number gives that many empty entries, meaning no model is chosen. A comma list gives one
// named entry each.
TEST(SimulateSpec, CountOrModelList) {
    std::vector<std::optional<std::string>> models;
    std::string error;
    ASSERT_TRUE(sim::parse_simulate_spec("4", &models, &error));
    EXPECT_EQ(models.size(), 4u);
    EXPECT_FALSE(models[0].has_value());
    // Parsing into the same vector replaces the four entries, leaving two. The space after the
    // comma is not kept, since the second entry compares equal without it.
    ASSERT_TRUE(sim::parse_simulate_spec("KVL4410B-CG, KVL4420-VAA-CG", &models, &error));
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(*models[1], "KVL4420-VAA-CG");
}

TEST(SimulateSpec, BadSpecsSayWhatIsWrong) {
    struct Case {
        const char* spec;
        const char* says;
    } cases[] = {{"", "needs a device count"},
                 {"0", "between 1 and 64"},
                 {"65", "between 1 and 64"},
                 {"99999999999", "between 1 and 64"},
                 {"KVL4410B-CG,,KVE3347", "empty entry"},
                 {"KVL4410B-CG,KVL9", "unknown chip model \"KVL9\""}};
    for (const Case& c : cases) {
        std::vector<std::optional<std::string>> models;
        std::string error;
        EXPECT_FALSE(sim::parse_simulate_spec(c.spec, &models, &error)) << c.spec;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // An unknown model's error lists the valid models. The checks cover the start of the list and
    // its last entry, which ends the sentence with a full stop.
    std::vector<std::optional<std::string>> models;
    std::string error;
    sim::parse_simulate_spec("NOPE", &models, &error);
    EXPECT_NE(error.find("Valid models: KVE2296, KVL4410A"), std::string::npos) << error;
    EXPECT_NE(error.find("KVL4401GSR-VB-CG."), std::string::npos) << error;
}

TEST(SimulateSpec, FaultSpecGivesSeedAndRates) {
    sim::FaultSpec spec;
    std::string error;
    // Each NAME=VALUE sets the seed or one fault kind's rate. A rate of exactly 1 is accepted, as
    // bootmode=1 shows, while 1.5 and -0.1 are refused below.
    ASSERT_TRUE(sim::parse_fault_spec(
        "seed=7,io=0.01,sense=0.01,flip=0.005,hang=0.001,noreturn=0.01,bootmode=1", &spec, &error))
        << error;
    EXPECT_EQ(spec.seed, 7u);
    EXPECT_DOUBLE_EQ(spec.rates[sim::FaultKind::Io], 0.01);
    EXPECT_DOUBLE_EQ(spec.rates[sim::FaultKind::Flip], 0.005);
    EXPECT_DOUBLE_EQ(spec.rates[sim::FaultKind::Hang], 0.001);
    EXPECT_DOUBLE_EQ(spec.rates[sim::FaultKind::NoReturn], 0.01);
    EXPECT_DOUBLE_EQ(spec.rates[sim::FaultKind::BootMode], 1.0);

    struct Case {
        const char* spec;
        const char* says;
    } cases[] = {{"", "needs entries"},
                 {"io", "\"io\" is not NAME=VALUE"},
                 {"io=", "\"io=\" is not NAME=VALUE"},
                 {"io=1.5", "rate of io \"1.5\""},
                 {"io=-0.1", "rate of io \"-0.1\""},
                 {"io=abc", "rate of io"},
                 {"seed=x", "the seed \"x\""},
                 {"seed=99999999999999999999", "the seed"},
                 {"smoke=0.1", "unknown fault kind \"smoke\". Kinds: seed, io, sense, flip"}};
    // The spec from the successful parse is reused. Only the failure and its message are checked,
    // not what is left in the spec.
    for (const Case& c : cases) {
        EXPECT_FALSE(sim::parse_fault_spec(c.spec, &spec, &error)) << c.spec;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.spec << ": " << error;
    }
    // The per-device seed changes with the device index and with the base seed, so two devices
    // under one spec get different seeds.
    EXPECT_NE(sim::device_fault_seed(7, 0), sim::device_fault_seed(7, 1));
    EXPECT_NE(sim::device_fault_seed(7, 0), sim::device_fault_seed(8, 0));
}

TEST(SimulateSpec, SimFaultsNeedsSimulate) {
    sim::SimulateOptionValues values;
    values.faults = "seed=1,io=0.5";
    sim::SimulateOptions o;
    std::string error;
    EXPECT_FALSE(sim::simulate_options_from_values(values, &o, &error));
    EXPECT_EQ(error, "--sim-faults needs --simulate.");
    // With --simulate given, the parsed spec is carried into o.faults.
    values.simulate = "1";
    values.faults = "seed=3,hang=0.5";
    ASSERT_TRUE(sim::simulate_options_from_values(values, &o, &error)) << error;
    ASSERT_TRUE(o.faults.has_value());
    EXPECT_EQ(o.faults->seed, 3u);
    EXPECT_DOUBLE_EQ(o.faults->rates[sim::FaultKind::Hang], 0.5);
}

TEST(SimulateSpec, ValuesGiveTheSimulationAndItsFolder) {
    sim::SimulateOptionValues values;
    values.simulate = "2";
    values.state_dir = fs::path("st");
    sim::SimulateOptions o;
    std::string error;
    ASSERT_TRUE(sim::simulate_options_from_values(values, &o, &error)) << error;
    EXPECT_TRUE(o.enabled);
    EXPECT_EQ(o.models.size(), 2u);
    EXPECT_EQ(o.state_dir, fs::path("st"));

    sim::SimulateOptions none;
    // Nothing given means simulation is off, and the folder falls back to the relative path
    // sim-devices.
    ASSERT_TRUE(sim::simulate_options_from_values({}, &none, &error));
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.state_dir, fs::path("sim-devices"));

    struct Case {
        sim::SimulateOptionValues values;
        const char* says;
    } cases[] = {
        {{std::string(), std::nullopt, std::nullopt, std::nullopt}, "--simulate needs a value."},
        {{std::string("1"), fs::path(), std::nullopt, std::nullopt}, "--sim-state needs a value."},
        {{std::nullopt, fs::path("d"), std::nullopt, std::nullopt},
         "--sim-state needs --simulate."},
    };
    // A fresh options object for each case, so nothing from an earlier case can make one pass.
    for (const Case& c : cases) {
        sim::SimulateOptions o2;
        EXPECT_FALSE(sim::simulate_options_from_values(c.values, &o2, &error));
        EXPECT_EQ(error, c.says);
    }
}

TEST(SimulateSpec, TimingProfileIsChosenByName) {
    sim::SimulateOptionValues values;
    values.simulate = "1";
    values.timing = "line";
    sim::SimulateOptions o;
    std::string error;
    ASSERT_TRUE(sim::simulate_options_from_values(values, &o, &error)) << error;
    EXPECT_EQ(o.timing, sim::TimingProfileName::Line);
    // With no timing named, the default is Instant.
    EXPECT_EQ(sim::SimulateOptions{}.timing, sim::TimingProfileName::Instant);

    struct Case {
        std::optional<std::string> simulate;
        std::string timing;
        const char* says;
    } cases[] = {{std::string("1"), "fast", "neither instant nor line"},
                 {std::nullopt, "line", "--sim-timing needs --simulate"},
                 {std::string("1"), "", "needs a value"}};
    for (const Case& c : cases) {
        sim::SimulateOptionValues bad;
        bad.simulate = c.simulate;
        bad.timing = c.timing;
        sim::SimulateOptions o2;
        EXPECT_FALSE(sim::simulate_options_from_values(bad, &o2, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(TimingProfile, LineProgramsFlashAtALineRateAndInstantTakesNoTime) {
    // A 64 KiB flash write chunk: well visible on a progress bar, far below any time-out.
    const auto line = sim::timing_profile(sim::TimingProfileName::Line);
    const auto chunk = sim::request_duration(line.timing, 0x10000, true);
    EXPECT_GT(chunk, std::chrono::milliseconds(50));
    EXPECT_LT(chunk, std::chrono::seconds(1));
    // The same 64 KiB without the write flag takes less than a tenth of the write.
    EXPECT_LT(sim::request_duration(line.timing, 0x10000, false), chunk / 10);
    EXPECT_GE(line.restart_delay, std::chrono::seconds(1));
    // A hung request holds its caller for the whole time-out on a line.
    EXPECT_EQ(sim::time_out_wait(line.timing, 10), std::chrono::seconds(10));

    const auto instant = sim::timing_profile(sim::TimingProfileName::Instant);
    // The instant profile spends no time on requests.
    EXPECT_EQ(sim::request_duration(instant.timing, 0x10000, true).count(), 0);
    EXPECT_LT(instant.restart_delay, line.restart_delay);
    // Even the instant profile waits a little on a time-out. The wait must be above zero and below
    // a hundredth of the line's 10 s, so under 100 ms.
    EXPECT_GT(sim::time_out_wait(instant.timing, 10).count(), 0);
    EXPECT_LT(sim::time_out_wait(instant.timing, 10), sim::time_out_wait(line.timing, 10) / 100);
}

// Each test gets an enabled simulation over a fresh random folder under the temp directory, which
// the destructor removes.
class SimulationStart : public ::testing::Test {
protected:
    SimulationStart() {
        std::random_device rd;
        options.enabled = true;
        options.state_dir = fs::temp_directory_path() / ("kvl-sim-start-" + std::to_string(rd()));
    }
    ~SimulationStart() override {
        std::error_code ec;
        fs::remove_all(options.state_dir, ec);
    }
    sim::SimulateOptions options;
};

TEST_F(SimulationStart, CountGivesAMixOfSeriesThatComesBackNextTime) {
    std::string error;
    // Three entries with no model let the start choose the models. The test expects three
    // different series among them.
    options.models.assign(3, std::nullopt);
    std::set<int> series;
    std::vector<std::uint32_t> uuids;
    {
        // On failure this returns an empty result and fills error.
        auto simulation = platform_sim::start_simulation(options, {}, &error);
        ASSERT_TRUE(simulation) << error;
        for (const auto& b : simulation->bus().bridges()) {
            series.insert(b->preset().series);
            uuids.push_back(b->ic_uuid());
        }
        dHandle h;
        // The three bridges appear as drives 1 to 3, so the third answers as PHYSICALDRIVE3.
        EXPECT_EQ(h.open_device("\\\\.\\PHYSICALDRIVE3"), 0u);
        EXPECT_EQ(inquiry(h).rc, 0);
        h.close_device();

        // The folder is this process's while the simulation runs.
        std::string busy;
        // While the first simulation holds the folder, a second start on it fails with the in-use
        // message.
        EXPECT_FALSE(platform_sim::start_simulation(options, {}, &busy));
        EXPECT_NE(busy.find("in use by another process"), std::string::npos) << busy;
    }
    EXPECT_EQ(series.size(), 3u);

    // Started again after the first simulation is gone at the block's end. The saved devices come
    // back in the same order with the same ids.
    auto again = platform_sim::start_simulation(options, {}, &error);
    ASSERT_TRUE(again) << error;
    std::vector<std::uint32_t> uuids_again;
    for (const auto& b : again->bus().bridges())
        uuids_again.push_back(b->ic_uuid());
    EXPECT_EQ(uuids_again, uuids);
}

TEST_F(SimulationStart, ModelListMustMatchWhatTheFolderHolds) {
    std::string error;
    options.models = {std::string("KVE2296")};
    { ASSERT_TRUE(platform_sim::start_simulation(options, {}, &error)) << error; }
    options.models = {std::string("KVL4420-VAA-CG")};
    EXPECT_FALSE(platform_sim::start_simulation(options, {}, &error));
    EXPECT_NE(error.find("holds a KVE2296"), std::string::npos) << error;
}

TEST_F(SimulationStart, DeviceFolderThatIsAFileIsRefusedWithItsPath) {
    fs::create_directories(options.state_dir);
    // dev2 is the second device's folder. A plain file in its place makes the start fail with the
    // absolute path in the message.
    const fs::path blocker = fs::absolute(options.state_dir) / "dev2";
    { std::ofstream(blocker) << "not a folder"; }
    // Three devices, so the start needs the folder for the second one.
    options.models.assign(3, std::nullopt);
    std::string error;
    EXPECT_FALSE(platform_sim::start_simulation(options, {}, &error));
    EXPECT_NE(error.find(blocker.string() + " is not a folder"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_regular_file(blocker)); // left as it is
}

} // namespace
} // namespace sim_test
