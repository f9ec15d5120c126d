#pragma once
// A virtual bridge running its firmware with an Opal drive behind it, installed as the platform
// backend; the drive model is kept at hand for looking at what it holds.

#include "opalsed.h"
#include "recording_device_io.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "sim/opal_drive_state.h"
#include "virtual_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace opal_test {

constexpr std::uint8_t kOpalOut = 0x27;
constexpr std::uint8_t kWrite = 0xE3;

// Flash whose signature area names the normal firmware: only the firmware reaches the drive.
inline std::vector<std::uint8_t> firmware_flash() {
    std::vector<std::uint8_t> flash(0x4000 + 2048, 0xFF);
    const std::uint8_t signature[8] = {0x36, 0x31, 0x46, 0x97, 0, 0, 0, 0}; // magic, kind 0
    std::copy(std::begin(signature), std::end(signature), flash.begin() + 0x4000);
    return flash;
}

// An image with a pattern that shows any byte out of place.
inline std::vector<std::uint8_t> test_image(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
    return image;
}

class OpalBridge : public ::testing::Test {
protected:
    ~OpalBridge() override { h.close_device(); }

    // Plugs in a bridge with the given transfer buffer and, unless `preset` is empty, a drive.
    void start(std::optional<sim::OpalPreset> preset = sim::OpalPreset::Factory,
               std::uint32_t max_buffer = 65536) {
        virtual_bus.replace({}, [this](platform::Services& services) {
            tap = std::make_shared<testing_support::RecordingDeviceIo>(services.device_io);
            services.device_io = tap;
        });
        sim::BridgeConfig config;
        config.flash_image = firmware_flash();
        config.max_buffer = max_buffer;
        bridge = bus->add_bridge(config);
        if (preset) {
            auto model = sim::make_opal_drive(*preset);
            drive = model.get();
            bridge->attach_opal_drive(std::move(model));
        }
        ASSERT_EQ(h.open_device(kPath), 0u);
    }

    // Unplugs and plugs the enclosure back in: the drive loses power.
    void replug() {
        h.close_device();
        bus->unplug(*bridge);
        bus->plug(*bridge);
        bus->wait_idle();
        ASSERT_EQ(h.open_device(kPath), 0u);
    }

    sim::OpalDriveStatus status() const { return sim::opal_drive_status(*drive); }
    std::vector<std::uint8_t> shadow_mbr(std::uint64_t offset, std::size_t length) const {
        std::vector<std::uint8_t> out(length, 0xEE);
        EXPECT_TRUE(sim::read_shadow_mbr(*drive, offset, out.data(), length));
        return out;
    }
    // The Opal data-out operations sent so far, by operation number.
    std::vector<std::uint8_t> operations_out() const {
        std::vector<std::uint8_t> out;
        for (const auto& r : tap->vendor(kWrite, kOpalOut))
            out.push_back(r.sub_command());
        return out;
    }

    // Writes `image` the way the production job does; the chunk lengths go to `chunks`.
    std::int32_t write_image(OpalSed& sed, const std::vector<std::uint8_t>& image,
                             std::vector<std::uint32_t>* chunks = nullptr) {
        const auto total = static_cast<std::uint32_t>(image.size());
        std::int32_t rc = sed.mbr_write_init(h, total);
        if (rc != 0)
            return rc;
        for (std::uint32_t offset = 0; offset < total;) {
            std::uint8_t* data = nullptr;
            std::uint32_t length = 0;
            sed.mbr_write_prepare(offset, &data, &length);
            if (length == 0)
                return -100; // would never end
            std::copy(image.begin() + offset, image.begin() + offset + length, data);
            if ((rc = sed.mbr_write(h)) != 0)
                return rc;
            if (chunks)
                chunks->push_back(length);
            offset += length;
        }
        return sed.mbr_done(h);
    }

    static constexpr const char* kPath = "\\\\.\\PHYSICALDRIVE1";
    // Before the bus: its services are made with the tap in them.
    std::shared_ptr<testing_support::RecordingDeviceIo> tap;
    testing_support::VirtualBus virtual_bus;
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    std::shared_ptr<sim::Bridge> bridge;
    sim::OpalDrive* drive = nullptr; // owned by the bridge
    dHandle h;
};

} // namespace opal_test
