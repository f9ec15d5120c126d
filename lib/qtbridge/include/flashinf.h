#pragma once
// FLASH_INF: what the tool knows about one device's parameter page and identity. Built by the
// device query and the production job, carried by value in queued signals, shown in the status
// tree and printed into the device dump.

#include "pg_p.h"
#include "pgparam_item.h"

#include <QMetaType>

#include <cstdint>
#include <string>
#include <vector>

class FLASH_INF {
public:
    FLASH_INF(); // empty items and strings; see Reset_FlashInf for the shown defaults
    FLASH_INF(const FLASH_INF&) = default;
    FLASH_INF& operator=(const FLASH_INF&) = default;
    virtual ~FLASH_INF();

    // Rebuilds one item per parameter-table row (text "n/a"), decodes the page with the firmware
    // version a.b.c and fills in the items found in it. 0, or -1 (logged) when the decoder
    // refuses the buffer (null or negative length).
    int Decode_Buf_FlashInf(const std::uint8_t* page, std::int32_t length, std::uint32_t a,
                            std::uint32_t b, std::uint32_t c);

    // Rebuilds `lines` ("KEY : text", strings quoted) and writes a heading and them to standard
    // output.
    void Print_FlashInf();
    // Rebuilds `lines` only, for callers whose standard output carries their own results.
    void Rebuild_Lines();

    // The text of the item with the tag, "n/a" when there is none.
    std::string Get_Param_Text(std::int32_t tag) const;

    // Device name empty; boot mode, package type, model, firmware version and build date, drive
    // letter, UUID, link speed and force-USB2 text "n/a". Items and the wide strings are kept.
    void Reset_FlashInf();

    // Registers "FLASH_INF" for queued signals; safe to call any number of times.
    static void register_meta_type();

    std::vector<PGParamItem> items; // one per parameter-table row, in table order, after a decode
    std::vector<std::string> lines; // the printed lines of the last Print_FlashInf
    std::string device_name;
    std::string boot_mode;
    std::string ic_package_type;
    std::string ic_model;
    std::string fw_version;
    std::string fw_build_date;
    std::wstring partition_style; // "MBR", "GPT" or "RAW"
    std::wstring file_system;
    std::wstring volume_label;
    std::string drive_letter;
    std::string uuid;
    std::string usb_link_speed;
    std::string force_usb2; // "true" or "false"

private:
    PG_p pg_;
};

Q_DECLARE_METATYPE(FLASH_INF)
