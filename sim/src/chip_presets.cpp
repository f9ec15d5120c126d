#include "sim/chip_presets.h"

namespace sim {
namespace {

// Register base 0xB3500000 ("1.00", "2.00") holds a three-bit package field, base 0xB3700000 a
// two-bit one; the chips whose rows name a package (hwid 0xA001) therefore answer "1.00" or
// "2.00". Where a row leaves the internal id or package open, the preset picks a value that
// still leads to that row and to no earlier one (row 25 needs an internal id outside 0..3).
const std::vector<ChipPreset> kPresets = {
    {1, 1, 1, "KVE2296", 0xA001, 0, 0, 2, "1.00"},
    {2, 2, 1, "KVE2296", 0xA001, 0, 0, 4, "1.00"},
    {3, 3, 2, "KVL4410A", 0xA001, 1, 0, 2, "1.00"},
    {4, 4, 2, "KVL4410A_PD(*)", 0xA001, 1, 0, 1, "1.00"},
    {5, 6, 2, "KM6680", 0xA001, 1, 1, 0, "1.00"},
    {6, 7, 3, "KVL4410B", 0xA001, 2, 0, 2, "2.00"},
    {7, 8, 3, "KVL4400B(*)", 0xA001, 2, 0, 4, "2.00"},
    {8, 9, 3, "KVL4410B-PD", 0xA001, 2, 0, 1, "2.00"},
    {9, 10, 3, "KVL4410B-CG", 0xA001, 2, 2, 2, "2.00"},
    {10, 11, 3, "KVL4410B-CG-PD", 0xA001, 2, 2, 1, "2.00"},
    {11, 12, 3, "KVL4410AMB-VBS-CG", 0xA001, 2, 3, 2, "2.00"},
    {12, 13, 3, "KVL4411DS-CG", 0xA001, 2, 4, 2, "2.00"},
    {13, 14, 3, "KVL4400B-VBA-CG", 0xA001, 2, 5, 4, "2.00"},
    {14, 15, 4, "KVE3347", 0xA001, 3, 0, 2, "2.00"},
    {15, 16, 4, "KVE3347(*)", 0xA001, 3, 0, 4, "2.00"},
    {16, 17, 5, "KVE3363", 0xA002, 0, 0, 0, "1.01"},
    {17, 18, 6, "KVL4420-VAA-CG", 0xA002, 1, 0, 0, "2.01"},
    {18, 19, 8, "KVL4420DP-VAA-CG", 0xA002, 1, 1, 0, "2.01"},
    {19, 20, 6, "KVL4410C-VAA-CG", 0xA002, 1, 2, 0, "2.01"},
    {20, 21, 6, "KVL4410CN-VAA-CG", 0xA002, 1, 3, 0, "2.01"},
    {21, 22, 7, "KVL4420-VBB-CG", 0xA002, 2, 0, 0, "2.01"},
    {22, 23, 9, "KVL4420DP-VBB-CG", 0xA002, 2, 1, 0, "2.01"},
    {23, 24, 7, "KVL4410C-VBB-CG", 0xA002, 2, 2, 0, "2.01"},
    {24, 25, 7, "KVL4410CN-VBB-CG", 0xA002, 2, 3, 0, "2.01"},
    {25, 26, 6, "KVL4420", 0xA002, 1, 8, 0, "2.01"},
    {26, 27, 10, "KVL4401-VAA-CG", 0xA003, 0, 0, 0, "1.02"},
    {27, 28, 10, "KVL4401R-VAA-CG", 0xA003, 0, 1, 0, "1.02"},
    {28, 29, 10, "KVL4401G-VAA-CG", 0xA003, 0, 2, 0, "1.02"},
    {29, 30, 10, "KVL4401RG-VAA-CG", 0xA003, 0, 3, 0, "1.02"},
    {30, 31, 11, "KVL4401-VB-CG", 0xA003, 1, 0, 0, "2.02"},
    {31, 32, 11, "KVL4401R-VB-CG", 0xA003, 1, 1, 0, "2.02"},
    {32, 33, 11, "KVL4401G-VB-CG", 0xA003, 1, 2, 0, "2.02"},
    {33, 34, 11, "KVL4401RG-VB-CG", 0xA003, 1, 3, 0, "2.02"},
    {34, 35, 11, "KVL4401S-VB-CG", 0xA003, 1, 4, 0, "2.02"},
    {35, 36, 11, "KVL4401SR-VB-CG", 0xA003, 1, 5, 0, "2.02"},
    {36, 37, 11, "KVL4401GS-VB-CG", 0xA003, 1, 6, 0, "2.02"},
    {37, 38, 11, "KVL4401GSR-VB-CG", 0xA003, 1, 7, 0, "2.02"},
};

} // namespace

const std::vector<ChipPreset>& chip_presets() {
    return kPresets;
}

const ChipPreset* find_preset(std::string_view model) {
    for (const auto& p : kPresets)
        if (model == p.model)
            return &p;
    return nullptr;
}

const ChipPreset* find_preset_by_chip_id(std::uint16_t chip_id) {
    for (const auto& p : kPresets)
        if (p.chip_id == chip_id)
            return &p;
    return nullptr;
}

std::string preset_model_list() {
    std::string out;
    for (const auto& p : kPresets) {
        if (find_preset(p.model) != &p)
            continue; // a repeated name is listed once
        if (!out.empty())
            out += ", ";
        out += p.model;
    }
    return out;
}

std::string default_inquiry_product(const ChipPreset& preset) {
    return std::string(preset.model).substr(0, 16);
}

} // namespace sim
