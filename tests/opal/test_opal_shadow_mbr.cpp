// Writing a shadow MBR into a factory drive behind the virtual bridge, and back to factory.
#include "opal_harness.h"

#include "byte_order.h"
#include "log_capture.h"
#include "mbr_write_buffer.h"
#include "opalsed_p.h"

namespace opal_test {
namespace {

using Ops = std::vector<std::uint8_t>;

// max_buffer is the drive's buffer size, mode the chunk mode expected in the write buffer, and
// first_chunks the lengths expected for the first chunks.
struct BufferCase {
    const char* name;
    std::uint32_t max_buffer;
    std::uint8_t mode;
    std::vector<std::uint32_t> first_chunks;
};

class ShadowMbrWrite : public OpalBridge, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(ShadowMbrWrite, FactoryDriveHoldsTheImageThenRevertsToFactory) {
    start(sim::OpalPreset::Factory, GetParam().max_buffer);
    const auto image = test_image(std::size_t{200} * 1024);

    OpalSed sed;
    std::vector<std::uint32_t> chunks;
    ASSERT_EQ(write_image(sed, image, &chunks), 0);

    EXPECT_EQ(sed.state().write_buffer()[mbr_buf::kChunkMode], GetParam().mode);
    ASSERT_GE(chunks.size(), GetParam().first_chunks.size());
    for (std::size_t i = 0; i < GetParam().first_chunks.size(); ++i)
        EXPECT_EQ(chunks[i], GetParam().first_chunks[i]) << "chunk " << i;
    // The chunk lengths must add up to the image size, so every byte was sent once.
    std::uint64_t sent = 0;
    for (std::uint32_t c : chunks)
        sent += c;
    EXPECT_EQ(sent, image.size());

    // Set-up, every chunk, then done: nothing else was asked of the drive.
    Ops expected = {3, 4, 8, 12};
    expected.insert(expected.end(), chunks.size(), 16);
    expected.push_back(15);
    EXPECT_EQ(operations_out(), expected);

    EXPECT_EQ(shadow_mbr(0, image.size()), image);
    // The 4096 bytes after the image stay zero, so nothing was written past its end.
    EXPECT_EQ(shadow_mbr(image.size(), 4096), std::vector<std::uint8_t>(4096, 0));
    sim::OpalDriveStatus s = status();
    EXPECT_TRUE(s.locking_sp_active);
    EXPECT_TRUE(s.mbr_enabled);
    EXPECT_TRUE(s.mbr_done);
    EXPECT_TRUE(s.sid_pin_is_msid);

    // Done: the host sees the medium, so shadowing is not reported in use until a power cycle.
    bool enabled = true;
    bool msid_ok = false;
    // After done, shadowing reads as not enabled until the replug below.
    EXPECT_EQ(OpalSed().mbr_isEnabled(h, &enabled, &msid_ok), 0);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(msid_ok);

    replug();
    EXPECT_EQ(OpalSed().mbr_isEnabled(h, &enabled, &msid_ok), 0);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(msid_ok);

