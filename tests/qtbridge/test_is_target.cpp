// The target check on virtual devices: who is accepted, what is attached to the record, and
// which failures keep a device accepted without its identity.

#include "forwarding_device_io.h"
#include "qtbridge_sim.h"

#include "ic.h"

#include <cstring>

namespace qtbridge_test {
namespace {

class TargetCheck : public QtBridgeSimTest {};

TEST_F(TargetCheck, OtherMakeIsRejectedWithoutAnyVendorCommand) {
    bus->add_usb_disk(bus->root_hub(), 1, {});
    Dlist::DEVICE_INF r = record_of(disk(1));
    tap->clear();
    EXPECT_FALSE(isTarget_common(r, true));
    ASSERT_FALSE(tap->requests().empty());
    for (const auto& request : tap->requests())
        EXPECT_EQ(request.opcode(), 0x12) << "only INQUIRY may reach another make's disk";
    EXPECT_FALSE(r.hasUserData(Dlist::UDK_IC));
    EXPECT_FALSE(r.hasUserData(Dlist::UDK_NAME));
    EXPECT_TRUE(r.is_invalid());
}

TEST_F(TargetCheck, SilentDeviceAndMissingDriveAreRejected) {
    auto bridge = bus->add_bridge({});
    bridge->faults().add(sim::Fault::no_answer_on(sim::FaultMatch::inquiry()));
    Dlist::DEVICE_INF silent = record_of(disk(1));
    EXPECT_FALSE(isTarget_common(silent, true));
    Dlist::DEVICE_INF nowhere = record_of(disk(7));
    EXPECT_FALSE(isTarget_common(nowhere, false));
    Dlist::DEVICE_INF no_path;
    EXPECT_FALSE(isTarget_common(no_path, false));
}

TEST_F(TargetCheck, FreshBridgeGetsATrackIdThatIsKeptAfterwards) {
    auto bridge = bus->add_bridge({});
    ASSERT_EQ(bridge->track_id(), 0u);
    Dlist::DEVICE_INF first = record_of(disk(1));
    ASSERT_TRUE(isTarget_common(first, true));
    const std::uint32_t assigned = first.track_id();
    EXPECT_NE(assigned, 0u);
    EXPECT_EQ(bridge->track_id(), assigned);
    EXPECT_EQ(first.ic_uuid(), bridge->ic_uuid());
    EXPECT_EQ(first.string_data(Dlist::UDK_NAME), "Oskavel KVL4410B-CG");
    IC ic;
    ASSERT_TRUE(first.userData(Dlist::UDK_IC, ic));
    EXPECT_EQ(ic.get_name(), "KVL4410B-CG");
    EXPECT_TRUE(first.is_invalid());

    Dlist::DEVICE_INF again = record_of(disk(1));
    ASSERT_TRUE(isTarget_common(again, false));
    EXPECT_EQ(again.track_id(), assigned);
    EXPECT_FALSE(again.hasUserData(Dlist::UDK_IC)); // the hot-plug form never stores the chip
    EXPECT_TRUE(first == again);
}

// A chip that answers the vendor reads like a bridge but whose hardware id is in no row of the
// chip table: a stranger that claims a known INQUIRY revision.
class ForeignChipIo : public testing_support::ForwardingDeviceIo {
public:
    using ForwardingDeviceIo::ForwardingDeviceIo;
    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override {
        const platform::PassThroughResult result = ForwardingDeviceIo::pass_through(handle, req);
        const std::uint32_t address = req.cdb[8] | req.cdb[9] << 8 | req.cdb[10] << 16 |
                                      static_cast<std::uint32_t>(req.cdb[11]) << 24;
        if (req.cdb[0] == OSK_OP_READ && req.cdb[4] == OSK_CMD_READ_REGISTER &&
            (address & 0xFFFF) == REG_HWID && req.length == 4 && req.data != nullptr) {
            const std::uint8_t foreign[4] = {0x00, 0x00, 0x34, 0x12}; // hwid 0x1234
            std::memcpy(req.data, foreign, sizeof foreign);
        }
        return result;
    }
};

TEST_F(TargetCheck, NoVendorWriteReachesADeviceNotIdentifiedAsAChipOfTheTable) {
    // A fresh chip (track id 0, so the check would write one) that is not of the table, and a
    // disk of another make that claims a known revision: neither receives a vendor write, in
    // the enumeration's form of the check or in any other.
    virtual_bus.reinstall([](platform::Services& services) {
        services.device_io = std::make_shared<ForeignChipIo>(services.device_io);
    });
    auto foreign = bus->add_bridge({});
    sim::UsbDiskConfig stranger;
    stranger.revision = "1.00";
    bus->add_usb_disk(bus->root_hub(), 2, stranger);
    for (bool check_ic_model : {false, true}) {
        for (int n : {1, 2}) {
            Dlist::DEVICE_INF r = record_of(disk(n));
            tap->clear();
            isTarget_common(r, check_ic_model);
            ASSERT_FALSE(tap->requests().empty());
            for (const auto& request : tap->requests())
                EXPECT_NE(request.opcode(), OSK_OP_WRITE)
                    << "disk " << n << " got vendor write " << int(request.command());
            EXPECT_FALSE(r.identity_known()) << "disk " << n;
            EXPECT_TRUE(r.is_invalid());
        }
    }
    EXPECT_EQ(foreign->track_id(), 0u);
}

struct LateFailure {
    const char* message;
    sim::FaultMatch match;
};

TEST_F(TargetCheck, FailureAfterAcceptanceKeepsTheDeviceWithoutIdentity) {
    const LateFailure cases[] = {
        {"FW unlock write failed", sim::FaultMatch::vendor(0xE2, 0x92)},
        {"Write trackID failed.", sim::FaultMatch::vendor(0xE3, 0x23)}, // a fresh chip gets one
        {"Read efuse ic uuid failed.", sim::FaultMatch::vendor(0xE2, 0x96)},
    };
    int n = 0;
    for (const LateFailure& c : cases) {
        auto bridge = bus->add_bridge({});
        ++n;
        bridge->faults().add(
            sim::Fault::system_error_on(c.match, platform::error::kIoDevice, sim::kAlways));
        Dlist::DEVICE_INF r = record_of(disk(n));
        EXPECT_TRUE(isTarget_common(r, false)) << c.message;
        EXPECT_FALSE(r.hasUserData(Dlist::UDK_NAME)) << c.message;
        EXPECT_FALSE(r.hasUserData(Dlist::UDK_TRACK_ID)) << c.message;
        EXPECT_FALSE(r.hasUserData(Dlist::UDK_IC_UUID)) << c.message;
        EXPECT_TRUE(log.contains(std::string("[CRITICAL]isTarget_common(")));
        EXPECT_TRUE(log.contains(std::string(") ") + c.message)) << c.message;
        EXPECT_TRUE(r.is_invalid());
    }
}

} // namespace
} // namespace qtbridge_test
