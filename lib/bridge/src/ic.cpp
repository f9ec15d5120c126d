/*
 * Identifies a chip model by searching a fixed table, either with attributes read off the device
 * or with a stored chip id, and looks up per-series properties. An IC keeps its match in an IC_p
 * it owns, which is deep-copied when the IC is copied. A failed match resets it to an empty IC_p
 * with series 0, for which the series lookups throw.
 */
#include "ic.h"

#include <stdexcept>

namespace {

// hwid values used in the table rows.
constexpr std::uint32_t HW_A001 = 0xA001;
constexpr std::uint32_t HW_A002 = 0xA002;
constexpr std::uint32_t HW_A003 = 0xA003;

// Rows listing hwid and revision only, or also intID, or also intID and package.
IcAttributes attrs(std::uint32_t hwid, std::uint32_t rev) {
    return {{IC_ATTR_HWID, hwid}, {IC_ATTR_HWREV, rev}};
}
IcAttributes attrs(std::uint32_t hwid, std::uint32_t rev, std::uint32_t intid) {
    return {{IC_ATTR_HWID, hwid}, {IC_ATTR_HWREV, rev}, {IC_ATTR_INTID, intid}};
}
IcAttributes attrs(std::uint32_t hwid, std::uint32_t rev, std::uint32_t intid, std::uint32_t pkg) {
    return {
        {IC_ATTR_HWID, hwid}, {IC_ATTR_HWREV, rev}, {IC_ATTR_INTID, intid}, {IC_ATTR_PKGTYPE, pkg}};
}

// Every attribute the row lists must appear in the device with the same value, and the device may
// carry extra attributes. A device with fewer attributes than the row lists can never match, so it
// is rejected early.
bool row_matches(const ChipModelRow& row, const IcAttributes& device) {
    if (device.size() < row.attributes.size())
        return false;
    for (const auto& [key, value] : row.attributes) {
        const auto it = device.find(key);
        if (it == device.end() || it->second != value)
            return false;
    }
    return true;
}

} // namespace

// Row order matters because match_chip takes the first match, and a row listing fewer attributes
// matches more devices. For example, a device with HW_A002, revision 1 and intID 0 matches row 18
// first, while one with intID 9 reaches only row 26, which lists no intID.
const std::vector<ChipModelRow>& chip_model_table() {
    static const std::vector<ChipModelRow> table = {
        {1, 1, "KVE2296", "PCIE", attrs(HW_A001, 0, 0, 2)},
        {2, 1, "KVE2296", "SATA", attrs(HW_A001, 0, 0, 4)},
        {3, 2, "KVL4410A", "PCIE", attrs(HW_A001, 1, 0, 2)},
        {4, 2, "KVL4410A_PD(*)", "PCIE", attrs(HW_A001, 1, 0, 1)},
        {6, 2, "KM6680", "PCIE", attrs(HW_A001, 1, 1)},
        {7, 3, "KVL4410B", "PCIE", attrs(HW_A001, 2, 0, 2)},
        {8, 3, "KVL4400B(*)", "SATA", attrs(HW_A001, 2, 0, 4)},
        {9, 3, "KVL4410B-PD", "PCIE PD", attrs(HW_A001, 2, 0, 1)},
        {10, 3, "KVL4410B-CG", "PCIE/SATA", attrs(HW_A001, 2, 2, 2)},
        {11, 3, "KVL4410B-CG-PD", "PCIE/SATA PD", attrs(HW_A001, 2, 2, 1)},
        {12, 3, "KVL4410AMB-VBS-CG", "PCIE/SATA", attrs(HW_A001, 2, 3)},
        {13, 3, "KVL4411DS-CG", "SD", attrs(HW_A001, 2, 4)},
        {14, 3, "KVL4400B-VBA-CG", "SATA", attrs(HW_A001, 2, 5)},
        {15, 4, "KVE3347", "PCIE/SATA", attrs(HW_A001, 3, 0, 2)},
        {16, 4, "KVE3347(*)", "SATA", attrs(HW_A001, 3, 0, 4)},
        {17, 5, "KVE3363", "PCIE/SATA", attrs(HW_A002, 0)},
        {18, 6, "KVL4420-VAA-CG", "PCIE/SATA SD", attrs(HW_A002, 1, 0)},
        {19, 8, "KVL4420DP-VAA-CG", "PCIE/SATA SD", attrs(HW_A002, 1, 1)},
        {20, 6, "KVL4410C-VAA-CG", "PCIE/SATA SD", attrs(HW_A002, 1, 2)},
        {21, 6, "KVL4410CN-VAA-CG", "PCIE SD", attrs(HW_A002, 1, 3)},
        {22, 7, "KVL4420-VBB-CG", "PCIE/SATA SD", attrs(HW_A002, 2, 0)},
        {23, 9, "KVL4420DP-VBB-CG", "PCIE/SATA SD", attrs(HW_A002, 2, 1)},
        {24, 7, "KVL4410C-VBB-CG", "PCIE/SATA SD", attrs(HW_A002, 2, 2)},
        {25, 7, "KVL4410CN-VBB-CG", "PCIE SD", attrs(HW_A002, 2, 3)},
        {26, 6, "KVL4420", "PCIE/SATA", attrs(HW_A002, 1)},
        {27, 10, "KVL4401-VAA-CG", "SATA", attrs(HW_A003, 0, 0)},
        {28, 10, "KVL4401R-VAA-CG", "SATA", attrs(HW_A003, 0, 1)},
        {29, 10, "KVL4401G-VAA-CG", "SATA", attrs(HW_A003, 0, 2)},
        {30, 10, "KVL4401RG-VAA-CG", "SATA", attrs(HW_A003, 0, 3)},
        {31, 11, "KVL4401-VB-CG", "SATA", attrs(HW_A003, 1, 0)},
        {32, 11, "KVL4401R-VB-CG", "SATA", attrs(HW_A003, 1, 1)},
        {33, 11, "KVL4401G-VB-CG", "SATA", attrs(HW_A003, 1, 2)},
        {34, 11, "KVL4401RG-VB-CG", "SATA", attrs(HW_A003, 1, 3)},
        {35, 11, "KVL4401S-VB-CG", "SATA", attrs(HW_A003, 1, 4)},
        {36, 11, "KVL4401SR-VB-CG", "SATA", attrs(HW_A003, 1, 5)},
        {37, 11, "KVL4401GS-VB-CG", "SATA", attrs(HW_A003, 1, 6)},
        {38, 11, "KVL4401GSR-VB-CG", "SATA", attrs(HW_A003, 1, 7)},
    };
    return table;
}

