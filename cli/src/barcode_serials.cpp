#include "barcode_serials.h"

#include <string>

QMap<QString, QString> read_barcode_serials(std::istream& in, const std::vector<QString>& paths,
                                            std::ostream& err) {
    QMap<QString, QString> serials;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::string line;
        const bool got = static_cast<bool>(std::getline(in, line));
        // A scanner on a Windows terminal ends its line with CR LF.
        const QString serial = QString::fromStdString(line).trimmed();
        if (got && !serial.isEmpty()) {
            // The job fails both devices; the operator learns here which lines to scan again.
            const QString first = serials.key(serial);
            if (!first.isEmpty())
                err << "kvlmp: " << paths[i].toStdString() << ": barcode serial \""
                    << serial.toStdString() << "\" (line " << i + 1 << ") was scanned for "
                    << first.toStdString()
                    << " as well; both devices fail before anything is written to them\n";
            serials.insert(paths[i], serial);
            continue;
        }
        err << "kvlmp: " << paths[i].toStdString() << ": "
            << (got ? "empty barcode serial line" : "no barcode serial line on standard input")
            << " (line " << i + 1 << "); this device fails before anything is written to it\n";
    }
    return serials;
}
