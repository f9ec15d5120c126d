#pragma once
// DashboardApi: the line dashboard's HTTP answers without the HTTP: a GET of a path with its
// query parameters becomes a status, a content type and a body. The page and its scripts come
// from the program's resources; /api/... answers JSON from LineQueries.
//
//   /api/stations    name, last seen, devices in the last hour, running or idle
//   /api/yield       first- and last-pass yield, by=day (default) or by=station
//   /api/failures    the steps that failed most, with their causes (limit=1..50, default 10)
//   /api/throughput  devices per hour
//   /api/series      serial series: next, issued, used, void, remaining
//   /api/device      one device's history: serial=, ic_uuid= or efuse_uuid= (exactly one)
//
// Every /api/ path but device takes from= and to= (ISO 8601 dates or times, UTC when no zone
// is given; from defaults to 7 days ago, to to no bound; at most 366 days), station= and
// series=. A parameter the path does not take, given twice, or malformed is refused with 400;
// a database that cannot be reached gives 503. Errors are {"error": "..."}.

#include "line_connections.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ApiResponse {
    int status = 200;
    QByteArray content_type;
    QByteArray body;
};

using QueryParams = std::vector<std::pair<std::string, std::string>>;

class DashboardApi {
public:
    using Clock = std::function<QDateTime()>;

    // `clock` gives the current UTC time (tests fix it).
    explicit DashboardApi(const LineConnections& db, Clock clock = nullptr);

    ApiResponse get(const std::string& path, const QueryParams& params) const;

private:
    ApiResponse api(const QString& endpoint, const QueryParams& params) const;
    ApiResponse resource(const QString& path) const;

    const LineConnections& db_;
    Clock clock_;
};
