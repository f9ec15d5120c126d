#pragma once
// Serial numbers scanned from barcodes for `kvlmp run --barcode-serial`: one line of standard
// input per selected device, in device order (a barcode scanner types a serial and Enter).

#include <QMap>
#include <QString>

#include <istream>
#include <ostream>
#include <vector>

// Reads one line per path from `in`. A missing or empty line leaves that path out, which makes
// the job fail the device before anything is written to it; `err` says so for each.
QMap<QString, QString> read_barcode_serials(std::istream& in, const std::vector<QString>& paths,
                                            std::ostream& err);
