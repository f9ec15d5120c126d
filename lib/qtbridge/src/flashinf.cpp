/*
 * Holds the decoded parameters of a flash device's info page and turns them into text lines.
 * Decode_Buf_FlashInf first fills the items from the parameter table with "n/a" text, then decodes
 * the page and replaces each item the decoder returns. Rebuild_Lines must run after that to
 * refresh the lines, and Print_FlashInf runs it before printing. Reset_FlashInf sets the summary
 * fields back to "n/a".
 */
#include "flashinf.h"

#include "lib_log.h"
#include "queue_handover.h"

#include <cstdio>

namespace {

constexpr const char* kNotAvailable = "n/a";

// Values of these two types are printed inside double quotes.
bool is_quoted_type(std::uint32_t type) {
    return type == PGP_USB_STRING || type == PGP_ASCII;
}

} // namespace

FLASH_INF::FLASH_INF() = default;

FLASH_INF::~FLASH_INF() = default;

int FLASH_INF::Decode_Buf_FlashInf(const std::uint8_t* page, std::int32_t length, std::uint32_t a,
                                   std::uint32_t b, std::uint32_t c) {
    // One placeholder per table row keeps every parameter listed, so a tag that the decoder leaves
    // out still reads "n/a".
    items.clear();
    for (const PGParamEntry& row : pg_.table().rows()) {
        PGParamItem item;
        item.tag = row.tag;
        item.key = row.key;
        item.width = row.width;
        item.type = row.type;
        item.text = kNotAvailable;
        items.push_back(std::move(item));
    }
    const int result = pg_.PGParam_Decode_Buf(page, length, &a, &b, &c);
    // On failure the items keep their placeholder text.
    if (result != 0) {
        LIB_LOG(LOG_CRITICAL, "PGParam_Decode_Buf fail code=%d", result);
        return -1;
    }
    for (PGParamItem& item : items) {
        PGParamItem decoded;
        // A decoded item replaces the whole placeholder, key and type included, not only the text.
        if (pg_.PGParam_Get_Decoded(item.tag, decoded))
            item = decoded;
    }
    return 0;
}

void FLASH_INF::Print_FlashInf() {
    std::fputs("\n\nPrint FlashInf :\n\n", stdout);
    Rebuild_Lines();
    for (const std::string& line : lines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
}

void FLASH_INF::Rebuild_Lines() {
    lines.clear();
    for (const PGParamItem& item : items) {
        if (is_quoted_type(item.type))
            lines.push_back(item.key + " : \"" + item.text + "\"");
        else
            lines.push_back(item.key + " : " + item.text);
    }
}

// The first item with the tag wins, and an unknown tag gives "n/a".
std::string FLASH_INF::Get_Param_Text(std::int32_t tag) const {
    for (const PGParamItem& item : items) {
        if (item.tag == tag)
            return item.text;
    }
    return kNotAvailable;
}

void FLASH_INF::Reset_FlashInf() {
    device_name.clear();
    boot_mode = kNotAvailable;
    ic_package_type = kNotAvailable;
    ic_model = kNotAvailable;
    fw_version = kNotAvailable;
    fw_build_date = kNotAvailable;
    drive_letter = kNotAvailable;
    uuid = kNotAvailable;
    usb_link_speed = kNotAvailable;
    force_usb2 = kNotAvailable;
}

// Registers the type under the name "FLASH_INF" with the queue handover helper.
void FLASH_INF::register_meta_type() {
    queue_handover::register_type<FLASH_INF>("FLASH_INF");
}
