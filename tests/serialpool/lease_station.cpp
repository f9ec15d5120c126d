// kvl_lease_station: a station that takes serials through a lease journal, for the pool tests,
// the chaos suite and the lease benchmark. Each take is one line on standard output, written
// once the serial is in the journal: "TAKE <value> <serial> <microseconds>"; a device fails every
// --fail-every'th take. At the end it sends its journal ("SENT" when the pool received it).
//
//   kvl_lease_station URL SERIES STATION JOURNAL [--takes N] [--block N] [--fail-every N]
//                     [--host H] [--pause-ms N] [--return]
//
// Exit status: 0 done, 2 a take failed (its cause on standard error), 3 done but not sent.

#include "leased_serials.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: kvl_lease_station URL SERIES STATION JOURNAL [--takes N] "
                             "[--block N] [--fail-every N] [--host H] [--pause-ms N] [--return]\n");
        return 64;
    }
    LeaseSettings settings;
    settings.pool_url = args[1];
    settings.series = args[2];
    settings.station = args[3];
    settings.journal_path = args[4];
    int takes = 10, failEvery = 0, pauseMs = 0;
    bool giveBack = false;
    for (int i = 5; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == "--takes")
            takes = value.toInt(), ++i;
        else if (a == "--block")
            settings.block = value.toInt(), ++i;
        else if (a == "--fail-every")
            failEvery = value.toInt(), ++i;
        else if (a == "--host")
            settings.host = value, ++i;
        else if (a == "--pause-ms")
            pauseMs = value.toInt(), ++i;
        else if (a == "--return")
            giveBack = true;
    }
    LeasedSerials serials;
    QString error;
    if (!serials.open(settings, &error)) {
        std::fprintf(stderr, "kvl_lease_station: %s\n", qPrintable(error));
        return 2;
    }
    for (int i = 0; i < takes; ++i) {
        PoolDevice device{settings.station, QString::asprintf("%08x", i),
                          QString::asprintf("%08x", i), QStringLiteral("/dev/sim%1").arg(i)};
        PoolTake take;
        QString notice;
        QElapsedTimer timer;
        timer.start();
        if (!serials.take(device, &take, &error, &notice)) {
            std::fprintf(stderr, "kvl_lease_station: %s\n", qPrintable(error));
            return 2;
        }
        const qint64 us = timer.nsecsElapsed() / 1000;
        std::printf("TAKE %lld %s %lld\n", static_cast<long long>(take.value),
                    qPrintable(take.serial), static_cast<long long>(us));
        std::fflush(stdout);
        if (!notice.isEmpty())
            std::fprintf(stderr, "kvl_lease_station: %s\n", qPrintable(notice));
        if (pauseMs > 0)
            QThread::msleep(static_cast<unsigned long>(pauseMs));
        const bool pass = failEvery <= 0 || (i + 1) % failEvery != 0;
        ProductionRecord record;
        record.station = settings.station;
        record.ic_uuid = device.ic_uuid;
        record.serial = take.serial;
        record.steps = QStringLiteral("pg");
        record.result = pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
        if (!pass) {
            record.failed_step = QStringLiteral("pg");
            record.cause = QStringLiteral("simulated failure");
        }
        if (!serials.settle(take, pass, record.cause, &record, &error, &notice)) {
            std::fprintf(stderr, "kvl_lease_station: %s\n", qPrintable(error));
            return 2;
        }
    }
    const bool sent = giveBack ? serials.return_leases(&error) : serials.upload(&error);
    if (!sent) {
        std::fprintf(stderr, "kvl_lease_station: not sent: %s\n", qPrintable(error));
        return 3;
    }
    std::printf("SENT\n");
    return 0;
}
