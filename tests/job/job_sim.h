#pragma once
// Job tests on virtual bridges: a bus installed as the platform backend, the library log
// collected, and the Qt application the threads and signals need.

// sim/bus.h first: it declares a member named like Qt's `emit` keyword macro.
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "virtual_bus.h"

#include "device_records.h"
#include "disklist.h"
#include "enum_usb_common.h"
#include "imagegen/image_builder.h"
#include "log_capture.h"
#include "qt_application.h"

#include "platform/services.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace job_test {

using testing_support::cdrom;
using testing_support::disk;
using testing_support::record_of;

// One application object for the whole binary, never destroyed.
inline QCoreApplication& qt_app() {
    return testing_support::qt_application<QCoreApplication>("test_job");
}

class JobSimTest : public ::testing::Test {
protected:
    JobSimTest() { qt_app(); }

    // A record of the drive at `path` as the enumeration leaves it: the target check's identity
    // (when the device gave one) and its interface and USB device.
    static Dlist::DEVICE_INF identified_record(const std::string& path) {
        Dlist::DEVICE_INF record = record_of(path);
        if (isTarget_common(record, true))
            lookup_drive_interface(record);
        return record;
    }

    // A bridge whose normal firmware (of this version) runs, so its drive is reachable.
    std::shared_ptr<sim::Bridge> add_running_bridge(const sim::DiskState& drive = {},
                                                    const FwVersionRecord& version = {1, 2, 3, 0,
                                                                                      20240131}) {
        imagegen::FirmwareImageSpec spec;
        spec.version = version;
        return add_bridge_booting(spec, drive);
    }

    // A bridge whose flash (1 MiB) holds the image of `spec`, which it boots.
    std::shared_ptr<sim::Bridge> add_bridge_booting(const imagegen::FirmwareImageSpec& spec,
                                                    const sim::DiskState& drive = {}) {
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
        sim::BridgeConfig config;
        config.flash_image = flash;
        config.disk = drive;
        return bus->add_bridge(config);
    }

    testing_support::VirtualBus virtual_bus;
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    testing_support::LogCapture log;
};

} // namespace job_test
