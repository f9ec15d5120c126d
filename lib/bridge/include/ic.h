#pragma once
// The identity of the bridge chip behind a handle: chip id, model name, interface type and
// series, found by matching the identification registers against the fixed chip model table.
// The series gives the series code and flag that firmware images must carry.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Identification attribute keys, as read from the chip's registers.
enum IcAttributeKey : std::uint8_t {
    IC_ATTR_HWID = 1,    // upper 16 bits of the hardware id register
    IC_ATTR_HWREV = 2,   // lower 16 bits of the hardware id register
    IC_ATTR_INTID = 3,   // internal id
    IC_ATTR_PKGTYPE = 4, // package type; only chips with hwid 0xA001 report it
};

using IcAttributes = std::map<std::uint8_t, std::uint32_t>;

// One row of the chip model table. A row lists hwid and revision always; intID and package
// only where it compares them.
struct ChipModelRow {
    std::uint16_t chip_id;
    std::uint8_t series;
    const char* model;
    const char* interface_type;
    IcAttributes attributes;
};

// The 37 rows in their matching order (the first match wins).
const std::vector<ChipModelRow>& chip_model_table();

struct SeriesProperties {
    std::uint8_t series_code;
    std::uint8_t series_flag;
    std::uint32_t fw_version_address; // where the firmware-version record of flash lies
};

// Properties of series 1 to 11; throws std::out_of_range("invalid map<K, T> key") otherwise.
const SeriesProperties& series_properties(std::uint8_t series);

class IC_p;

class IC {
public:
    IC(); // unidentified: chip id 0, series 0, empty texts, no attributes
    IC(const IC& other);
    IC& operator=(const IC& other);
    virtual ~IC();

    std::uint16_t get_id() const;
    const std::string& get_name() const;
    const std::string& get_type() const;
    std::uint8_t get_series() const;
    const IcAttributes& get_attributes() const;
    bool is_identified() const { return get_id() != 0; }

    // Series properties; an unidentified chip (series outside 1..11) throws std::out_of_range
    // with the text "invalid map<K, T> key".
    std::uint8_t get_series_code() const;
    std::uint8_t get_series_flag() const;
    std::uint32_t get_fw_version_address() const;

    // Finds the first table row the device's attributes match and becomes that chip; without a
    // match it becomes the unidentified chip and answers false.
    bool match_chip(const IcAttributes& device);

    // The chip of a table row by chip id (false and unidentified when no row has it).
    bool from_chip_id(std::uint16_t chip_id);

private:
    std::unique_ptr<IC_p> d;
};
