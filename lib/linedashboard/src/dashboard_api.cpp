/*
 * Maps a request path and its query pairs to an ApiResponse. get sends /api/ paths to api and
 * serves anything else through resource, which knows only a fixed list of compiled-in page files.
 * api looks the endpoint up in a static table, checks the parameters through Params and builds a
 * LineFilter from from/to using the injected clock. It then runs the endpoint's answer function
 * inside LineConnections::run and turns the outcome into 200, 400, 503 or 500. Each answer
 * function queries LineQueries and writes its JSON onto an object that already carries the echoed
 * filter and the current time.
 */
#include "dashboard_api.h"

#include "line_queries.h"
#include "record_time.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <set>

// The page's files, compiled into the program (a factory line has no internet).
static void init_dashboard_resources() {
    // Registers the compiled resource set named linedashboard; the constructor calls it before
    // resource() opens any :/linedashboard/ path. The macro cannot be used inside a namespace,
    // hence the free static function.
    Q_INIT_RESOURCE(linedashboard);
}

namespace {

// Limits on the raw query: at most 8 pairs and 128 bytes per value, checked before anything else.
constexpr std::size_t kMaxParams = 8;
constexpr std::size_t kMaxValueLength = 128;
// Ranges are measured in seconds against 366 × 86400, so a leap-year span fits. The default lower
// bound is seven days before now.
constexpr qint64 kMaxRangeDays = 366;
constexpr qint64 kDefaultRangeDays = 7;
constexpr int kDefaultFailingSteps = 10;
constexpr int kMaxFailingSteps = 50;

const QByteArray kJson = "application/json; charset=utf-8";

ApiResponse json_response(int status, const QJsonObject& object) {
    return {status, kJson, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

ApiResponse error_response(int status, const QString& message) {
    return json_response(status, QJsonObject{{QStringLiteral("error"), message}});
}

// Fixed-width UTC text with milliseconds, always 24 characters ending in Z. Filter bounds in this
// form compare as text with stored record times.
QString time_text(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// A time without a zone is UTC: the dashboard serves every station's clock alike.
bool parse_time(const QString& text, QDateTime* time) {
    // Qt::UTC is the zone taken for text that names none. Whatever zone the result carries, it is
    // converted to UTC before being stored.
    QDateTime t;
    if (!parse_record_time(text, Qt::UTC, &t))
        return false;
    *time = t.toUTC();
    return true;
}

// The request's parameters, each checked once: known to the endpoint, given once, of a
// bounded length and printable.
class Params {
public:
    // Each pair is checked in turn for name allowed, duplicate, length and characters, after one
    // count check on the whole query. The first failure stops the loop and its message becomes the
    // 400 body. Each api call builds a fresh Params, so values_ starts empty.
    bool take(const QueryParams& raw, const std::set<std::string>& allowed, QString* error) {
        if (raw.size() > kMaxParams) {
            *error = QStringLiteral("too many parameters");
            return false;
        }
        for (const auto& [name, value] : raw) {
            if (!allowed.count(name)) {
                // The allowed names are listed in the set's sorted order. The unknown name is cut
                // to 128 characters so a long name cannot swell the reply.
                QStringList names;
                for (const std::string& a : allowed)
                    names << QString::fromStdString(a);
                *error = QStringLiteral("unknown parameter \"%1\"; this path takes: %2")
                             .arg(QString::fromStdString(name).left(kMaxValueLength),
                                  names.isEmpty() ? QStringLiteral("none")
                                                  : names.join(QStringLiteral(", ")));
                return false;
            }
            if (values_.count(name)) {
                *error = QStringLiteral("parameter \"%1\" given twice")
                             .arg(QString::fromStdString(name));
                return false;
            }
            // Invalid UTF-8 becomes U+FFFD here, and the character loop below rejects it. The
            // length limit counts bytes of the raw value, not characters.
            const QString text = QString::fromUtf8(value.data(), static_cast<int>(value.size()));
            if (value.size() > kMaxValueLength) {
                *error = QStringLiteral("parameter \"%1\" is longer than %2 characters")
                             .arg(QString::fromStdString(name))
                             .arg(kMaxValueLength);
                return false;
            }
            for (const QChar c : text) {
                if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter) {
                    *error = QStringLiteral("parameter \"%1\" holds a control character or "
                                            "invalid UTF-8")
                                 .arg(QString::fromStdString(name));
                    return false;
                }
            }
            values_[name] = text;
        }
        return true;
    }
    bool has(const std::string& name) const { return values_.count(name) > 0; }
    // An absent name reads as a null QString; callers use has() where absent and empty must
    // differ.
    QString value(const std::string& name) const {
        const auto it = values_.find(name);
        return it == values_.end() ? QString() : it->second;
    }

private:
    std::map<std::string, QString> values_;
};

// Names every filtered endpoint accepts; with_filter merges them with an endpoint's own names.
const std::set<std::string> kFilterParams = {"from", "to", "station", "series"};

std::set<std::string> with_filter(std::set<std::string> names) {
    names.insert(kFilterParams.begin(), kFilterParams.end());
    return names;
}

// Builds the filter and echoes it into the answer. Without from, the range starts seven days
// before now; without to, it is open-ended, but the 366-day limit is still measured up to now.
// Example: from three hundred days ago with no to passes; from four hundred days ago fails even
// without to.
bool parse_filter(const Params& p, const QDateTime& now, LineFilter* filter, QJsonObject* echo,
                  QString* error) {
    QDateTime from = now.addDays(-kDefaultRangeDays);
    QDateTime to;
    if (p.has("from") && !parse_time(p.value("from"), &from)) {
        *error = QStringLiteral("from must be an ISO 8601 date or time, such as 2026-12-16 or "
                                "2026-12-16T08:00:00Z");
        return false;
    }
    if (p.has("to") && !parse_time(p.value("to"), &to)) {
        *error = QStringLiteral("to must be an ISO 8601 date or time, such as 2026-12-17 or "
                                "2026-12-16T18:00:00Z");
        return false;
    }
    // end is used only for the length check; the filter itself keeps to empty when none was given.
    const QDateTime end = to.isValid() ? to : now;
    // Equal bounds are refused too: to is exclusive, so that range would hold nothing.
    if (to.isValid() && to <= from) {
        *error = QStringLiteral("to must come after from");
        return false;
    }
    if (from.secsTo(end) > kMaxRangeDays * 86400) {
        *error = QStringLiteral("the time range is longer than %1 days").arg(kMaxRangeDays);
        return false;
    }
    // from is always set, to the default when absent, so every filtered query has a lower bound.
    // Empty station and series mean no restriction.
    filter->from = time_text(from);
    filter->to = to.isValid() ? time_text(to) : QString();
    filter->station = p.value("station");
    filter->series = p.value("series");
    (*echo)[QStringLiteral("from")] = filter->from;
    (*echo)[QStringLiteral("to")] = to.isValid() ? QJsonValue(filter->to) : QJsonValue();
    (*echo)[QStringLiteral("station")] =
        filter->station.isEmpty() ? QJsonValue() : QJsonValue(filter->station);
    (*echo)[QStringLiteral("series")] =
        filter->series.isEmpty() ? QJsonValue() : QJsonValue(filter->series);
    return true;
}

// Zero devices gives a yield of 0 instead of a division by zero.
double ratio(qint64 part, qint64 whole) {
    return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

QJsonObject record_json(const ProductionRecord& r) {
    return {{"time", r.recorded_at},
            {"station", r.station},
            {"ic_uuid", r.ic_uuid},
            {"track_id", r.track_id},
            {"model", r.model},
            {"steps", r.steps},
            {"firmware", r.firmware},
            {"serial", r.serial},
            {"efuse_uuid", r.efuse_uuid},
            {"result", r.result},
            {"failed_step", r.failed_step},
            {"cause", r.cause}};
}

QJsonObject serial_json(const IssuedSerial& s) {
    return {{"series", s.series},   {"value", s.value},     {"serial", s.serial},
            {"station", s.station}, {"ic_uuid", s.ic_uuid}, {"taken_at", s.taken_at},
            {"state", s.state},     {"cause", s.cause}};
}

// One endpoint: the parameters it takes besides the filter's, and its answer.
struct Endpoint {
    // Names Params::take accepts for this endpoint, the filter's included when filtered.
    std::set<std::string> params;
    // When false, parse_filter is skipped and the answer receives a default, empty LineFilter.
    bool filtered;
    // Fills `out`; false with *error on a database failure, or with *badRequest set when the
    // request itself is wrong.
    bool (*answer)(LineQueries& q, const Params& p, const LineFilter& f, const QDateTime& now,
                   QJsonObject* out, QString* badRequest, QString* error);
};

bool answer_stations(LineQueries& q, const Params&, const LineFilter& f, const QDateTime& now,
                     QJsonObject* out, QString*, QString* error) {
    std::vector<StationView> rows;
    // now goes in the records' text form so LineQueries can compare it with last-seen times for
    // the running state.
    if (!q.stations(f, time_text(now), &rows, error))
        return false;
    QJsonArray list;
    for (const StationView& s : rows)
        list.append(QJsonObject{{"name", s.name},
                                {"last_seen", s.last_seen},
                                {"devices_last_hour", s.devices_last_hour},
                                {"devices", s.devices},
                                {"passed", s.passed},
                                {"state", s.running ? "running" : "idle"}});
    (*out)["stations"] = list;
    return true;
}

bool answer_yield(LineQueries& q, const Params& p, const LineFilter& f, const QDateTime&,
                  QJsonObject* out, QString* badRequest, QString* error) {
    // by also names each row's key field, so rows read {"day": ...} or {"station": ...}.
    const QString by = p.has("by") ? p.value("by") : QStringLiteral("day");
    std::vector<YieldRow> rows;
    if (by == QLatin1String("day")) {
        if (!q.yield_by_day(f, &rows, error))
            return false;
    } else if (by == QLatin1String("station")) {
        if (!q.yield_by_station(f, &rows, error))
            return false;
    } else {
        *badRequest = QStringLiteral("by must be day or station");
        // Returning false with badRequest set is how api tells a wrong request from a database
        // failure.
        return false;
    }
    QJsonArray list;
    qint64 devices = 0, firstPass = 0, lastPass = 0;
    for (const YieldRow& r : rows) {
        list.append(QJsonObject{{by, r.key},
                                {"devices", r.devices},
                                {"first_pass", r.first_pass},
                                {"last_pass", r.last_pass},
                                {"first_pass_yield", ratio(r.first_pass, r.devices)},
                                {"last_pass_yield", ratio(r.last_pass, r.devices)}});
        // Total yields are recomputed from the summed counts, not averaged over rows. Example:
        // rows 9/10 and 1/2 give 10/12, about 0.83, not 0.7.
        devices += r.devices;
        firstPass += r.first_pass;
        lastPass += r.last_pass;
    }
    (*out)["by"] = by;
    (*out)["rows"] = list;
    // By station, a chip seen at two stations counts at each.
    (*out)["total"] = QJsonObject{{"devices", devices},
                                  {"first_pass", firstPass},
                                  {"last_pass", lastPass},
                                  {"first_pass_yield", ratio(firstPass, devices)},
                                  {"last_pass_yield", ratio(lastPass, devices)}};
    return true;
}

bool answer_failures(LineQueries& q, const Params& p, const LineFilter& f, const QDateTime&,
                     QJsonObject* out, QString* badRequest, QString* error) {
    int limit = kDefaultFailingSteps;
    if (p.has("limit")) {
        bool ok = false;
        // Anything toInt cannot read as a number fails ok. Example: limit=0, limit=51 or limit=abc
        // gives 400, while limit=50 passes.
        limit = p.value("limit").toInt(&ok);
        if (!ok || limit < 1 || limit > kMaxFailingSteps) {
            *badRequest =
                QStringLiteral("limit must be a number from 1 to %1").arg(kMaxFailingSteps);
            return false;
        }
    }
    std::vector<FailingStep> rows;
    if (!q.failing_steps(f, limit, &rows, error))
        return false;
    QJsonArray list;
    for (const FailingStep& s : rows) {
        QJsonArray causes;
        for (const auto& [cause, count] : s.causes)
            causes.append(QJsonObject{{"cause", cause}, {"count", count}});
        list.append(QJsonObject{{"step", s.step}, {"failures", s.failures}, {"causes", causes}});
    }
    (*out)["steps"] = list;
    return true;
}

bool answer_throughput(LineQueries& q, const Params&, const LineFilter& f, const QDateTime&,
                       QJsonObject* out, QString*, QString* error) {
    std::vector<ThroughputRow> rows;
    if (!q.throughput(f, &rows, error))
        return false;
    QJsonArray list;
    for (const ThroughputRow& r : rows)
        list.append(QJsonObject{{"hour", r.hour}, {"devices", r.devices}, {"passed", r.passed}});
    (*out)["hours"] = list;
    return true;
}

bool answer_series(LineQueries& q, const Params&, const LineFilter& f, const QDateTime&,
                   QJsonObject* out, QString*, QString* error) {
    std::vector<SeriesView> rows;
    if (!q.series(f, &rows, error))
        return false;
    QJsonArray list;
    for (const SeriesView& v : rows) {
        const SeriesStatus& s = v.status;
        // An empty next_serial is sent as JSON null.
        list.append(QJsonObject{
            {"series", s.name},
            {"pattern", s.pattern},
            {"next_serial", s.next_serial.isEmpty() ? QJsonValue() : QJsonValue(s.next_serial)},
            {"next_value", s.next_value},
            {"first_value", s.first_value},
            {"last_value", s.last_value},
            {"issued", s.issued},
            {"used", s.used},
            {"void", s.void_count},
            {"remaining", v.remaining},
            {"issued_in_range", v.issued_in_range},
            {"void_in_range", v.void_in_range}});
    }
    (*out)["series"] = list;
    return true;
}

bool answer_device(LineQueries& q, const Params& p, const LineFilter&, const QDateTime&,
                   QJsonObject* out, QString* badRequest, QString* error) {
    const std::vector<std::pair<std::string, DeviceKey>> keys = {
        {"serial", DeviceKey::Serial},
        {"ic_uuid", DeviceKey::IcUuid},
        {"efuse_uuid", DeviceKey::EfuseUuid}};
    const std::pair<std::string, DeviceKey>* chosen = nullptr;
    // A second key found resets chosen and stops the loop, so two or three keys are refused like
    // none.
    for (const auto& key : keys) {
        if (!p.has(key.first))
            continue;
        if (chosen) {
            chosen = nullptr;
            break;
        }
        chosen = &key;
    }
    // A key that is present but blank is refused as well. The trimmed value is what gets queried
    // and echoed under its own key.
    if (!chosen || p.value(chosen->first).trimmed().isEmpty()) {
        *badRequest = QStringLiteral("give exactly one of serial, ic_uuid or efuse_uuid");
        return false;
    }
    const QString value = p.value(chosen->first).trimmed();
    DeviceHistory history;
    if (!q.device_history(chosen->second, value, &history, error))
        return false;
    QJsonArray records, serials;
    for (const ProductionRecord& r : history.records)
        records.append(record_json(r));
    for (const IssuedSerial& s : history.serials)
        serials.append(serial_json(s));
    (*out)[QString::fromStdString(chosen->first)] = value;
    (*out)["records"] = records;
    (*out)["serials"] = serials;
    return true;
}

// Built once on first use and keyed by the path after /api/. device takes no filter names and
// skips parse_filter.
const std::map<QString, Endpoint>& endpoints() {
    static const std::map<QString, Endpoint> table = {
        {"stations", {kFilterParams, true, answer_stations}},
        {"yield", {with_filter({"by"}), true, answer_yield}},
        {"failures", {with_filter({"limit"}), true, answer_failures}},
        {"throughput", {kFilterParams, true, answer_throughput}},
        {"series", {kFilterParams, true, answer_series}},
        {"device", {{"serial", "ic_uuid", "efuse_uuid"}, false, answer_device}},
    };
    return table;
}

struct PageFile {
    const char* path;
    const char* resource;
    const char* type;
};

// Only these exact paths are served, and / and /index.html give the same file. Any other path is
// 404.
const PageFile kPageFiles[] = {
    {"/", ":/linedashboard/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/linedashboard/index.html", "text/html; charset=utf-8"},
    {"/dashboard.js", ":/linedashboard/dashboard.js", "text/javascript; charset=utf-8"},
    {"/dashboard.css", ":/linedashboard/dashboard.css", "text/css; charset=utf-8"},
    {"/chart.umd.js", ":/linedashboard/chart.umd.js", "text/javascript; charset=utf-8"},
};

} // namespace

DashboardApi::DashboardApi(const LineConnections& db, Clock clock)
    : db_(db), clock_(std::move(clock)) {
    init_dashboard_resources();
    // Without a clock, the system's current UTC time is used.
    if (!clock_)
        clock_ = [] { return QDateTime::currentDateTimeUtc(); };
}

ApiResponse DashboardApi::get(const std::string& path, const QueryParams& params) const {
    static const std::string kApi = "/api/";
    // A prefix test: "/api/" itself reaches api with an empty name, which gives 404 there.
    if (path.compare(0, kApi.size(), kApi) == 0)
        return api(QString::fromStdString(path.substr(kApi.size())), params);
    // Page requests with any query parameter are refused before the path is looked up.
    if (!params.empty())
        return error_response(400, QStringLiteral("the page takes no parameters"));
    return resource(QString::fromStdString(path));
}

ApiResponse DashboardApi::resource(const QString& path) const {
    for (const PageFile& file : kPageFiles) {
        if (path != QLatin1String(file.path))
            continue;
        QFile f(QString::fromLatin1(file.resource));
        // A listed file absent from the resources gives 500, not 404.
        if (!f.open(QIODevice::ReadOnly))
            return error_response(500, QStringLiteral("the page's file %1 is missing from the "
                                                      "program")
                                           .arg(path));
        return {200, file.type, f.readAll()};
    }
    return error_response(404, QStringLiteral("no such page"));
}

ApiResponse DashboardApi::api(const QString& name, const QueryParams& raw) const {
    const auto found = endpoints().find(name);
    if (found == endpoints().end())
        return error_response(404, QStringLiteral("no such API path; paths: /api/stations, "
                                                  "/api/yield, /api/failures, /api/throughput, "
                                                  "/api/series, /api/device"));
    const Endpoint& endpoint = found->second;
    Params params;
    QString badRequest;
    if (!params.take(raw, endpoint.params, &badRequest))
        return error_response(400, badRequest);
    // The clock is read once per request, so the default range, the echoed now and the running
    // window all use one instant.
    const QDateTime now = clock_();
    LineFilter filter;
    QJsonObject out;
    // Parameters are refused before any database work, so a bad request never waits on a
    // connection.
    if (endpoint.filtered && !parse_filter(params, now, &filter, &out, &badRequest))
        return error_response(400, badRequest);
    out["now"] = time_text(now);
    QString error;
    // run may call this work twice. Each try copies out afresh and writes it back only on success,
    // so a failed first try leaves no partial fields. badRequest is cleared at each try, and a bad
    // request returns true, so run reports Done and does not try again.
    const LineConnections::Outcome outcome = db_.run(
        [&](PoolDatabase& db, QString* why) {
            LineQueries queries(db);
            QJsonObject answer = out;
            badRequest.clear();
            if (!endpoint.answer(queries, params, filter, now, &answer, &badRequest, why))
                return !badRequest.isEmpty(); // a bad request is no database failure
            out = answer;
            return true;
        },
        &error);
    // A bad request found by the answer wins over the Done outcome it produced.
    if (!badRequest.isEmpty())
        return error_response(400, badRequest);
    switch (outcome) {
    case LineConnections::Outcome::Done:
        return json_response(200, out);
    case LineConnections::Outcome::Unreachable:
        return error_response(503, QStringLiteral("database unreachable: ") + error);
    case LineConnections::Outcome::Failed:
        break;
    }
    // Failed, and any outcome the switch does not name, ends here with 500 and the database's
    // message.
    return error_response(500, QStringLiteral("database error: ") + error);
}
