// kvlmp pool init URL --series NAME --from-cfg CFG [--start N] | pool status URL: the serial
// pool of a production line, for its supervisor.

#include "commands.h"
#include "exit_codes.h"

#include "generalparser.h"
#include "pool_database.h"
#include "serial_pool.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <iomanip>
#include <ostream>

namespace {

// Parses the URL text and then opens the database. Either failure leaves its message in `error`,
// which is reported before false is returned. `missing` is Create for init and Refuse for status
// and restored.
bool open_pool(CommandContext& context, const std::string& text, PoolDatabase* db,
               PoolDatabase::Missing missing) {
    PoolUrl url;
    QString error;
    if (!PoolUrl::parse(QString::fromStdString(text), &url, &error) ||
        !db->open(url, &error, missing)) {
        context.report(error.toStdString());
        return false;
    }
    return true;
}

constexpr const char* kSeriesOption = "--series";
constexpr const char* kFromCfgOption = "--from-cfg";
constexpr const char* kStartOption = "--start";
// 10 * 60 = 600 seconds. pool_restored passes this to hold_leases and prints it back as 600 / 60 =
// 10 minutes.
constexpr int kRestoreHoldSeconds = 10 * 60;

int pool_init(CommandContext& context, const std::vector<std::string>& args) {
    const ParsedOptions& options = context.options.command_options;
    // Both options default to an empty string, so an absent option and an empty value fail the
    // same usage check. args keeps the subcommand word: args[0] is "init" and args[1] the URL, so
    // exactly two words are wanted.
    const std::string series = options.value(kSeriesOption).value_or(std::string());
    const std::string cfg = options.value(kFromCfgOption).value_or(std::string());
    if (args.size() != 2 || series.empty() || cfg.empty()) {
        context.report("usage: kvlmp pool init URL --series NAME --from-cfg CFG [--start N]");
        return kExitUsage;
    }
    const std::string& url = args[1];
    // -1 is kept only when --start is absent. toLongLong sets ok to false on text that is not a
    // number, and negative values are refused, so "--start -1" cannot pass for the default.
    qint64 start = -1;
    if (const std::optional<std::string> text = options.value(kStartOption)) {
        bool ok = false;
        start = QString::fromStdString(*text).toLongLong(&ok);
        if (!ok || start < 0) {
            context.report("--start needs a number of 0 or more");
            return kExitUsage;
        }
    }
    GeneralParser parser;
    std::string serial;
    // The configuration file is read and checked before the database is opened with
    // Missing::Create. A CFG that is unreadable or has no SERIAL key therefore fails before any
    // pool is opened or created.
    if (!parser.Read_CfgFile(cfg)) {
        context.report("cannot read " + cfg);
        return kExitUsage;
    }
    if (!parser.Extract_KeyValue("SERIAL", serial)) {
        context.report(cfg + " has no SERIAL text");
        return kExitUsage;
    }
    PoolDatabase db;
    if (!open_pool(context, url, &db, PoolDatabase::Missing::Create))
        return kExitUsage;
    SerialPool pool(db);
    QString error;
    SeriesStatus status;
    // The status is read right after init_series only to print the series' first serial. If
    // init_series fails, series_status is not called. The summary goes to err, so out stays empty.
    if (!pool.init_series(QString::fromStdString(series), QString::fromStdString(serial), start,
                          &error) ||
        !pool.series_status(QString::fromStdString(series), &status, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    context.err << "kvlmp: series " << series << " created in " << db.url().display().toStdString()
                << "; first serial " << status.next_serial.toStdString() << '\n';
    return kExitOk;
}

// The key "void" carries void_count. The other keys follow the field names.
QJsonObject status_json(const SeriesStatus& s) {
    return QJsonObject{{"series", s.name},
                       {"pattern", s.pattern},
                       {"next_value", s.next_value},
                       {"next_serial", s.next_serial},
                       {"last_value", s.last_value},
                       {"issued", s.issued},
                       {"used", s.used},
                       {"void", s.void_count}};
}

QJsonObject lease_json(const StationLeases& s) {
    return QJsonObject{{"station", s.station}, {"leases", s.leases},
                       {"leased", s.leased},   {"awaiting", s.awaiting},
                       {"backlog", s.backlog}, {"last_contact", s.last_contact}};
}

// status refuses the init-only options instead of ignoring them. It opens with Missing::Refuse,
// unlike init's Create.
int pool_status(CommandContext& context, const std::vector<std::string>& args) {
    const ParsedOptions& options = context.options.command_options;
    if (args.size() != 2 || options.has(kSeriesOption) || options.has(kFromCfgOption) ||
        options.has(kStartOption)) {
        context.report("usage: kvlmp pool status URL");
        return kExitUsage;
    }
    PoolDatabase db;
    if (!open_pool(context, args[1], &db, PoolDatabase::Missing::Refuse))
        return kExitUsage;
    std::vector<SeriesStatus> all;
    std::vector<StationLeases> stations;
    QString error;
    // Two SerialPool objects are built over the same db. If status fails, lease_status is not
    // called, and `error` holds the message of whichever call failed.
    if (!SerialPool(db).status(&all, &error) || !SerialPool(db).lease_status(&stations, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    // JSON output is one compact object per line: all series first, then all stations, with no
    // header line.
    if (context.options.json) {
        for (const SeriesStatus& s : all)
            context.out
                << QJsonDocument(status_json(s)).toJson(QJsonDocument::Compact).toStdString()
                << '\n';
        for (const StationLeases& s : stations)
            context.out << QJsonDocument(lease_json(s)).toJson(QJsonDocument::Compact).toStdString()
                        << '\n';
    } else {
        // The columns are left-aligned and padded by setw. The last column has no width. setw only
        // pads, so a value wider than its column pushes the rest of the line to the right.
        context.out << std::left << std::setw(16) << "SERIES" << std::setw(20) << "NEXT SERIAL"
                    << std::setw(12) << "NEXT" << std::setw(10) << "ISSUED" << std::setw(10)
                    << "USED"
                    << "VOID\n";
        for (const SeriesStatus& s : all) {
            // A series with an empty next_serial is shown as "(exhausted)". The JSON output keeps
            // the empty string.
            const std::string next =
                s.next_serial.isEmpty() ? "(exhausted)" : s.next_serial.toStdString();
            context.out << std::left << std::setw(16) << s.name.toStdString() << std::setw(20)
                        << next << std::setw(12) << s.next_value << std::setw(10) << s.issued
                        << std::setw(10) << s.used << s.void_count << '\n';
        }
        // The station table and its blank separating line are printed only when at least one
        // station has leases to show.
        if (!stations.empty()) {
            // The journal backlog: serials leased to the station whose outcome the pool has not
            // received (used or void in the station's journal, or not taken yet).
            context.out << '\n'
                        << std::left << std::setw(20) << "STATION" << std::setw(8) << "LEASES"
                        << std::setw(8) << "LEASED" << std::setw(10) << "AWAITING" << std::setw(9)
                        << "BACKLOG"
                        << "LAST CONTACT\n";
            for (const StationLeases& s : stations)
                context.out << std::left << std::setw(20) << s.station.toStdString() << std::setw(8)
                            << s.leases << std::setw(8) << s.leased << std::setw(10) << s.awaiting
                            << std::setw(9) << s.backlog << s.last_contact.toStdString() << '\n';
        }
    }
    context.out.flush();
    return kExitOk;
}

// After the pool's database was restored from a copy: leases the copy lacks are recorded again
// by their stations at their first contact; until then no station gets a new block.
int pool_restored(CommandContext& context, const std::vector<std::string>& args) {
    // Only the word count is checked here. Unlike status, the command options are not checked.
    if (args.size() != 2) {
        context.report("usage: kvlmp pool restored URL");
        return kExitUsage;
    }
    PoolDatabase db;
    if (!open_pool(context, args[1], &db, PoolDatabase::Missing::Refuse))
        return kExitUsage;
    QString error;
    // hold_leases receives 600 seconds. On failure the pool's message is reported and nothing is
    // printed to err.
    if (!SerialPool(db).hold_leases(kRestoreHoldSeconds, &error)) {
        context.report(error.toStdString());
        return kExitUsage;
    }
    context.err << "kvlmp: no new lease for " << kRestoreHoldSeconds / 60
                << " minutes, while the stations record theirs again\n";
    return kExitOk;
}

} // namespace

std::vector<OptionSpec> pool_option_specs() {
    return {
        {kSeriesOption, "NAME", "init: the name of the new series"},
        {kFromCfgOption, "CFG",
         "init: the configuration file whose SERIAL text the series follows"},
        {kStartOption, "N",
         "init: the series' first value (default: the one after the configuration file's "
         "counter)"},
    };
}

// The subcommand is the first positional word. No word, or any other word, gets the usage line of
// all three subcommands.
int run_pool(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    if (!args.empty() && args[0] == "init")
        return pool_init(context, args);
    if (!args.empty() && args[0] == "status")
        return pool_status(context, args);
    if (!args.empty() && args[0] == "restored")
        return pool_restored(context, args);
    context.report("usage: kvlmp pool init URL --series NAME --from-cfg CFG [--start N] | "
                   "pool status URL | pool restored URL");
    return kExitUsage;
}
