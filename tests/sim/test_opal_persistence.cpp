// The Opal drive's state across processes: the object it gives for state.json and the shadow
// MBR file beside it.

#include "test_opal_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

using namespace opal_test;
namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    // The folder name takes two `random_device` draws, so tests that run at the same time get
    // separate folders.
    TempDir() {
        std::random_device source;
        path_ = fs::temp_directory_path() /
                ("kvl-opal-" + std::to_string(source()) + "-" + std::to_string(source()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The `error_code` overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Copying is deleted, so exactly one object removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, because the
// stream yields no characters.
Bytes file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Compares the fields the saved state must carry. `sid_locked_out` is left out because loading
// resets it, as VolatileStateStartsFreshAfterLoad shows.
void expect_same_status(const sim::OpalDriveStatus& a, const sim::OpalDriveStatus& b) {
    EXPECT_EQ(a.opal_supported, b.opal_supported);
    EXPECT_EQ(a.sid_pin_is_msid, b.sid_pin_is_msid);
    EXPECT_EQ(a.locking_sp_active, b.locking_sp_active);
    EXPECT_EQ(a.global_range_set_up, b.global_range_set_up);
    EXPECT_EQ(a.mbr_enabled, b.mbr_enabled);
    EXPECT_EQ(a.mbr_done, b.mbr_done);
    EXPECT_EQ(a.media_key_generation, b.media_key_generation);
    EXPECT_EQ(a.mbr_table_size, b.mbr_table_size);
    EXPECT_EQ(a.mbr_written_size, b.mbr_written_size);
}

// Each test gets its own temporary folder and a factory-preset drive. `host` holds a reference to
// that drive, so it is declared after it.
class OpalPersistenceTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<OpalDrive> drive = sim::make_opal_drive(sim::OpalPreset::Factory);
    Host host{*drive};
};

TEST_F(OpalPersistenceTest, RoundTripKeepsTablesPasswordsAndShadowMbr) {
    // At 200000 bytes with the default 65536-byte chunks, the image is written in several chunks.
    const Bytes image = random_image(200000, 11);
    ASSERT_EQ(provision_shadow_mbr(host, image), kDone);
    const Bytes msid = host.msid();
    // A media key generation that is not the factory's.
    ASSERT_EQ(host.revert_locking_sp(msid, 0), kDone);
    ASSERT_EQ(provision_shadow_mbr(host, image), kDone);

    // `save` both returns the JSON object and writes the shadow MBR beside it as `opal_mbr.bin`,
    // leaving no `.tmp` file behind.
    const nlohmann::json state = drive->save(dir.path());
    EXPECT_EQ(file_bytes(dir.path() / "opal_mbr.bin"), image);
    EXPECT_FALSE(fs::exists(dir.path() / "opal_mbr.bin.tmp"));
    // Passwords are kept as salted digests only.
    EXPECT_EQ(state.dump().find(std::string(msid.begin(), msid.end())), std::string::npos);

    // The drive is restored into a NoOpal preset, so everything the test checks must come from
    // `load` and not from the preset.
    auto restored = sim::make_opal_drive(sim::OpalPreset::NoOpal);
    std::string error;
    ASSERT_TRUE(restored->load(state, dir.path(), &error)) << error;
    expect_same_status(sim::opal_drive_status(*restored), sim::opal_drive_status(*drive));
    // The test expects generation 1 after the one revert above that passed 0 for keep_key.
    EXPECT_EQ(sim::opal_drive_status(*restored).media_key_generation, 1u);
    EXPECT_EQ(shadow_bytes(*restored, image.size()), image);

    // The restored drive answers its passwords and follows the power rules.
    Host restored_host{*restored};
    EXPECT_EQ(restored_host.msid(), msid);
    EXPECT_EQ(restored_host.check_msid(msid), kDone);
    EXPECT_EQ(restored_host.mbr_enable(msid), kDone);
    // `mbr_enable` was just sent, and after the power cycle the restored drive reports the shadow
    // MBR active.
    restored->power_cycle();
    EXPECT_TRUE(sim::opal_drive_status(*restored).shadow_mbr_active());
}

// The saved digest covers the shadow MBR's bytes. Before any image is written, the file beside the
// state is empty.
TEST_F(OpalPersistenceTest, SavedDigestIsTheShadowMbrsSha256) {
    nlohmann::json state = drive->save(dir.path());
    EXPECT_EQ(state["tper"]["shadow_mbr"]["sha256"],
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(file_bytes(dir.path() / "opal_mbr.bin").empty());

    // 56 bytes: the padding spills into a second block.
    ASSERT_EQ(provision_shadow_mbr(
                  host, text_bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              kDone);
    state = drive->save(dir.path());
    EXPECT_EQ(state["tper"]["shadow_mbr"]["size"], 56);
    EXPECT_EQ(state["tper"]["shadow_mbr"]["sha256"],
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// `save` writes the file into whichever folder it is given. After `revert_tper`, saving again
// leaves an empty file rather than the old image.
TEST_F(OpalPersistenceTest, EverySaveWritesTheCurrentShadowMbrWhereItIsAsked) {
    TempDir other;
    const Bytes first = random_image(1000, 12);
    ASSERT_EQ(provision_shadow_mbr(host, first), kDone);
    drive->save(dir.path());
    drive->save(other.path());
    EXPECT_EQ(file_bytes(other.path() / "opal_mbr.bin"), first);

    ASSERT_EQ(host.revert_tper(host.msid()), kDone);
    drive->save(dir.path());
    EXPECT_TRUE(file_bytes(dir.path() / "opal_mbr.bin").empty());
}

// Five wrong MSID guesses in a row lock SID out. That lockout is not saved, so a drive loaded from
// this state accepts the MSID again.
TEST_F(OpalPersistenceTest, VolatileStateStartsFreshAfterLoad) {
    for (int attempt = 0; attempt < 5; ++attempt)
        ASSERT_EQ(host.check_msid(text_bytes("guess")), status(kNotAuthorized));
    ASSERT_TRUE(sim::opal_drive_status(*drive).sid_locked_out);

    auto restored = sim::make_opal_drive(sim::OpalPreset::Factory);
    std::string error;
    ASSERT_TRUE(restored->load(drive->save(dir.path()), dir.path(), &error)) << error;
    EXPECT_FALSE(sim::opal_drive_status(*restored).sid_locked_out);
    EXPECT_EQ(Host{*restored}.check_msid(host.msid()), kDone);
}

// A NoOpal state has no `tper` key and writes no file. Loading it into a factory drive turns Opal
// off, so discovery returns 72 zero bytes. Loading a factory state into the plain drive gives
// discovery byte 2 as exactly `kOpal`.
TEST_F(OpalPersistenceTest, PresetsCarryOverThroughTheState) {
    auto plain = sim::make_opal_drive(sim::OpalPreset::NoOpal);
    const nlohmann::json plain_state = plain->save(dir.path());
    EXPECT_FALSE(plain_state.contains("tper"));
    EXPECT_FALSE(fs::exists(dir.path() / "opal_mbr.bin"));

    std::string error;
    ASSERT_TRUE(drive->load(plain_state, dir.path(), &error)) << error;
    EXPECT_FALSE(sim::opal_drive_status(*drive).opal_supported);
    EXPECT_EQ(host.receive(kDiscovery, 72), Bytes(72, 0));

    auto factory = sim::make_opal_drive(sim::OpalPreset::Factory);
    ASSERT_TRUE(plain->load(factory->save(dir.path()), dir.path(), &error)) << error;
    EXPECT_EQ(Host{*plain}.flags(), kOpal);
}

// Each case damages either the JSON or the file on disk, then loads into a fresh factory drive.
// The load must fail, the error must contain the expected text, and the drive must still report
// the factory flags.
TEST_F(OpalPersistenceTest, DamagedStateIsRefusedWithItsCauseAndChangesNothing) {
    const Bytes image = random_image(3000, 13);
    ASSERT_EQ(provision_shadow_mbr(host, image), kDone);
    const nlohmann::json good = drive->save(dir.path());
    const fs::path mbr_file = dir.path() / "opal_mbr.bin";
    const Bytes good_file = file_bytes(mbr_file);

    struct Case {
        const char* expected_in_error;
        std::function<void(nlohmann::json&)> damage_state;
        std::function<void()> damage_file;
    };
    // Each closure keeps its own copy of the bytes and refers to `mbr_file` by reference.
    const auto rewrite_file = [&](const Bytes& bytes) {
        return [&mbr_file, bytes] {
            std::ofstream(mbr_file, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
    };
    Bytes flipped = good_file;
    // Flipping one bit keeps the size at 3000, so only the digest check can catch it.
    flipped[100] ^= 0x01;
    const Case cases[] = {
        {"opal: expected an object", [](auto& s) { s = nlohmann::json::array(); }, nullptr},
        {"opal.format: unknown format 2", [](auto& s) { s["format"] = 2; }, nullptr},
        {"opal.serial: longer than 20", [](auto& s) { s["serial"] = std::string(21, 'S'); },
         nullptr},
        {"opal.tper: missing", [](auto& s) { s.erase("tper"); }, nullptr},
        {"opal.tper.msid: not hex", [](auto& s) { s["tper"]["msid"] = "zz"; }, nullptr},
        {"opal.tper.msid: 33 bytes", [](auto& s) { s["tper"]["msid"] = std::string(66, 'a'); },
         nullptr},
        {"opal.tper.sid_pin.sha256: 2 bytes, expected 32",
         [](auto& s) { s["tper"]["sid_pin"]["sha256"] = "abcd"; }, nullptr},
        {"opal.tper.admin1_pin: missing", [](auto& s) { s["tper"].erase("admin1_pin"); }, nullptr},
        {"opal.tper.mbr_enable: expected true or false",
         [](auto& s) { s["tper"]["mbr_enable"] = "yes"; }, nullptr},
        {"opal.tper.shadow_mbr.size: 134217729 exceeds 134217728",
         [](auto& s) { s["tper"]["shadow_mbr"]["size"] = 134217729; }, nullptr},
        {"while the Locking SP is inactive",
         [](auto& s) {
             // An inactive Locking SP with no admin1 PIN is refused on the grounds of the inactive
             // SP, not as a missing field.
             s["tper"]["locking_sp_active"] = false;
             s["tper"].erase("admin1_pin");
         },
         nullptr},
        {"opal_mbr.bin: No such file", nullptr, [&] { fs::remove(mbr_file); }},
        {"holds 2999 bytes, expected 3000", nullptr,
         rewrite_file(Bytes(good_file.begin(), good_file.end() - 1))},
        {"does not match the digest", nullptr, rewrite_file(flipped)},
    };
    for (const Case& c : cases) {
        nlohmann::json state = good;
        if (c.damage_state)
            c.damage_state(state);
        if (c.damage_file)
            c.damage_file();
        auto other = sim::make_opal_drive(sim::OpalPreset::Factory);
        std::string error;
        EXPECT_FALSE(other->load(state, dir.path(), &error)) << c.expected_in_error;
        EXPECT_NE(error.find(c.expected_in_error), std::string::npos)
            << "error: " << error << "\nexpected: " << c.expected_in_error;
        // The refused drive is still the factory drive it was.
        EXPECT_EQ(Host{*other}.flags(), kOpal) << c.expected_in_error;
        // The good file is put back after each case, so damage to the file never carries over to
        // the cases after it.
        rewrite_file(good_file)();
    }
}

// Saving under a path whose parent is a regular file must throw `runtime_error`, and its message
// must include the requested path.
TEST_F(OpalPersistenceTest, SaveIntoAPlaceThatIsNoFolderThrowsWithThePath) {
    const fs::path not_a_folder = dir.path() / "file";
    std::ofstream(not_a_folder) << "x";
    try {
        drive->save(not_a_folder / "dev1");
        FAIL() << "save did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find((not_a_folder / "dev1").string()), std::string::npos)
            << e.what();
    }
}

} // namespace
