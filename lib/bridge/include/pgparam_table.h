#pragma once
// The parameter table: the fixed list that ties each element of a parameter page to its
// configuration key, page width and encoding. Rows are in page order (not tag order).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Encoding of an element in the page and the configuration value form it takes.
enum PGParamType : std::uint32_t {
    PGP_PHY_TABLE = 1,  // byte array; first byte = record count
    PGP_BYTES = 2,      // byte array, exactly width bytes (0x00-filled)
    PGP_USB_STRING = 3, // quoted string, as a USB string descriptor of at most width / 2 chars
    PGP_ASCII = 5,      // quoted string, exactly width bytes (space-filled)
    PGP_NUMBER = 7,     // any node's number, width bytes, least significant first
};

struct PGParamEntry {
    std::int32_t tag = 0;    // 1..53; 0 marks "no row"
    std::string key;         // configuration key and print label; case-sensitive
    std::uint32_t width = 0; // page bytes (fixed, or the bound of a variable element)
    std::uint32_t type = 0;  // a PGParamType
};

// Tags the code refers to by name.
namespace pg_tag {
constexpr std::int32_t kU2Phy = 1;
constexpr std::int32_t kU3Phy = 2;
constexpr std::int32_t kVid = 3;
constexpr std::int32_t kPid = 4;
constexpr std::int32_t kProduct = 5;
constexpr std::int32_t kManufacture = 6;
constexpr std::int32_t kSerial = 7;
constexpr std::int32_t kScsiVendor = 12;
constexpr std::int32_t kScsiProduct = 13;
constexpr std::int32_t kDiskIpsThres = 21;
constexpr std::int32_t kCdromCfg = 42;
constexpr std::int32_t kBcdDevice = 48;
} // namespace pg_tag

constexpr std::size_t kPGParamRowCount = 51;

// One instance's copy of the table; the width rule changes only that copy.
class PGParamTable {
public:
    PGParamTable(); // the 51 rows in page order, PRODUCT and SERIAL 62 wide
    virtual ~PGParamTable();

    const std::vector<PGParamEntry>& rows() const { return rows_; }

    // Look-ups by tag take the first row with it.
    std::string key_of(std::int32_t tag) const;     // "" when no row has the tag
    std::uint32_t width_of(std::int32_t tag) const; // 0 when no row has the tag
    PGParamEntry row_of(std::int32_t tag) const;    // tag 0, empty key, width and type 0 if none
    bool has_tag(std::int32_t tag) const;

    // Widths for the firmware that runs the page (version a.b.c): SERIAL 62 when a > 0 and
    // b >= 28 and c >= 11, else 30; PRODUCT 62 when a > 0 and b >= 20, else 30.
    void apply_fw_version_widths(std::uint32_t a, std::uint32_t b, std::uint32_t c);

private:
    const PGParamEntry* find(std::int32_t tag) const;

    // A page element's tag is one byte: each tag's first row, -1 where none has it. Every page
    // element is looked up here, so it is an index rather than a walk of the rows.
    static constexpr std::size_t kTagCount = 256;
    std::vector<PGParamEntry> rows_;
    std::array<std::int16_t, kTagCount> first_row_of_tag_{};
};
