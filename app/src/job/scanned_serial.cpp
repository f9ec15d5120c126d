/*
 * Checks barcode-scanned serials before they are written to devices. The width a serial may take
 * is derived from the firmware version of the normal image, and a device's serial is its scanned
 * text trimmed. A refusal is empty when the serial is present, printable and fits that width, and
 * no other device in the map has the same trimmed serial.
 */
#include "scanned_serial.h"

#include "library_text.h"
#include "pg_page.h"
#include "pgparam_table.h"
#include "sptiupdate.h"

#include <algorithm>

namespace {

bool printable_ascii(const QString& text) {
    // Printable means 0x20 to 0x7E, so spaces inside a serial pass. An empty string also passes,
    // but the caller tests for emptiness first.
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

} // namespace

int scanned_serial_width(const QString& normalImage) {
    PGParamTable table;
    SptiUpdate update;
    std::uint32_t major = 0, minor = 0, third = 0;
    // As the PG step encodes: a version of 0 keeps the table's widths.
    if (update.get_fw_ver_from_bin(utf8(normalImage), &major, &minor, &third) == 0 && major != 0)
        table.apply_fw_version_widths(major, minor, third);
    // The table gives the SERIAL width in bytes, and integer division by the USB character size
    // turns it into characters, dropping any remainder.
    return static_cast<int>(table.width_of(pg_tag::kSerial) / pg_page::kUsbCharSize);
}

QString scanned_serial_of(const QMap<QString, QString>& scanned, const QString& path) {
    // A path with no entry yields an empty string, which the refusal reports as missing.
    return scanned.value(path).trimmed();
}

QString scanned_serial_refusal(const QMap<QString, QString>& scanned, const QString& path,
                               int width) {
    const QString serial = scanned_serial_of(scanned, path);
    if (serial.isEmpty())
        return QStringLiteral("No barcode serial number for this device.");
    if (!printable_ascii(serial) || serial.size() > width)
        return QStringLiteral("Barcode serial number %1 is not usable (ASCII, at most %2 "
                              "characters).")
            .arg(serial)
            .arg(width);
    // Every other entry is compared after trimming, so " ABC" scanned for one device and "ABC" for
    // another count as the same serial.
    for (auto it = scanned.cbegin(); it != scanned.cend(); ++it) {
        if (it.key() != path && it.value().trimmed() == serial)
            return QStringLiteral("Barcode serial number %1 was scanned for %2 as well.")
                .arg(serial, it.key());
    }
    return {};
}
