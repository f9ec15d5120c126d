#pragma once
// What a configuration file must hold before a production job may write its page to any device:
// every key of the parameter table readable in the form its row needs, every number within its
// page width, and a SERIAL that the page carries whole and, with serial increment, a counter
// with room for the next serial. The encoder would otherwise leave a key out of the page, cut a
// number or a serial (two devices would then share one), or hand every device the same serial.

#include <cstdint>
#include <string>

struct PgConfigRequirements {
    bool need_serial = true;       // the PG step runs: the page must carry a SERIAL
    bool increment_serial = false; // each device takes the next serial of the counter
    // Version a.b.c of the firmware that will run the page (decides the SERIAL width); a = 0
    // keeps the table's widths, as the encoder does.
    std::uint32_t fw_major = 0;
    std::uint32_t fw_minor = 0;
    std::uint32_t fw_third = 0;
};

// Empty when the file may be used; otherwise the first reason it may not, for the operator,
// naming the key, its value and the limit it breaks.
std::string check_pg_config(const std::string& cfg_path, const PgConfigRequirements& needs);
