// The window on virtual bridges: the device selector, the status tree and hot-plug.

#include "ui_fixture.h"

#include <QStatusBar>

namespace {

using ui_test::WindowTest;

// Three bridges give four selector entries, "All Devices" first and chosen, then one entry per
// device.
TEST_F(WindowTest, ThreeBridgesFillSelectorAndTree) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG,KVL4420-VAA-CG");
    open_window();

    const QStringList texts = selector_texts();
    ASSERT_EQ(texts.size(), 4) << texts.join('|').toStdString();
    EXPECT_EQ(texts[0], "All Devices");
    EXPECT_EQ(form().device_select_comboBox->currentIndex(), 0);
    ASSERT_EQ(window->selected_devices().size(), 3u);

    // Columns by index: 3 firmware version, 9 manufacturer, 15 serial, 7 boot source, 5 chip name.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(cell(i, 3).isEmpty()) << "fwver of device " << i;
        // New chips have no parameter page yet.
        EXPECT_EQ(cell(i, 9), "n/a") << "manufacturer of device " << i;
        EXPECT_EQ(cell(i, 15), "n/a") << "serial of device " << i;
        EXPECT_EQ(cell(i, 7), "Rom") << "boot of device " << i;
        // The selector names each device as its tree row does.
        QStandardItem* row = nullptr;
        (*window->current_device_list())[i].userData(Dlist::UDK_STATUS_ITEM, row);
        ASSERT_TRUE(row);
        EXPECT_EQ(texts[static_cast<int>(i) + 1], row->text());
    }
    EXPECT_EQ(cell(0, 5), "KVL4410B-CG");
    EXPECT_EQ(cell(2, 5), "KVL4420-VAA-CG");
    // An empty status message means no error such as "Device not found." was shown.
    EXPECT_TRUE(window->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(form().actionUpdate->isEnabled());
}

TEST_F(WindowTest, OneBridgeIsSelectedWithoutAllDevices) {
    make_workspace();
    start_bridges("KVL4410B-CG");
    open_window();
    // With a single device there is no "All Devices" entry, so its own entry is the only one.
    ASSERT_EQ(selector_texts().size(), 1);
    EXPECT_NE(selector_texts()[0], "All Devices");
    EXPECT_EQ(window->selected_devices().size(), 1u);
}

TEST_F(WindowTest, NoDeviceShowsDeviceNotFound) {
    make_workspace();
    start_empty_bus();
    open_window();
    EXPECT_EQ(form().device_select_comboBox->count(), 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), "Device not found.");
    EXPECT_TRUE(window->statusBar()->styleSheet().contains("red"));
    EXPECT_TRUE(window->selected_devices().empty());

    // F6 with no device: the fail box, and no job.
    QSignalSpy started(window->update_controller(), &QFwUpdate::send_qfwupdate_started);
    QTest::keyClick(window.get(), Qt::Key_F6);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, MsgBoxKind::Fail);
    EXPECT_EQ(boxes.shown[0].text, "No device to update_start.");
    EXPECT_FALSE(started.wait(500));
}

TEST_F(WindowTest, UnpluggedBridgeLeavesAndComesBack) {
    make_workspace();
    start_bridges("KVL4410B-CG,KVL4410B-CG");
    open_window();
    ASSERT_EQ(selector_texts().size(), 3);
    sim::Bus& bus = *backend->simulated_bus();
    // The second bridge is kept so that the same one can be plugged back in.
    const auto bridge = bus.bridges().at(1);

    QSignalSpy searched(window->enum_controller(), &ENUM_DEVICE::diskList_isReady);
    bus.unplug(*bridge);
    // Waits until the search has ended and the list holds one device; the list pointer is checked
    // because it may be absent while a search runs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window->Button_isLocked() && window->current_device_list() &&
                   window->current_device_list()->size() == 1;
        },
        ui_test::kSearchTimeoutMs));
    EXPECT_EQ(selector_texts().size(), 1);

    bus.plug(*bridge);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !window->Button_isLocked() && window->current_device_list() &&
                   window->current_device_list()->size() == 2;
        },
        ui_test::kSearchTimeoutMs));
    // Two devices again bring back "All Devices", and row 1 is refilled.
    EXPECT_EQ(selector_texts().size(), 3);
    EXPECT_EQ(selector_texts()[0], "All Devices");
    EXPECT_FALSE(cell(1, 3).isEmpty());
}

} // namespace
