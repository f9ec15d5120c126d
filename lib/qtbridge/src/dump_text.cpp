/*
 * Renders the flash information of a selection of devices as one text. For each device it queries
 * the device, refreshes the decoded lines (printing them to standard output when asked), and then
 * appends one block for the device. Each block starts with a row of 62 asterisks and the device's
 * name, then gives the decoded lines, and ends with fixed summary fields.
 */
#include "dump_text.h"

#include "qquiry_device.h"

namespace {

const std::string kAsterisks(62, '*');

} // namespace

// The summary fields come from the FLASH_INF as they are: whatever text the query left there,
// "n/a" included, is copied in.
std::string dump_device_block(const std::string& display_name, const FLASH_INF& inf) {
    std::string text;
    text += kAsterisks + "Device : " + display_name;
    text += "\n" + kAsterisks + "\n";
    for (const std::string& line : inf.lines)
        text += line + "\n";
    text += "\nBoot Mode : " + inf.boot_mode + "\n";
    text += "FW Ver : " + inf.fw_version + "\n";
    text += "FW Build Date : " + inf.fw_build_date + "\n";
    text += "IC Pkg Type : " + inf.ic_package_type + "\n";
    text += "UUID : " + inf.uuid + "\n\n";
    text += "Disconn_ForceUSB2 : " + inf.force_usb2 + "\n\n\n\n";
    return text;
}

// Null entries are skipped, so an empty or all-null selection gives an empty string.
std::string build_dump_text(const Dlist::DLIST_SEL& devices, DumpEcho echo) {
    std::string text;
    for (Dlist::DEVICE_INF* device : devices) {
        if (!device)
            continue;
        const std::string name = device->string_data(Dlist::UDK_NAME);
        FLASH_INF inf = qQuiry_device::Quiry_Device(*device);
        // Both branches rebuild inf.lines from the decoded items, because Print_FlashInf rebuilds
        // them before it prints, so the block below never shows stale lines.
        if (echo == DumpEcho::Stdout)
            inf.Print_FlashInf();
        else
            inf.Rebuild_Lines();
        text += dump_device_block(name, inf);
    }
    return text;
}
