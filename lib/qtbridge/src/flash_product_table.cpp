/*
 * Maps a serial flash ID to a capacity in kilobytes. The constructor fills an ordered list of
 * rows, each holding a manufacturer byte, one or more anchored, case-insensitive patterns over a
 * four-hex-digit device ID, and a size. The lookup formats the memory-type and capacity bytes as
 * that text. It returns the size of the first row of the same manufacturer that has a matching
 * pattern, or 0.
 */
#include "flash_product_table.h"

#include "lib_log.h"

#include <cstdio>
#include <utility>

namespace Flash {

namespace {

constexpr std::uint32_t kFlashIdLength = 4;
constexpr std::size_t kCapacityByte = 0;
constexpr std::size_t kMemoryTypeByte = 1;
constexpr std::size_t kManufacturerByte = 2;

// Makers whose capacity byte n means 2^n bytes (0x20 standing for 64 MBytes).
constexpr std::uint8_t kCapacityRuleMakers[] = {0xC2, 0x20, 0x01, 0x1F, 0xC8, 0x1C, 0x9D, 0x37,
                                                0xF8, 0xEF, 0x85, 0xA1, 0x68, 0x5E, 0xB3, 0x0B};

// Each pattern needs the low two hex digits, the capacity byte, to equal the given value; for
// example capacity byte 0x17 gives 8192 kB, whatever the memory type.
const std::pair<const char*, std::int32_t> kCapacityRule[] = {
    {".{2}(10)", 64},    {".{2}(11)", 128},   {".{2}(12)", 256},   {".{2}(13)", 512},
    {".{2}(14)", 1024},  {".{2}(15)", 2048},  {".{2}(16)", 4096},  {".{2}(17)", 8192},
    {".{2}(18)", 16384}, {".{2}(19)", 32768}, {".{2}(20)", 65536},
};

} // namespace

// Rows are tried in insertion order and the first match wins, so these two rows are matched ahead
// of the 0x01 capacity-rule rows.
FLASH_PRODUCT_TABLE::FLASH_PRODUCT_TABLE() {
    // Parts of maker 0x01 that do not follow the capacity rule come first.
    add(0x01, {"(0215)"}, 4096);
    add(0x01, {"(0216)"}, 8192);

    // Adds one row for each maker and each size, so every listed maker gets all eleven capacity
    // patterns.
    for (const auto& [pattern, size] : kCapacityRule) {
        for (std::uint8_t maker : kCapacityRuleMakers)
            add(maker, {pattern}, size);
    }

    add(0xBF, {"(48).{2}"}, 64);
    add(0xBF, {"(49).{2}"}, 128);
    add(0xBF, {"(2612)", "(258C)", "(43).{2}"}, 256);
    add(0xBF, {"(258E)", ".{2}(14)"}, 512);
    add(0xBF, {".{2}(18)", ".{2}(8E)", "(5B).{2}", "(5A).{2}"}, 1024);
    add(0xBF, {".{2}(41)"}, 2048);
    add(0xBF, {".{2}(42)"}, 4096);
    add(0xBF, {".{2}(43)"}, 8192);

    // These 0x1F rows end in "00" or "01", capacity bytes that no rule pattern covers, so the
    // earlier 0x1F rule rows do not shadow them.
    add(0x1F, {"(2300)"}, 256);
    add(0x1F, {"(2400)"}, 512);
    add(0x1F, {"(2500)"}, 1024);
    add(0x1F, {"(2600)"}, 2048);
    add(0x1F, {"(2700)", "(8701)"}, 4096);
    add(0x1F, {"(2800)", "(8801)"}, 8192);
    add(0x1F, {"(2900)", "(8901)"}, 16384);
}

FLASH_PRODUCT_TABLE::~FLASH_PRODUCT_TABLE() = default;

void FLASH_PRODUCT_TABLE::add(std::uint8_t manufacturer,
                              std::initializer_list<const char*> patterns, std::int32_t size_kB) {
    FlashProductRow row;
    row.manufacturer = manufacturer;
    row.size_kB = size_kB;
    for (const char* p : patterns) {
        row.patterns.emplace_back(QRegularExpression::anchoredPattern(QString::fromLatin1(p)),
                                  QRegularExpression::CaseInsensitiveOption);
    }
    rows_.push_back(std::move(row));
}

std::int32_t FLASH_PRODUCT_TABLE::get_flash_size_kB(const std::uint8_t* id,
                                                    std::uint32_t length) const {
    std::int32_t size = 0;
    // A null ID or one shorter than four bytes gives size 0.
    if (id && length >= kFlashIdLength) {
        char text[8];
        // The memory type is the high byte and the capacity the low one: memory type 0x40 with
        // capacity 0x17 gives "4017". The buffer holds the four digits and the terminator.
        std::snprintf(text, sizeof text, "%04x",
                      static_cast<unsigned>(id[kMemoryTypeByte] << 8 | id[kCapacityByte]));
        const QString device_id = QString::fromLatin1(text);
        for (const FlashProductRow& row : rows_) {
            if (row.manufacturer != id[kManufacturerByte])
                continue;
            for (const QRegularExpression& pattern : row.patterns) {
                if (pattern.match(device_id).hasMatch()) {
                    size = row.size_kB;
                    break;
                }
            }
            // A non-zero size ends the search at the first matching row.
            if (size != 0)
                break;
        }
    }
    LIB_LOG(LOG_DEBUG, "%d", size);
    return size;
}

} // namespace Flash
