#pragma once
// What a virtual bridge is made of: one preset per chip model the tool knows. A preset holds the
// values the chip's identification registers report and what its INQUIRY answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ChipPreset {
    int row;                      // position in the chip table, 1..37
    std::uint16_t chip_id;        // the tool's chip id for this model (for look-up only)
    std::uint8_t series;          // 1..11
    const char* model;            // display name, as the tool shows it
    std::uint16_t hwid;           // hardware id register, bits 16..31
    std::uint16_t hw_revision;    // hardware id register, bits 0..15
    std::uint8_t int_id;          // internal id register, bits 16..23
    std::uint8_t package;         // package-type register field
    const char* inquiry_revision; // INQUIRY product revision level; selects the register base
};

// The 37 presets in chip table order.
const std::vector<ChipPreset>& chip_presets();

// First preset whose model name equals `model` exactly; null when none does.
const ChipPreset* find_preset(std::string_view model);
// The preset of a chip id; null when none has it.
const ChipPreset* find_preset_by_chip_id(std::uint16_t chip_id);

// "KVE2296, KVL4410A, ..." — every distinct model name, in table order.
std::string preset_model_list();

// INQUIRY identification strings of a chip that has no parameter page telling otherwise.
constexpr const char* kDefaultInquiryVendor = "Oskavel";
std::string default_inquiry_product(const ChipPreset& preset);

} // namespace sim
