// kvlmp records URL [--since T] [--serial S] [--csv|--json]: the production record of a line
// (or of one station's local database), for its supervisor.

#include "commands.h"
#include "exit_codes.h"

#include "pool_database.h"
#include "production_records.h"
#include "record_time.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <iomanip>
#include <ostream>

namespace {

// Table is the default, Json follows the global --json, and Csv comes only from --csv.
enum class Format { Table, Csv, Json };

// "2026-12-16", "2026-12-16T10:00" or with seconds and a zone; without a zone it is local time.
bool parse_since(const std::string& text, QString* since) {
    // The text is read as local time unless it carries a zone. It is then converted to UTC and
    // written with milliseconds and "Z". For example, "2026-12-16T08:00:00Z" becomes
    // "2026-12-16T08:00:00.000Z".
    QDateTime when;
    if (!parse_record_time(QString::fromStdString(text), Qt::LocalTime, &when))
        return false;
    *since = when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
    return true;
}

// fields() and headers() must stay in the same order and count, 12 each. The JSON output pairs
// them by index, so adding a field to only one of them misaligns the keys.
QStringList fields(const ProductionRecord& r) {
    return {r.recorded_at, r.station, r.ic_uuid,    r.track_id, r.model,       r.steps,
            r.firmware,    r.serial,  r.efuse_uuid, r.result,   r.failed_step, r.cause};
}

const QStringList& headers() {
    static const QStringList names = {"time",       "station", "ic_uuid",     "track_id",
                                      "model",      "steps",   "firmware",    "serial",
                                      "efuse_uuid", "result",  "failed_step", "cause"};
    return names;
}

// RFC 4180: a field with a separator, a quote or a line break is quoted, quotes doubled.
QString csv_field(const QString& text) {
    // Text without a comma, quote, CR or LF is returned unchanged. For example, a"b becomes "a""b"
    // and x,y becomes "x,y".
    if (!text.contains(',') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QString quoted = text;
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

constexpr const char* kSinceOption = "--since";
constexpr const char* kSerialOption = "--serial";
constexpr const char* kCsvOption = "--csv";
constexpr const char* kJsonOption = "--json"; // a global option, also a format here

} // namespace

std::vector<OptionSpec> records_option_specs() {
    return {
        {kSinceOption, "T", "the rows from T on: a date such as 2026-12-16, or a date and time"},
        {kSerialOption, "S", "the rows of one serial"},
        {kCsvOption, "", "the rows as CSV, with a header line (--json: as JSON lines)"},
    };
}

int run_records(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    RecordFilter filter;
    // The global --json sets the first choice. The loop below can change it.
    Format format = context.options.json ? Format::Json : Format::Table;
    const ParsedOptions& options = context.options.command_options;
    if (const std::optional<std::string> since = options.value(kSinceOption)) {
        if (!parse_since(*since, &filter.since)) {
            context.report("--since needs a date or time such as 2026-12-16 or "
                           "2026-12-16T08:00:00Z");
            return kExitUsage;
        }
    }
    if (const std::optional<std::string> serial = options.value(kSerialOption))
        filter.serial = QString::fromStdString(*serial);
    // The last of --csv and --json wins.
    for (const std::string& word : options.found()) {
        if (word == kCsvOption)
            format = Format::Csv;
        else if (word == kJsonOption)
            format = Format::Json;
    }
    // This command has no subcommand word, so args[0] is the URL. A second word is refused, and an
    // empty first word falls to the usage line.
    if (args.size() > 1) {
        context.report("unexpected argument " + args[1]);
        return kExitUsage;
    }
    const std::string url = args.empty() ? std::string() : args.front();
    if (url.empty()) {
        context.report("usage: kvlmp records URL [--since T] [--serial S] [--csv|--json]");
        return kExitUsage;
    }
    PoolUrl parsed;
    QString error;
    PoolDatabase db;
    std::vector<ProductionRecord> records;
    // The three steps run in order and stop at the first failure, whose message is in `error`. An
    // absent database is refused, not created.
    if (!PoolUrl::parse(QString::fromStdString(url), &parsed, &error) ||
        !db.open(parsed, &error, PoolDatabase::Missing::Refuse) ||
        !ProductionRecords(db).list(filter, &records, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    // CSV gets a header line built from headers(), the table gets its own column titles, and JSON
    // gets no header.
    if (format == Format::Csv)
        context.out << headers().join(',').toStdString() << '\n';
    else if (format == Format::Table)
        context.out << std::left << std::setw(25) << "TIME" << std::setw(14) << "STATION"
                    << std::setw(10) << "IC UUID" << std::setw(18) << "MODEL" << std::setw(18)
                    << "SERIAL" << std::setw(6) << "RESULT"
                    << " CAUSE\n";
    for (const ProductionRecord& r : records) {
        const QStringList values = fields(r);
        if (format == Format::Json) {
            QJsonObject object;
            // Each JSON key is the header name, so recorded_at appears as "time".
            for (int i = 0; i < headers().size(); ++i)
                object[headers()[i]] = values[i];
            context.out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString()
                        << '\n';
        } else if (format == Format::Csv) {
            QStringList cells;
            for (const QString& v : values)
                cells << csv_field(v);
            context.out << cells.join(',').toStdString() << '\n';
        } else {
            // The table shows seven columns: track_id, steps, firmware and efuse_uuid appear only
            // in CSV and JSON. A failed step is put before the cause. For example, failed_step
            // "flash" with cause "timeout" prints "flash: timeout".
            QString cause = r.failed_step.isEmpty() ? r.cause : r.failed_step + ": " + r.cause;
            context.out << std::left << std::setw(25) << r.recorded_at.toStdString()
                        << std::setw(14) << r.station.toStdString() << std::setw(10)
                        << r.ic_uuid.toStdString() << std::setw(18) << r.model.toStdString()
                        << std::setw(18) << r.serial.toStdString() << std::setw(6)
                        << r.result.toStdString() << ' ' << cause.toStdString() << '\n';
        }
    }
    context.out.flush();
    return kExitOk;
}