    EXPECT_EQ(OpalSed().mbr_clean_with_msid(h), 0);
    s = status();
    EXPECT_FALSE(s.locking_sp_active);
    EXPECT_FALSE(s.mbr_enabled);
    EXPECT_FALSE(s.mbr_done);
    EXPECT_TRUE(s.sid_pin_is_msid);
    EXPECT_FALSE(s.shadow_mbr_active());
    // The revert also clears the shadow area that held the image.
    EXPECT_EQ(shadow_mbr(0, image.size()), std::vector<std::uint8_t>(image.size(), 0));
    EXPECT_EQ(OpalSed().mbr_isEnabled(h, &enabled, &msid_ok), 0);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(msid_ok);
}

// At 64 KiB, mode 0 carries 65480 bytes per chunk, leaving 204800 - 3 × 65480 = 8360 for the
// fourth. At 4 KiB, mode 1 puts the data at 86 for 4002 bytes, then at 88 for 4000 once the offset
// reaches 256, then at 90 for 3998 once it reaches 4096.
INSTANTIATE_TEST_SUITE_P(
    Buffers, ShadowMbrWrite,
    ::testing::Values(BufferCase{"Buffer64KiB", 65536, 0, {65480, 65480, 65480, 8360}},
                      BufferCase{"Buffer4KiB", 4096, 1, {4002, 4000, 3998, 3998}}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST_F(OpalBridge, FactoryDriveIsNotShadowingAndAcceptsItsMsid) {
    start();
    bool enabled = true;
    bool msid_ok = false;
    OpalSed sed;
    EXPECT_EQ(sed.mbr_isEnabled(h, &enabled, &msid_ok), 0);
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(msid_ok);
    const OpalSsdInfo& info = sed.state().ssd_info();
    // A factory drive's MSID is 32 bytes long; a non-zero first byte shows it was read rather than
    // left blank.
    EXPECT_EQ(info.msid.length, 32);
    EXPECT_NE(info.msid.bytes[0], 0);
    EXPECT_NE(info.discovery[0] | info.discovery[1], 0); // the Opal feature is there
}

TEST_F(OpalBridge, FourKiBChunksLaidOutInTheBufferAndExactRemainderWithoutLastFlag) {
    start(sim::OpalPreset::Factory, 4096);
    // 4002 + 4000 bytes fill two mode-1 chunks exactly, so neither chunk gets the last flag.
    const auto image = test_image(4002 + 4000);
    OpalSed sed;
    ASSERT_EQ(sed.mbr_write_init(h, static_cast<std::uint32_t>(image.size())), 0);
    const std::uint8_t* buffer = sed.state().write_buffer();
    EXPECT_EQ(get_le32(buffer + mbr_buf::kChunkSize), 4096u);
    EXPECT_EQ(get_le32(buffer + mbr_buf::kTotalSize), image.size());
    EXPECT_EQ(buffer[mbr_buf::kMsidLength], 32); // the factory drive's MSID

    struct Expected {
        std::uint32_t offset;
        std::size_t data_at;
        std::uint32_t length;
        std::uint8_t first;
    } steps[] = {{0, 86, 4002, 1}, {4002, 88, 4000, 0}};
    for (const Expected& e : steps) {
        SCOPED_TRACE(e.offset);
        std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        // prepare writes the header for this offset and points data into the write buffer; the
        // caller copies the image bytes there before mbr_write sends the chunk.
        sed.mbr_write_prepare(e.offset, &data, &length);
        EXPECT_EQ(data - buffer, static_cast<std::ptrdiff_t>(e.data_at));
        ASSERT_EQ(length, e.length);
        EXPECT_EQ(buffer[mbr_buf::kFirstChunk], e.first);
        EXPECT_EQ(buffer[mbr_buf::kLastChunk], 0); // the second fills its chunk exactly
        EXPECT_EQ(buffer[mbr_buf::kChunkMode], 1);
        EXPECT_EQ(get_le32(buffer + mbr_buf::kImageOffset), e.offset);
        EXPECT_EQ(get_le32(buffer + mbr_buf::kDataLength), e.length);
        std::copy(image.begin() + e.offset, image.begin() + e.offset + length, data);
        ASSERT_EQ(sed.mbr_write(h), 0);

        // What went to the drive: the 4 KiB chunk with zeros around the data.
        const auto sent = tap->vendor(kWrite, kOpalOut).back();
        ASSERT_EQ(sent.sub_command(), 16);
        ASSERT_EQ(sent.data_out.size(), 4096u);
        // The bytes from the 56-byte header up to the data start must be zero, and so must every
        // byte after the data.
        EXPECT_EQ(std::vector<std::uint8_t>(sent.data_out.begin() + 56,
                                            sent.data_out.begin() + e.data_at),
                  std::vector<std::uint8_t>(e.data_at - 56, 0));
        EXPECT_EQ(std::vector<std::uint8_t>(sent.data_out.begin() + e.data_at + e.length,
                                            sent.data_out.end()),
                  std::vector<std::uint8_t>(4096 - e.data_at - e.length, 0));
    }
    // mbr_done comes only after both chunks are written.
    EXPECT_EQ(sed.mbr_done(h), 0);
    EXPECT_EQ(shadow_mbr(0, image.size()), image);
    EXPECT_TRUE(status().mbr_done);
}

TEST_F(OpalBridge, SetUpEndsEarlyWhenDiscoveryReportsMbrDone) {
    start();
    OpalSed first;
    ASSERT_EQ(write_image(first, test_image(1000)), 0);
    tap->clear();

    // A second write into the same drive: the shadow MBR is already enabled and done.
    const auto image = test_image(70000);
    OpalSed second;
    ASSERT_EQ(write_image(second, image), 0);
    // Discovery already reports the shadow MBR done, so operation 12 is skipped; 70000 bytes in
    // 65480-byte chunks take two 16s.
    EXPECT_EQ(operations_out(), (Ops{3, 4, 8, 16, 16, 15}));
    EXPECT_EQ(shadow_mbr(0, image.size()), image);
}

} // namespace
} // namespace opal_test
