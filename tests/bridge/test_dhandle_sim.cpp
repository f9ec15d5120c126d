// Opening and closing device paths of virtual bridges.
#include "bridge_sim.h"

namespace {

// The fixture from bridge_sim.h supplies add_bridge and path_of, which create a virtual bridge and
// name its device path.
class DeviceHandleTest : public BridgeSimTest {};

TEST_F(DeviceHandleTest, OpenCopyAndClose) {
    auto bridge = add_bridge();
    dHandle h;
    EXPECT_TRUE(h.is_invalid());
    // Closing a handle that was never opened gives -1, as does closing one a second time.
    EXPECT_EQ(h.close_device(), -1);
    ASSERT_EQ(h.open_device(path_of(*bridge)), 0u);
    EXPECT_FALSE(h.is_invalid());

    h.set_register_base(0xB3700000);
    dHandle copy;
    // Assignment shares the open OS handle and copies the register base without opening the path
    // again.
    copy = h; // the same open handle, not a second opening
    EXPECT_EQ(copy.os_handle(), h.os_handle());
    EXPECT_EQ(copy.register_base(), 0xB3700000u);

    EXPECT_EQ(h.close_device(), 0);
    EXPECT_TRUE(h.is_invalid());
    EXPECT_EQ(h.close_device(), -1);
}

TEST_F(DeviceHandleTest, MissingPathLeavesTheHandleInvalid) {
    dHandle h;
    // open_device returns 0 on success; a path with no bridge behind it returns nonzero and the
    // handle stays invalid.
    EXPECT_NE(h.open_device("\\\\.\\PHYSICALDRIVE9"), 0u);
    EXPECT_TRUE(h.is_invalid());
}

TEST_F(DeviceHandleTest, CloserClosesOnScopeExit) {
    auto bridge = add_bridge();
    dHandle h;
    {
        ASSERT_EQ(h.open_device(path_of(*bridge)), 0u);
        // dHandleCloser closes the handle when its scope ends, and does nothing for a handle that
        // is already invalid.
        dHandleCloser closer(h);
    }
    EXPECT_TRUE(h.is_invalid());
    {
        dHandleCloser closer(h); // already closed: nothing happens
    }
    EXPECT_TRUE(h.is_invalid());
}

} // namespace
