#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "pg_p.h"
#include "pg_page.h"

#include <algorithm>
#include <memory>

namespace {

constexpr std::size_t kVersionBytes = 3;

// The element's length in the page, tag included, as the decoded item tells it.
std::size_t element_length(const PGParamItem& item) {
    const std::size_t payload =
        item.type == PGP_USB_STRING ? pg_page::kUsbCharsOffset + item.raw.size() : item.raw.size();
    return pg_page::kPayloadOffset + payload;
}

} // namespace

int kvl_fuzz_pg_decode(const std::uint8_t* data, std::size_t size) {
    if (size < kVersionBytes)
        return 0;
    const std::uint32_t a = data[0] % 3, b = data[1], c = data[2];
    // An exact-size copy: a read past the page is a read past the allocation.
    const std::size_t length = size - kVersionBytes;
    std::unique_ptr<std::uint8_t[]> page(new std::uint8_t[length == 0 ? 1 : length]);
    std::copy(data + kVersionBytes, data + size, page.get());

    // The decoder clears what it decoded before and sets the widths from the version on
    // every call: one instance serves every input.
    static PG_p pg;
    KVL_FUZZ_CHECK(
        pg.PGParam_Decode_Buf(page.get(), static_cast<std::int32_t>(length), &a, &b, &c) == 0);
    std::size_t offset = 0;
    std::int32_t previous = -1;
    for (const PGParamItem& item : pg.decoded()) {
        KVL_FUZZ_CHECK(pg.table().has_tag(item.tag));
        KVL_FUZZ_CHECK(item.tag != previous);
        KVL_FUZZ_CHECK(page[offset] == item.tag);
        offset += element_length(item);
        KVL_FUZZ_CHECK(offset <= length);
        previous = item.tag;
    }
    return 0;
}