// Keyed by series 1 to 11; any other series, including the 0 of an unmatched IC, throws
// std::out_of_range.
const SeriesProperties& series_properties(std::uint8_t series) {
    static const std::map<std::uint8_t, SeriesProperties> table = {
        {1, {2, 0, 0x8C013000}},   {2, {2, 0, 0x8C013000}},   {3, {3, 0, 0x8C013000}},
        {4, {3, 0, 0x8C013000}},   {5, {11, 0, 0x8C002800}},  {6, {12, 0, 0x8C002800}},
        {7, {12, 0, 0x8C002800}},  {8, {13, 0, 0x8C002800}},  {9, {13, 0, 0x8C002800}},
        {10, {21, 1, 0x8C002800}}, {11, {22, 1, 0x8C002800}},
    };
    const auto it = table.find(series);
    if (it == table.end())
        throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}

class IC_p {
public:
    std::uint16_t chip_id = 0;
    std::string model;
    std::string interface_type;
    std::uint8_t series = 0;
    IcAttributes attributes;

    // Copies every column of the row, so a later match replaces all earlier values.
    void assign(const ChipModelRow& row) {
        chip_id = row.chip_id;
        model = row.model;
        interface_type = row.interface_type;
        series = row.series;
        attributes = row.attributes;
    }
};

IC::IC() : d(std::make_unique<IC_p>()) {}
// Deep copy: each IC owns its own IC_p.
IC::IC(const IC& other) : d(std::make_unique<IC_p>(*other.d)) {}

// Copies into the existing IC_p; the self-check skips a needless copy.
IC& IC::operator=(const IC& other) {
    if (this != &other)
        *d = *other.d;
    return *this;
}

IC::~IC() = default;

std::uint16_t IC::get_id() const {
    return d->chip_id;
}
const std::string& IC::get_name() const {
    return d->model;
}
const std::string& IC::get_type() const {
    return d->interface_type;
}
std::uint8_t IC::get_series() const {
    return d->series;
}
const IcAttributes& IC::get_attributes() const {
    return d->attributes;
}

// These three throw std::out_of_range for an IC whose series is not in the table, such as one that
// never matched.
std::uint8_t IC::get_series_code() const {
    return series_properties(d->series).series_code;
}
std::uint8_t IC::get_series_flag() const {
    return series_properties(d->series).series_flag;
}
std::uint32_t IC::get_fw_version_address() const {
    return series_properties(d->series).fw_version_address;
}

// On no match the IC is reset to the empty state, so an earlier match never survives a failed one.
bool IC::match_chip(const IcAttributes& device) {
    for (const ChipModelRow& row : chip_model_table()) {
        if (row_matches(row, device)) {
            d->assign(row);
            return true;
        }
    }
    *d = IC_p();
    return false;
}

// Finds the row by chip id alone: the first row with that id wins, and an absent id resets the IC
// as match_chip does.
bool IC::from_chip_id(std::uint16_t chip_id) {
    for (const ChipModelRow& row : chip_model_table()) {
        if (row.chip_id == chip_id) {
            d->assign(row);
            return true;
        }
    }
    *d = IC_p();
    return false;
}
