#pragma once
// Qt bridge tests on virtual bridges: a bus installed as the platform backend behind a request
// tap, the library log collected, and the Qt application the signals need.

// sim/bus.h first: it declares a member named like Qt's `emit` keyword macro.
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "virtual_bus.h"

#include "device_records.h"
#include "disklist.h"
#include "enum_usb_common.h"
#include "imagegen/image_builder.h"
#include "log_capture.h"
#include "qt_app.h"
#include "recording_device_io.h"

#include "osk_cmd.h"
#include "platform/services.h"

#include <QDeadlineTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qtbridge_test {

using testing_support::cdrom;
using testing_support::disk;
using testing_support::record_of;

// Runs the event loop until `done` holds; false when `timeout_ms` passed first.
template <typename Predicate> bool wait_until(Predicate done, int timeout_ms = 30000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A parameter page that asks the firmware for a CD-ROM besides the disk.
inline std::vector<std::uint8_t> cdrom_page() {
    std::vector<std::uint8_t> page(CONF_PG_SIZE, 0x00);
    page[0] = 42; // CDROM_CFG: enable byte, image address, reserved
    page[1] = 1;
    return page;
}

class QtBridgeSimTest : public ::testing::Test {
protected:
    QtBridgeSimTest()
        : virtual_bus({}, [this](platform::Services& services) {
              tap = std::make_shared<testing_support::RecordingDeviceIo>(services.device_io);
              services.device_io = tap;
          }) {
        qt_app();
    }

    // Flash content (1 MiB) whose firmware (series 3, version 1.2.3) the chip boots, with
    // `page` (when given) as its parameter page.
    static std::vector<std::uint8_t> booting_flash(const std::vector<std::uint8_t>& page = {}) {
        imagegen::FirmwareImageSpec spec;
        spec.series = 3;
        spec.version = {1, 2, 3, 0, 20240131};
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
        const std::size_t at = (CONF_PAGE_ADDRESS & 0x00FFFFFF) + CONF_PG_OFFSET;
        std::copy(page.begin(), page.end(), flash.begin() + static_cast<std::ptrdiff_t>(at));
        return flash;
    }

    // A bridge (KVL4410B-CG unless told) running firmware, on the first free root port.
    std::shared_ptr<sim::Bridge> add_running_bridge(const std::vector<std::uint8_t>& page = {},
                                                    const std::string& model = "KVL4410B-CG") {
        sim::BridgeConfig cfg;
        cfg.model = model;
        cfg.flash_image = booting_flash(page);
        return bus->add_bridge(cfg);
    }

    // Before the bus: its services are made with the tap in them.
    std::shared_ptr<testing_support::RecordingDeviceIo> tap;
    testing_support::VirtualBus virtual_bus;
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    testing_support::LogCapture log;
};

} // namespace qtbridge_test
