// A state folder carries each bridge across runs; one process at a time; damage is reported.

#include "sim_harness.h"

#include "platform/disk_formatter.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"
#include "scoped_services.h"
#include "sim/state_store.h"

#include <fstream>
#include <random>

namespace sim_test {
namespace {

namespace fs = std::filesystem;

// A drive that remembers one number across runs.
struct CountingDrive : sim::OpalDrive {
    // The one number this drive keeps. A write stores only the first payload byte, so after any
    // write it lies between 0 and 255. A read hands it back as the first byte. It starts at 0, so
    // a drive that never loaded state reads back 0.
    int value = 0;
    sim::OpalOutcome read(std::uint8_t, std::uint8_t* data, std::uint32_t length) override {
        // A zero-length transfer leaves the buffer alone. Otherwise only its first byte is filled
        // and the rest stays as the caller had it.
        if (length)
            data[0] = static_cast<std::uint8_t>(value);
        return sim::OpalOutcome::done();
    }
    sim::OpalOutcome write(std::uint8_t, const std::uint8_t* data, std::uint32_t length) override {
        if (length)
            value = data[0];
        return sim::OpalOutcome::done();
    }
    // Leaves the number as it is, so only save and load decide what a later run sees.
    void power_cycle() override {}
    // The saved state is a one-member JSON object, and load looks for that same member.
    nlohmann::json save(const fs::path&) const override { return {{"value", value}}; }
    bool load(const nlohmann::json& state, const fs::path&, std::string* error) override {
        // State without the member is refused with a message through error, and the number keeps
        // its current value.
        if (!state.contains("value")) {
            *error = "no value";
            return false;
        }
        // The nlohmann conversion to int throws if the stored member is not a number.
        value = state["value"];
        return true;
    }
};

// Each test gets its own state folder. start and stop bracket one run, and the files are checked
// between runs.
class Persistence : public ::testing::Test {
protected:
    Persistence() {
        std::random_device rd;
        // The random number in the name keeps separate runs from picking the same folder.
        dir = fs::temp_directory_path() / ("kvl-sim-state-" + std::to_string(rd()));
    }
    ~Persistence() override {
        // The buses go (and save) before their folder does.
        installed_.remove();
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // One run: a bus over the state folder, installed as the backend.
    std::shared_ptr<sim::Bus> start() {
        sim::BusOptions o;
        // Each start makes a new store over the same folder, so a run must be stopped before the
        // next start. A second store on a live folder throws, as a test below shows.
        o.state = std::make_shared<sim::StateStore>(dir);
        // Every Opal drive a bridge asks for is a CountingDrive, whatever the preset, so the
        // drive's saved state is just its number.
        o.opal_factory = [](sim::OpalPreset) { return std::make_unique<CountingDrive>(); };
        auto bus = std::make_shared<sim::Bus>(o);
        // Routes the device handles and the platform services used below (USB tree, formatter,
        // volumes) to this bus until removal.
        installed_.install(platform_sim::make_services(bus));
        return bus;
    }
    void stop(std::shared_ptr<sim::Bus>& bus) {
        // The services let go of the bus first, so dropping the test's pointer lets the bus go and
        // save. That is why the folder's files are read only after stop.
        installed_.remove();
        bus.reset();
    }
    std::string read_text(const fs::path& p) {
        // A missing file gives an empty string, since the failed stream yields no characters.
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;

private:
    testing_support::ScopedServices installed_;
};

TEST_F(Persistence, StateWrittenInOneRunIsReadBackInTheNext) {
    // Kept outside the block so the second run can compare the id.
    std::uint32_t uuid = 0;
    {
        auto bus = start();
        auto bridge = bus->add_bridge({});
        uuid = bridge->ic_uuid();
        dHandle h;
        // The first bridge added shows up as disk 1, and its folder is dev1.
        ASSERT_EQ(h.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
        ASSERT_EQ(write_memory(h, kConfigPage, signature(kFirmwareMagic, 0)), 0);
        // The window address 0xAC200000 lands at flash offset 0x200000, which the second run reads
        // back directly.
        ASSERT_EQ(write_memory(h, 0xAC200000, std::vector<std::uint8_t>(4096, 0xA5)), 0);
        // Sets fuse byte 0x80 to 0x42, which the second run reads through efuse(0x80).
        ASSERT_EQ(vendor_write(h, 0x17, 0x80, {0x42}).rc, 0);
        // The 0xCAFE written here comes back as the bridge's track id, both in state.json and
        // after loading.
        ASSERT_EQ(vendor_write(h, 0x23, 0xB35000D8, le32_bytes(0xCAFE)).rc, 0);
        ASSERT_EQ(vendor_write(h, 0x30, 0, {0}).rc, 0);
        // The firmware command below needs the bridge booted from flash. The vendor tests show the
        // boot ROM refuses it, so the bus must settle before the new handle is opened.
        bus->wait_idle();
        dHandle fw;
        ASSERT_EQ(fw.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
        ASSERT_EQ(vendor_write(fw, 0x27, 0, {7}, 3).rc, 0); // Opal drive state
        // The label and partition style given here come back as the volume's label and style in
        // the next run.
        platform::FormatRequest r{1, "gpt", "exFAT", "KEEP", {}};
        r.device.ic_uuid = uuid;
        r.device.track_id = 0xCAFE; // written above
        // Takes the parent of the node that has a disk interface. The loop keeps the last match,
        // and with one bridge there is just one.
        for (const platform::InterfaceNode& node : platform::usb_tree().interface_nodes()) {
            if (!node.disk_interface.empty())
                r.device.usb_instance_id = node.parent_instance_id;
        }
        ASSERT_NE(platform::formatter().format(r).format_output.find("100"), std::string::npos);
        // Written straight into the folder that backs the volume. The next run must show the file
        // on the volume's drive letter.
        std::ofstream(dir / "dev1" / "volume" / "hello.txt") << "hi";
        stop(bus);
    }
    // The flash file holds the full 4 MiB image and the fuse file 64 KiB, though far less was
    // written.
    EXPECT_EQ(fs::file_size(dir / "dev1" / "flash.bin"), 4u * 1024 * 1024);
    EXPECT_EQ(fs::file_size(dir / "dev1" / "efuse.bin"), 65536u);
    const auto state = nlohmann::json::parse(read_text(dir / "dev1" / "state.json"));
    EXPECT_EQ(state["model"], "KVL4410B-CG");
    EXPECT_EQ(state["boot_mode"], "Flash");
    EXPECT_EQ(state["track_id"], 0xCAFE);

    // The second run over the same folder.
    auto bus = start();
    auto bridge = bus->add_bridge({});
    // The first bridge added is matched to the saved dev1. Its id, fuses, flash and boot mode come
    // back from the files.
    EXPECT_EQ(bridge->key(), "dev1");
    EXPECT_EQ(bridge->ic_uuid(), uuid);
    EXPECT_EQ(bridge->track_id(), 0xCAFEu);
    EXPECT_EQ(bridge->efuse(0x80), 0x42);
    EXPECT_EQ(bridge->boot_mode(), sim::BootMode::Flash);
    EXPECT_EQ(bridge->read_flash(0x200000, 4096), std::vector<std::uint8_t>(4096, 0xA5));
    dHandle h;
    ASSERT_EQ(h.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    // Reads the 7 stored in the CountingDrive during the first run. A drive with no loaded state
    // would give 0.
    EXPECT_EQ(vendor_read(h, 0xA8, 0, 1, 19).data[0], 7);
    const auto volumes = platform::volumes().volumes(platform::kDeviceTypeDisk, 1);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "KEEP");
    EXPECT_EQ(volumes[0].partition_style, "GPT");
    EXPECT_TRUE(fs::exists(fs::path(volumes[0].drive_letter) / "hello.txt"));
    // A device not saved before is new.
    EXPECT_EQ(bus->add_bridge({})->boot_mode(), sim::BootMode::Rom);
    h.close_device();
    stop(bus);
}

// Saved when the handle is closed, while the bus still runs: nobody waits for a timer.
TEST_F(Persistence, ClosingAHandleSavesWhatWasDoneThroughIt) {
    auto bus = start();
    bus->add_bridge({});
    {
        dHandle h;
        ASSERT_EQ(h.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
        ASSERT_EQ(write_memory(h, 0xAC200000, std::vector<std::uint8_t>(4096, 0xA5)), 0);
        ASSERT_EQ(vendor_write(h, 0x17, 0x81, {0x24}).rc, 0);
        // The flash and fuse files are checked right after the close, with no stop or wait in
        // between.
        h.close_device();
    }
    const fs::path flash = dir / "dev1" / "flash.bin";
    ASSERT_EQ(fs::file_size(flash), 4u * 1024 * 1024);
    const std::string bytes = read_text(flash);
    EXPECT_EQ(bytes.substr(0x200000, 4096), std::string(4096, '\xA5'));
    // Never-written flash is erased on disk too.
    EXPECT_EQ(bytes.substr(0, 4096), std::string(4096, '\xFF'));
    // The last page, offsets 0x3FF000 to 0x3FFFFF of the 0x400000-byte file, is 0xFF as well, not
    // zero.
    EXPECT_EQ(bytes.substr(bytes.size() - 4096), std::string(4096, '\xFF'));
    // Fuse byte 0x81 holds the 0x24 written above.
    EXPECT_EQ(read_text(dir / "dev1" / "efuse.bin").at(0x81), '\x24');
    stop(bus);
}

TEST_F(Persistence, ASecondUserOfTheFolderIsRefusedClearly) {
    // The running bus's store holds the folder.
    auto bus = start();
    try {
        // A second store on the same folder throws StateError, whose message names the folder.
        sim::StateStore second(dir);
        FAIL() << "second lock taken";
    } catch (const sim::StateError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("in use by another process"), std::string::npos) << what;
        EXPECT_NE(what.find(dir.string()), std::string::npos);
    }
    stop(bus);
    // Once the bus is gone the folder is free, and a new store takes it without error.
    EXPECT_NO_THROW(sim::StateStore again(dir));
}

TEST_F(Persistence, SavedDeviceOfAnotherChipIsNotReplaced) {
    auto bus = start();
    bus->add_bridge({});
    stop(bus);
    // The second run maps its first bridge to the saved dev1 again. Asking for another model there
    // throws invalid_argument naming the saved model, and the files are not overwritten.
    bus = start();
    sim::BridgeConfig other;
    other.model = "KVL4420-VAA-CG";
    try {
        bus->add_bridge(other);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("holds a KVL4410B-CG"), std::string::npos);
    }
    stop(bus);
}

TEST_F(Persistence, DamagedStateIsReportedAndLeftAsItIs) {
    auto bus = start();
    bus->add_bridge({});
    stop(bus);

    // Which file to damage, how to damage it, and text the error message must contain.
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> damage;
        const char* says;
    } cases[] = {
        {"state.json", [](const fs::path& p) { std::ofstream(p) << "{ \"format\": 1, "; },
         "not valid JSON"},
        {"state.json",
         [](const fs::path& p) {
             // This JSON is valid but lacks flash_id, so the error must name that member.
             std::ofstream(p) << R"({"format": 1, "model": "KVL4410B-CG", "chip_id": 10})";
         },
         "flash_id"},
        {"flash.bin", [](const fs::path& p) { fs::resize_file(p, 1000); },
         "holds 1000 bytes instead of 4194304"},
        {"efuse.bin", [](const fs::path& p) { fs::remove(p); }, "efuse.bin"},
    };
    const fs::path dev = dir / "dev1";
    const fs::path backup = dir / "backup";
    // A copy of the intact device folder. Each case starts again from it, so one case's damage
    // never carries into the next.
    fs::copy(dev, backup, fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        fs::remove_all(dev);
        fs::copy(backup, dev, fs::copy_options::recursive);
        c.damage(dev / c.file);
        // The damaged content before loading. A removed file has none, and the check after the run
        // skips it.
        const std::string before = fs::exists(dev / c.file) ? read_text(dev / c.file) : "";
        bus = start();
        try {
            // The first bridge maps to dev1, whose damaged files make this throw StateError.
            bus->add_bridge({});
            FAIL() << "damage not noticed";
        } catch (const sim::StateError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Damaged simulation state"), std::string::npos) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
        // Stopping after the failed load must not save over the damaged files.
        stop(bus);
        if (fs::exists(dev / c.file)) {
            EXPECT_EQ(read_text(dev / c.file), before);
        }
    }
}

} // namespace
} // namespace sim_test
