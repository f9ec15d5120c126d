// kvl_lease_chaos: stations taking serials through lease journals (kvl_lease_station
// processes) from one pool while they are killed (SIGKILL) at random moments, the pool's database
// is lost and restored from an older copy during their jobs (SQLite: the file moved away, then a
// copy made earlier put back; followed by `pool restored`), several stations lease at once, and
// a journal is copied to another station (which must be refused). After every round the pool and
// the journals are checked together: no serial on two chips, every serial used, void or still
// leased; at the end, after every station has sent its journal, each outcome is in the pool.
//
//   kvl_lease_chaos [--pool URL] [--rounds N] [--stations S] [--seed X]
//
// Without --pool, a SQLite pool in a temporary folder (the only one whose loss and restore the
// program can play). Exit status 0 when no invariant broke.

#include "lease_invariant.h"

#include "pool_database.h"
#include "serial_pool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kHoldSeconds = 4;

bool open_pool(const QString& text, PoolDatabase* db, QString* error) {
    PoolUrl url;
    return PoolUrl::parse(text, &url, error) && db->open(url, error);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString poolUrl;
    int rounds = 20, stations = 4;
    unsigned seed = 1;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--pool")
            poolUrl = args[i + 1];
        else if (args[i] == "--rounds")
            rounds = args[i + 1].toInt();
        else if (args[i] == "--stations")
            stations = args[i + 1].toInt();
        else if (args[i] == "--seed")
            seed = args[i + 1].toUInt();
    }
    QTemporaryDir dir;
    const bool sqlite = poolUrl.isEmpty();
    const QString poolFile = dir.filePath("pool.sqlite");
    if (sqlite)
        poolUrl = "sqlite:" + poolFile;
    const QString series = "chaos-" + QString::number(seed);
    QString error;
    {
        PoolDatabase db;
        if (!open_pool(poolUrl, &db, &error) ||
            !SerialPool(db).init_series(series, "CH" + QString::number(seed) + "+00000000", 1,
                                        &error)) {
            std::fprintf(stderr, "kvl_lease_chaos: %s\n", qPrintable(error));
            return 2;
        }
    }
    const QString program = QCoreApplication::applicationDirPath() + "/kvl_lease_station";
    std::mt19937 random(seed);
    const auto pick = [&random](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    QStringList journals;
    for (int s = 0; s < stations; ++s)
        journals << dir.filePath(QString("station-%1.journal").arg(s));
    const auto station_args = [&](int s, int takes) {
        return QStringList{poolUrl,
                           series,
                           QString("station-%1").arg(s),
                           journals[s],
                           "--takes",
                           QString::number(takes),
                           "--block",
                           QString::number(pick(2, 16)),
                           "--fail-every",
                           "7",
                           "--host",
                           QString("host-%1").arg(s)};
    };
    QElapsedTimer restoredAt;
    qint64 kills = 0, restores = 0, broken = 0, takes = 0, refusedCopies = 0, holds = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (int s = 0; s < stations; ++s) {
            auto p = std::make_unique<QProcess>();
            p->start(program, station_args(s, pick(5, 40)));
            running.push_back(std::move(p));
        }
        // The pool lost and put back from a copy made now, during the jobs (SQLite only).
        const bool restore = sqlite && pick(0, 3) == 0;
        if (restore) {
            PoolDatabase db;
            QFile::remove(poolFile + ".copy");
            if (open_pool(poolUrl, &db, &error) &&
                db.exec(QString("VACUUM INTO '%1'").arg(poolFile + ".copy"), "copy", &error)) {
                db.close();
                QThread::msleep(static_cast<unsigned long>(pick(20, 300)));
                // rename(2): a station may have made an empty file in the pool's place.
                std::rename(qPrintable(poolFile), qPrintable(poolFile + ".lost"));
                QThread::msleep(static_cast<unsigned long>(pick(50, 500)));
                std::rename(qPrintable(poolFile + ".copy"), qPrintable(poolFile));
                QFile::remove(poolFile + ".lost");
                restoredAt.start();
                // As the README says after a restore: no new block while the stations record
                // theirs again.
                PoolDatabase again;
                if (open_pool(poolUrl, &again, &error) &&
                    SerialPool(again).hold_leases(kHoldSeconds, &error))
                    ++holds;
                ++restores;
            } else {
                std::fprintf(stderr, "kvl_lease_chaos: copy: %s\n", qPrintable(error));
            }
        }
        // Some stations killed at a random moment.
        for (auto& p : running) {
            if (pick(0, 1) == 0) {
                p->waitForFinished(pick(0, 300));
                if (p->state() != QProcess::NotRunning) {
                    p->kill();
                    ++kills;
                }
            }
        }
        for (auto& p : running) {
            p->waitForFinished(120000);
            takes += p->readAllStandardOutput().count("TAKE ");
        }
        // A journal copied to another station is refused.
        if (round == rounds / 2) {
            const QString copy = dir.filePath("copied.journal");
            for (const char* part : {"", "-wal"}) {
                QFile::remove(copy + part);
                QFile::copy(journals[0] + part, copy + part);
            }
            QProcess thief;
            thief.start(program,
                        {poolUrl, series, "thief", copy, "--takes", "1", "--host", "host-thief"});
            thief.waitForFinished(60000);
            const QString err = QString::fromUtf8(thief.readAllStandardError());
            if (thief.exitCode() == 2 && err.contains("bound to its station and pool"))
                ++refusedCopies;
            else {
                ++broken;
                std::fprintf(stderr, "kvl_lease_chaos: a copied journal was not refused: %s\n",
                             qPrintable(err));
            }
        }
        if (restore) {
            // During the hold every station reaches the pool and records its leases again (the
            // README's procedure after a restore); then the hold ends.
            for (int s = 0; s < stations; ++s) {
                QProcess sync;
                sync.start(program, station_args(s, 0));
                sync.waitForFinished(120000);
            }
            const qint64 rest = kHoldSeconds * 1000 + 100 - restoredAt.elapsed();
            if (rest > 0)
                QThread::msleep(static_cast<unsigned long>(rest));
        }
        pool_test::LeaseInvariant inv;
        if (!pool_test::check_leases(poolUrl, journals, series, false, &inv, &error)) {
            std::fprintf(stderr, "kvl_lease_chaos: %s\n", qPrintable(error));
            return 2;
        }
        if (!inv.ok()) {
            ++broken;
            std::fprintf(stderr, "kvl_lease_chaos: round %d:\n%s\n", round,
                         qPrintable(inv.problems.join("\n")));
        }
    }
    // Every station sends its journal (after the hold of a last restore).
    QThread::msleep(1100);
    for (int s = 0; s < stations; ++s) {
        QProcess last;
        last.start(program, station_args(s, 0));
        last.waitForFinished(120000);
        if (last.exitCode() != 0)
            std::fprintf(stderr, "kvl_lease_chaos: station-%d not sent: %s\n", s,
                         last.readAllStandardError().constData());
    }
    pool_test::LeaseInvariant inv;
    if (!pool_test::check_leases(poolUrl, journals, series, true, &inv, &error)) {
        std::fprintf(stderr, "kvl_lease_chaos: %s\n", qPrintable(error));
        return 2;
    }
    if (!inv.ok()) {
        ++broken;
        std::fprintf(stderr, "kvl_lease_chaos: at the end:\n%s\n",
                     qPrintable(inv.problems.join("\n")));
    }
    std::printf("lease chaos: %d rounds, %d stations, %lld takes, %lld kills, %lld restores "
                "(%lld held), %lld copied journals refused; serials on chips %lld, used %lld, "
                "void %lld, leased %lld; serials on two chips %lld, lost %lld, foreign %lld, "
                "unsettled %lld; broken rounds %lld\n",
                rounds, stations, takes, kills, restores, holds, refusedCopies, inv.chips, inv.used,
                inv.voided, inv.leased, inv.twice, inv.lost, inv.foreign, inv.unsettled, broken);
    return broken == 0 ? 0 : 1;
}
