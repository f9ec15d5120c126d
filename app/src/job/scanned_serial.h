#pragma once
// Serials scanned from barcodes. Each goes onto its device exactly as scanned and is what the
// records say the device holds, so it must be printable ASCII, fit whole into the SERIAL the
// firmware reads, and belong to one device of the job only.

#include <QMap>
#include <QString>

// The characters the SERIAL of a page holds under the firmware of `normalImage`: the width the
// encoder uses with that image's version (the table's own when the version cannot be read).
int scanned_serial_width(const QString& normalImage);

// The scanned serial of the device at `path` as the job uses it (trimmed).
QString scanned_serial_of(const QMap<QString, QString>& scanned, const QString& path);

// Empty when the scanned serial of `path` may be written; otherwise why not, naming the serial:
// missing, not printable ASCII, longer than `width`, or scanned for another device as well.
QString scanned_serial_refusal(const QMap<QString, QString>& scanned, const QString& path,
                               int width);
