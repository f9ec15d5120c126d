// Has P processes take serials from one pool at the same time, each N takes in a row, and
// reports the line's rate (serials per second over the wall time of the whole run) and the
// latency of one take (median, 99th percentile, worst). Every serial is checked to have been
// issued once.
//
//   bench_pool_take URL [--processes P] [--takes N] [--lease B]
//                                                (default 16 processes, 200 takes, no lease)
//
// With --lease B each process is a station with its journal (LeasedSerials, in a temporary
// folder) taking its serials from leases of B; a take is timed from the call to the serial
// durable in the journal, and each device's outcome is then sent to the pool (not timed).
//
// The URL's password, if any, comes from PGPASSWORD or a pgpass file. bench/pool_take.sh runs
// it against a private PostgreSQL server.

#include "leased_serials.h"
#include "pool_database.h"
#include "serial_pool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

namespace {

bool open(const QString& text, PoolDatabase* db) {
    PoolUrl url;
    QString error;
    if (PoolUrl::parse(text, &url, &error) && db->open(url, &error))
        return true;
    std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
    return false;
}

// A child: N takes, one line per take on standard output: "<value> <microseconds>".
int child(const QString& url, const QString& series, int takes, int index) {
    PoolDatabase db;
    if (!open(url, &db))
        return 1;
    SerialPool pool(db);
    const PoolDevice device{QStringLiteral("bench-%1").arg(index), QString(), QString(), QString()};
    for (int i = 0; i < takes; ++i) {
        QString error;
        PoolTake take;
        const auto start = std::chrono::steady_clock::now();
        if (!pool.take(series, device, &take, &error)) {
            std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
            return 1;
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::printf("%lld %lld\n", static_cast<long long>(take.value), static_cast<long long>(us));
    }
    return 0;
}

// A child station with a lease journal: N takes, each line "<value> <microseconds>".
int lease_child(const QString& url, const QString& series, int takes, int index, int block,
                const QString& folder) {
    LeaseSettings s;
    s.pool_url = url;
    s.series = series;
    s.station = QStringLiteral("bench-%1").arg(index);
    s.host = s.station;
    s.journal_path = folder + QStringLiteral("/bench-%1.journal").arg(index);
    s.block = block;
    LeasedSerials serials;
    QString error;
    if (!serials.open(s, &error)) {
        std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
        return 1;
    }
    for (int i = 0; i < takes; ++i) {
        PoolTake take;
        const auto start = std::chrono::steady_clock::now();
        if (!serials.take(PoolDevice{}, &take, &error)) {
            std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
            return 1;
        }
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        std::printf("%lld %lld\n", static_cast<long long>(take.value), static_cast<long long>(us));
        if (!serials.settle(take, true, QString(), nullptr, &error)) {
            std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
            return 1;
        }
    }
    return serials.upload(&error) ? 0 : 1;
}

double percentile(std::vector<long long> sorted, double p) {
    const std::size_t i =
        std::min(sorted.size() - 1,
                 static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[i]);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && args[0] == QLatin1String("--child"))
        return child(args[1], args[2], args[3].toInt(), args[4].toInt());
    if (args.size() == 7 && args[0] == QLatin1String("--lease-child"))
        return lease_child(args[1], args[2], args[3].toInt(), args[4].toInt(), args[5].toInt(),
                           args[6]);

    int processes = 16, takes = 200, lease = 0;
    QString url;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--processes") && i + 1 < args.size())
            processes = args[++i].toInt();
        else if (args[i] == QLatin1String("--takes") && i + 1 < args.size())
            takes = args[++i].toInt();
        else if (args[i] == QLatin1String("--lease") && i + 1 < args.size())
            lease = args[++i].toInt();
        else
            url = args[i];
    }
    if (url.isEmpty() || processes < 1 || takes < 1) {
        std::fprintf(stderr,
                     "usage: bench_pool_take URL [--processes P] [--takes N] [--lease B]\n");
        return 2;
    }
    const QString series = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128);
    {
        PoolDatabase db;
        QString error;
        if (!open(url, &db))
            return 1;
        if (!SerialPool(db).init_series(series, QStringLiteral("B+0000000000"), 1, &error)) {
            std::fprintf(stderr, "bench_pool_take: %s\n", qPrintable(error));
            return 1;
        }
    }

    QTemporaryDir journals;
    std::vector<QProcess*> children;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < processes; ++i) {
        auto* p = new QProcess(&app);
        if (lease > 0)
            p->start(app.applicationFilePath(),
                     {QStringLiteral("--lease-child"), url, series, QString::number(takes),
                      QString::number(i), QString::number(lease), journals.path()});
        else
            p->start(app.applicationFilePath(), {QStringLiteral("--child"), url, series,
                                                 QString::number(takes), QString::number(i)});
        children.push_back(p);
    }
    std::vector<long long> latencies;
    std::set<long long> values;
    bool ok = true;
    for (QProcess* p : children) {
        p->waitForFinished(-1);
        ok = ok && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
        std::fputs(p->readAllStandardError().constData(), stderr);
        for (const QByteArray& line : p->readAllStandardOutput().split('\n')) {
            const QList<QByteArray> cells = line.split(' ');
            if (cells.size() != 2)
                continue;
            if (!values.insert(cells[0].toLongLong()).second) {
                std::fprintf(stderr, "bench_pool_take: serial %s issued twice\n",
                             cells[0].constData());
                ok = false;
            }
            latencies.push_back(cells[1].toLongLong());
        }
    }
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    if (!ok || latencies.empty())
        return 1;
    std::sort(latencies.begin(), latencies.end());
    std::printf("pool take%s: %d processes x %d takes = %zu distinct serials in %.2f s\n",
                lease > 0 ? qPrintable(QStringLiteral(" with leases of %1").arg(lease)) : "",
                processes, takes, values.size(), seconds);
    std::printf("  rate %.0f serials/s (process start-up included)\n",
                static_cast<double>(values.size()) / seconds);
    std::printf("  latency of one take: median %.2f ms, p99 %.2f ms, worst %.2f ms\n",
                percentile(latencies, 50) / 1000.0, percentile(latencies, 99) / 1000.0,
                static_cast<double>(latencies.back()) / 1000.0);
    return 0;
}
