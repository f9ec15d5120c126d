/*
 * Test helpers that install a virtual bus as the platform backend and drive simulated bridges
 * through scsi_pass_through with raw 16-byte vendor CDBs. vendor_cdb lays out the opcode, command,
 * subcommand, address and length, and vendor_read and vendor_write send it with a buffer,
 * returning a Reply that holds the return code, the data and the sense bytes. write_memory and
 * read_memory split transfers into 4 KiB commands, and signature builds the 2048-byte record that
 * the simulated chip reads to choose what to boot. SimTest owns the bus, hands out handles that it
 * closes at teardown, and restarts a bridge by waiting for the bus to go idle.
 */
#pragma once
// A virtual bus installed as the platform backend, and raw vendor CDBs sent through the transport.

#include "byte_order.h"
#include "dhandle.h"
#include "drive_paths.h"
#include "spti.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "virtual_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim_test {

using testing_support::cdrom;
using testing_support::disk;

// kRead and kWrite are the data-in and data-out vendor opcodes. kConfigPage is the address where
// the tests write the signature area.
constexpr std::uint8_t kRead = 0xE2;
constexpr std::uint8_t kWrite = 0xE3;
constexpr std::uint32_t kConfigPage = 0xAC004000;

// rc starts at -99, so a reply that was never filled in stands out. The sense accessors read the
// fixed-format sense key at byte 2 and ASC and ASCQ at bytes 12 and 13. le32 needs four bytes of
// data from at on.
struct Reply {
    std::int32_t rc = -99;
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 32> sense{};

    std::uint8_t sense_key() const { return sense[2]; }
    std::uint8_t asc() const { return sense[12]; }
    std::uint8_t ascq() const { return sense[13]; }
    std::uint32_t le32(std::size_t at = 0) const { return get_le32(data.data() + at); }
};

