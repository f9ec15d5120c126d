#pragma once
// Bridge library tests on virtual bridges: a bus installed as the platform backend, with a tap
// that records the requests the library sends.

#include "dhandle.h"
#include "ic.h"
#include "imagegen/image_builder.h"
#include "log_capture.h"
#include "recording_device_io.h"
#include "virtual_bus.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class BridgeSimTest : public ::testing::Test {
protected:
    // Room for a bridge of every chip model on the root hub.
    static sim::BusOptions bus_options() {
        sim::BusOptions options;
        options.root_ports = 48;
        return options;
    }

    BridgeSimTest()
        : virtual_bus(bus_options(), [this](platform::Services& services) {
              tap = std::make_shared<testing_support::RecordingDeviceIo>(services.device_io);
              services.device_io = tap;
          }) {}
    ~BridgeSimTest() override {
        for (auto& h : handles)
            h->close_device();
    }

    // A bridge of the model (or chip id) in the chip table, booting what `flash` holds.
    std::shared_ptr<sim::Bridge> add_bridge(const std::string& model = "KVL4410B-CG",
                                            std::vector<std::uint8_t> flash = {}) {
        sim::BridgeConfig cfg;
        cfg.model = model;
        cfg.flash_image = std::move(flash);
        return bus->add_bridge(cfg);
    }
    std::shared_ptr<sim::Bridge> add_bridge(const sim::BridgeConfig& cfg) {
        return bus->add_bridge(cfg);
    }

    // The config of a bridge of the chip table's first model of `series`.
    static sim::BridgeConfig first_model_of(std::uint8_t series) {
        sim::BridgeConfig cfg;
        for (const ChipModelRow& row : chip_model_table()) {
            if (row.series == series) {
                cfg.chip_id = row.chip_id;
                return cfg;
            }
        }
        ADD_FAILURE() << "no chip model of series " << int(series);
        return cfg;
    }

    std::string path_of(const sim::Bridge& bridge) const {
        return "\\\\.\\PHYSICALDRIVE" + std::to_string(bus->disk_number(bridge));
    }

    // Opens the bridge's disk; closed at the end of the test.
    dHandle& open(const sim::Bridge& bridge) {
        handles.push_back(std::make_unique<dHandle>());
        EXPECT_EQ(handles.back()->open_device(path_of(bridge)), 0u);
        return *handles.back();
    }

    // Flash content (1 MiB) holding a firmware image the chip boots.
    static std::vector<std::uint8_t> flash_booting(const std::vector<std::uint8_t>& image) {
        std::vector<std::uint8_t> flash(1u << 20, 0xFF);
        imagegen::place_firmware(flash, image, true);
        return flash;
    }

    static imagegen::FirmwareImageSpec image_spec(std::uint8_t series, bool golden = false,
                                                  FwVersionRecord version = {1, 2, 3, 0,
                                                                             20240131}) {
        imagegen::FirmwareImageSpec spec;
        spec.series = series;
        spec.golden = golden;
        spec.version = version;
        return spec;
    }

    // Before the bus: its services are made with the tap in them.
    std::shared_ptr<testing_support::RecordingDeviceIo> tap;
    testing_support::VirtualBus virtual_bus;
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    std::vector<std::unique_ptr<dHandle>> handles;
    testing_support::LogCapture log;
};
