// Writing the shadow MBR: drive set-up, chunk layout, chunks and the done mark.
#include "opalsed_p.h"

#include "byte_order.h"
#include "lib_log.h"
#include "mbr_write_buffer.h"
#include "op_error.h"
#include "sptiusb_p.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Takes ownership, activates the Locking SP, sets up the global range and enables the shadow
// MBR, all with the MSID; stops at the first failure, which is also printed on standard output.
std::int32_t initial_setup(OpalFunc& fw, const OpalPassword& msid) {
    // Member-function pointers pair each operation with its failure text, so the three steps run
    // in a fixed order and share one failure path.
    struct Step {
        std::int32_t (OpalFunc::*operation)(const OpalPassword&);
        const char* failure;
    };
    static constexpr Step kSteps[] = {
        {&OpalFunc::take_ownership, "take_ownership fail\n"},
        {&OpalFunc::activate_locking_sp, "activate_locking_sp fail\n"},
        {&OpalFunc::locking_range_setup, "locking_range_setup fail\n"},
    };
    for (const Step& step : kSteps) {
        const std::int32_t rc = (fw.*step.operation)(msid);
        if (rc != 0) {
            std::fputs(step.failure, stdout);
            return rc;
        }
    }

    // Discovery is read again after the three steps. If the MBR done flag is already set, enabling
    // is skipped and set-up counts as successful.
    std::uint8_t discovery[OPAL_DISCOVERY_LENGTH] = {};
    std::int32_t rc = fw.opal_fw_get_discovery0(discovery);
    if (rc != 0)
        return rc;
    if (discovery[opal_block::kDiscoveryFlags] & OPAL_FLAG_MBR_DONE)
        return 0;
    rc = fw.set_mbr_enable(msid);
    if (rc != 0)
        std::fputs("set_mbr_enable fail\n", stdout);
    return rc;
}

} // namespace

// Reads back the MSID that mbr_write_init stored in the chunk header. The clamp to 32 keeps the
// copy inside msid.bytes. Before init the zeroed buffer gives length 0.
OpalPassword OpalSed_p::buffer_msid() const {
    OpalPassword msid;
    msid.length = std::min<std::uint8_t>(buffer_[mbr_buf::kMsidLength], OPAL_MAX_PASSWORD);
    std::memcpy(msid.bytes.data(), buffer_.data() + mbr_buf::kMsid, msid.length);
    return msid;
}

std::int32_t OpalSed_p::mbr_write_init(dHandle& h, std::uint32_t total_size) {
    // Zeroing the whole buffer drops any fields left by an earlier image. The total size is kept
    // past the chunk, where only mbr_write_prepare reads it.
    buffer_.assign(mbr_buf::kSize, 0);
    put_le32(buffer_.data() + mbr_buf::kTotalSize, total_size);
    OpalFunc fw(*usb_, h);
    try {
        OpalPassword msid;
        std::int32_t rc = fw.opal_fw_get_msid(&msid);
        if (rc != 0)
            raise_error(rc, "Opal get msid failed. %d", rc);
        // The MSID sits in the chunk header at 1..33, so every chunk sent carries it, and mbr_done
        // reads it back from there.
        buffer_[mbr_buf::kMsidLength] = msid.length;
        std::memcpy(buffer_.data() + mbr_buf::kMsid, msid.bytes.data(), msid.length);

        rc = initial_setup(fw, msid);
        if (rc != 0)
            raise_error(rc, "Opal initial failed. %d", rc);

        // The properties block goes into the kept area; mbr_write_prepare reads its first 32-bit
        // value to choose the chunk mode.
        rc = fw.opal_fw_get_properties(buffer_.data() + mbr_buf::kProperties);
        if (rc != 0)
            raise_error(rc, "Opal get properties failed. %d", rc);

        std::uint32_t chunk_size = 0;
        rc = usb_->get_fw_max_bufSize(h, &chunk_size);
        if (rc != 0)
            raise_error(rc, "Get max buffer size failed.");
        // Saved for mbr_write_prepare and mbr_write, which both read the chunk size back from this
        // field.
        put_le32(buffer_.data() + mbr_buf::kChunkSize, chunk_size);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// Example: chunk 65536, properties value 512 and total 100000. Offset 0 gives mode 0 with capacity
// 65480, first set, length 65480. Offset 65480 leaves a rest of 34520, below capacity, so last is
// set and length is 34520.
void OpalSed_p::mbr_write_prepare(std::uint32_t image_offset, std::uint8_t** data,
                                  std::uint32_t* length) {
    std::uint8_t* b = buffer_.data();
    const std::uint32_t chunk_size = get_le32(b + mbr_buf::kChunkSize);
    const MbrChunkLayout c = mbr_chunk_layout(
        chunk_size, get_le32(b + mbr_buf::kProperties + opal_block::kPropertiesValue),
        get_le32(b + mbr_buf::kTotalSize), image_offset);

    // The end is capped at 65536, so the fill never reaches the kept fields. Clearing also zeroes
    // bytes left by a longer earlier chunk, which gives the head and tail zeros.
    const std::size_t chunk_end = std::min<std::size_t>(chunk_size, mbr_buf::kChunkSize);
    if (chunk_end > mbr_buf::kDataArea)
        std::fill(b + mbr_buf::kDataArea, b + chunk_end, 0);
    b[mbr_buf::kFirstChunk] = c.first ? 1 : 0;
    b[mbr_buf::kLastChunk] = c.last ? 1 : 0;
    b[mbr_buf::kChunkMode] = c.mode;
    put_le32(b + mbr_buf::kImageOffset, image_offset);
    // The header is rewritten for every chunk, so no value from the previous chunk survives.
    put_le32(b + mbr_buf::kReserved44, 0);
    put_le32(b + mbr_buf::kDataLength, c.length);
    put_le32(b + mbr_buf::kReserved52, 0);

    *data = b + c.data_offset();
    *length = c.length;
}

// Needs mbr_write_prepare for the same offset and the caller's copy of the image bytes done first;
// it sends whatever the buffer holds.
std::int32_t OpalSed_p::mbr_write(dHandle& h) {
    const std::uint32_t chunk_size = get_le32(buffer_.data() + mbr_buf::kChunkSize);
    return OpalFunc(*usb_, h).opal_fw_write_mbr(buffer_.data(), chunk_size);
}

// Signs in with the MSID saved by mbr_write_init, so the done mark needs no new read from the
// drive.
std::int32_t OpalSed_p::mbr_done(dHandle& h) {
    return OpalFunc(*usb_, h).opal_fw_set_mbr_done(buffer_msid());
}