// bytes[0] holds the CDB length 16, and the CDB follows it. The address goes to CDB bytes 8-11 and
// the length to bytes 12-15, low byte first, so address 0xAC004000 becomes 00 40 00 AC.
inline CdbBlock vendor_cdb(std::uint8_t op, std::uint8_t cmd, std::uint8_t sub,
                           std::uint32_t address, std::uint32_t length) {
    CdbBlock c;
    c.bytes[0] = 16;
    std::uint8_t* cdb = c.bytes + 1;
    cdb[0] = op;
    cdb[4] = cmd;
    cdb[5] = sub;
    for (int i = 0; i < 4; ++i) {
        cdb[8 + i] = static_cast<std::uint8_t>(address >> (8 * i));
        cdb[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return c;
}

inline Reply vendor_read(dHandle& h, std::uint8_t cmd, std::uint32_t address, std::uint32_t length,
                         std::uint8_t sub = 0) {
    // data is sized to length before the call, so it holds length bytes even when rc reports a
    // failure. A zero length passes nullptr.
    Reply r;
    r.data.assign(length, 0);
    r.rc = scsi_pass_through(h, vendor_cdb(kRead, cmd, sub, address, length),
                             length ? r.data.data() : nullptr, length, SCSI_IOCTL_DATA_IN, 10, 0,
                             r.sense.data());
    return r;
}

inline Reply vendor_write(dHandle& h, std::uint8_t cmd, std::uint32_t address,
                          std::vector<std::uint8_t> data, std::uint8_t sub = 0) {
    // data is taken by value, so the buffer handed to the transport lives until the call returns.
    Reply r;
    const auto length = static_cast<std::uint32_t>(data.size());
    r.rc = scsi_pass_through(h, vendor_cdb(kWrite, cmd, sub, address, length),
                             length ? data.data() : nullptr, length, SCSI_IOCTL_DATA_OUT, 10, 0,
                             r.sense.data());
    return r;
}

// Four bytes, low byte first. These are the payload for register writes and for the set-address
// command.
inline std::vector<std::uint8_t> le32_bytes(std::uint32_t v) {
    std::vector<std::uint8_t> bytes(4);
    put_le32(bytes.data(), v);
    return bytes;
}

// Writes page-aligned data with set-address and write-data, one 4 KiB page per pair.
inline std::int32_t write_memory(dHandle& h, std::uint32_t address,
                                 const std::vector<std::uint8_t>& data) {
    // For each page: set-address (0x10) with the page address as both the CDB field and the
    // payload, then write-data (0x11) with up to 4096 bytes. For example, 6000 bytes at A go as
    // pages A and A+4096, the second chunk holding 1904 bytes. The first nonzero rc is returned,
    // and pages written before it stay written.
    for (std::size_t done = 0; done < data.size(); done += 4096) {
        const auto page = static_cast<std::uint32_t>(address + done);
        if (auto r = vendor_write(h, 0x10, page, le32_bytes(page)); r.rc != 0)
            return r.rc;
        std::vector<std::uint8_t> chunk(
            data.begin() + static_cast<std::ptrdiff_t>(done),
            data.begin() + static_cast<std::ptrdiff_t>(std::min(done + 4096, data.size())));
        if (auto r = vendor_write(h, 0x11, 0, chunk); r.rc != 0)
            return r.rc;
    }
    return 0;
}

// Reads in 4 KiB commands, which every boot mode accepts; empty on failure.
inline std::vector<std::uint8_t> read_memory(dHandle& h, std::uint32_t address, std::uint32_t n) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t done = 0; done < n; done += 4096) {
        const Reply r =
            vendor_read(h, 0x92, address + done, std::min<std::uint32_t>(4096, n - done));
        // A failed command drops everything read so far.
        if (r.rc != 0)
            return {};
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// Uses a 36-byte standard INQUIRY buffer. The tests read the device type from byte 0, the vendor
// from bytes 8-15, the product from bytes 16-31 and the revision from bytes 32-35.
inline Reply inquiry(dHandle& h) {
    Reply r;
    r.data.assign(36, 0);
    r.rc = InquiryProperty(h, r.data.data(), 10);
    return r;
}

// Copies n bytes from offset at. at + n must not pass the end of data.
inline std::string text(const Reply& r, std::size_t at, std::size_t n) {
    return std::string(r.data.begin() + static_cast<std::ptrdiff_t>(at),
                       r.data.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// A 2048-byte signature record naming an image of this magic and kind, with a version record.
inline std::vector<std::uint8_t> signature(std::uint32_t magic, std::uint32_t kind,
                                           std::array<std::uint32_t, 5> version = {1, 30, 12, 0,
                                                                                   20240131}) {
    // Puts the magic at 0, the kind at 4 and the five version words from 0x4C on, all low byte
    // first. The rest of the 2048 bytes stays zero.
    std::vector<std::uint8_t> sig(2048, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            sig[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, magic);
    put(4, kind);
    for (std::size_t i = 0; i < 5; ++i)
        put(0x4C + 4 * i, version[i]);
    return sig;
}

// The two magics the tests write into signatures. The boot test's table checks which boot mode
// each one leads to.
constexpr std::uint32_t kFirmwareMagic = 0x97463136;
constexpr std::uint32_t kOldGoldenMagic = 0x79817981;

class SimTest : public ::testing::Test {
protected:
    // options let a fixture change the bus, e.g. the root-port count that ChipIdentity raises.
    explicit SimTest(const sim::BusOptions& options = {}) : virtual_bus(options) {}
    // Closes every handle handed out by open, whether its open succeeded or not.
    ~SimTest() override {
        for (auto* h : opened)
            h->close_device();
    }

    // Opens a drive path; the handle is closed at the end of the test.
    dHandle& open(const std::string& path) {
        // Handles live in unique_ptr, so the references returned here stay valid as the vector
        // grows.
        handles.emplace_back(std::make_unique<dHandle>());
        dHandle& h = *handles.back();
        EXPECT_EQ(h.open_device(path), 0u) << path;
        opened.push_back(&h);
        return h;
    }

    // Restarts the bridge behind `h` (restart command) and waits until it is back.
    void restart(dHandle& h) {
        // Sends the restart command 0x30 with one zero byte. The old handle goes stale at once, so
        // callers open the drive again after the wait.
        const auto r = vendor_write(h, 0x30, 0, {0});
        ASSERT_EQ(r.rc, 0);
        bus->wait_idle();
    }

    testing_support::VirtualBus virtual_bus;
    // An alias of the virtual bus's shared pointer, used to add bridges and to wait for the bus to
    // go idle.
    std::shared_ptr<sim::Bus>& bus = virtual_bus.bus;
    std::vector<std::unique_ptr<dHandle>> handles;
    std::vector<dHandle*> opened;
};

} // namespace sim_test
