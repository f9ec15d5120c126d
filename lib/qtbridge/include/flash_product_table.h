#pragma once
// The flash product table: the JEDEC ID of the serial flash on a bridge board to its size.
// Built by each caller for its look-up; not shared between threads.

#include <QRegularExpression>

#include <cstdint>
#include <vector>

namespace Flash {

struct FlashProductRow {
    std::uint8_t manufacturer = 0;            // JEDEC manufacturer ID
    std::vector<QRegularExpression> patterns; // one must match the whole device-ID text
    std::int32_t size_kB = 0;
};

class FLASH_PRODUCT_TABLE {
public:
    FLASH_PRODUCT_TABLE();
    virtual ~FLASH_PRODUCT_TABLE();

    // The size in kBytes of the flash whose ID bytes are given (the four bytes of the flash-ID
    // query: byte 0 capacity, byte 1 memory type, byte 2 manufacturer). The device-ID text is
    // bytes 1 and 0 as four lower-case hex digits; rows are tried in order, the first match wins.
    // 0 when `length` is below 4, `id` is null or no row matches. Multiply by 1024 for bytes.
    std::int32_t get_flash_size_kB(const std::uint8_t* id, std::uint32_t length) const;

    const std::vector<FlashProductRow>& rows() const { return rows_; }

private:
    void add(std::uint8_t manufacturer, std::initializer_list<const char*> patterns,
             std::int32_t size_kB);

    std::vector<FlashProductRow> rows_;
};

} // namespace Flash
