#pragma once
// Configuration texts that exercise the page codec.

#include "pgparam_table.h"

#include <cstdio>
#include <string>

namespace testing_support {

// Every key of the parameter table, each value in a form its row takes (hex, decimal and
// boolean numbers among them).
inline std::string cfg_with_every_key() {
    std::string cfg = "; every key of the parameter table\r\n";
    const PGParamTable table;
    for (const PGParamEntry& row : table.rows()) {
        std::string value;
        switch (row.type) {
        case PGP_PHY_TABLE:
            value = row.tag == pg_tag::kU2Phy ? "02 11 22 33 44" : "01 aa bb cc";
            break;
        case PGP_BYTES:
            value = row.tag == pg_tag::kCdromCfg ? "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"
                                                 : "f1 f2 f3 f4 f5 f6 f7 f8 f9 fa";
            break;
        case PGP_USB_STRING:
            value = row.tag == pg_tag::kSerial    ? "\"SN+0x00ff+B2\""
                    : row.tag == pg_tag::kProduct ? "\"KVL Enclosure\""
                                                  : "\"Oskavel Corp\"";
            break;
        case PGP_ASCII:
            value = row.tag == pg_tag::kScsiVendor ? "\"Oskavel\"" : "\"USB3 Disk\"";
            break;
        case PGP_NUMBER:
            if (row.key == "USB_SELF_PWR")
                value = "yes";
            else if (row.key == "ASPMDIS")
                value = "off";
            else if (row.width == 1)
                value = std::to_string(row.tag * 3);
            else {
                // Distinct bytes, so that byte order and width show.
                char buf[40];
                unsigned long long v = 0;
                for (std::uint32_t i = 0; i < row.width; ++i)
                    v |= static_cast<unsigned long long>((row.tag + i) & 0xff) << (8 * i);
                std::snprintf(buf, sizeof buf, "0x%llx", v);
                value = buf;
            }
            break;
        }
        cfg += row.key + " = " + value + "\r\n";
    }
    return cfg;
}

// Every key at its largest encoding: the biggest page the table allows.
inline std::string cfg_at_maximum_sizes() {
    std::string cfg;
    const PGParamTable table;
    for (const PGParamEntry& row : table.rows()) {
        std::string value;
        switch (row.type) {
        case PGP_PHY_TABLE:
        case PGP_BYTES:
            for (std::uint32_t i = 0; i < row.width + 4; ++i)
                value += "01 ";
            break;
        case PGP_USB_STRING:
        case PGP_ASCII:
            value = "\"" + std::string(row.width + 10, 'Z') + "\"";
            break;
        case PGP_NUMBER:
            value = "0xffffffffffffffff";
            break;
        }
        cfg += row.key + " = " + value + "\r\n";
    }
    return cfg;
}

} // namespace testing_support
