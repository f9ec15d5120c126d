// Leased blocks of serials on SQLite and on PostgreSQL: one block in one transaction, takes
// from the station's journal, the journal's entries received once, a station going on while
// its pool is unreachable, returned and expired leases, a journal copied to another station, and
// the line's invariant (no serial on two chips, none lost) under two stations leasing at once,
// a station killed at any moment and a pool restored from an older copy.

#include "lease_invariant.h"
#include "pool_test_db.h"

#include "leased_serials.h"
#include "pool_database.h"
#include "production_records.h"
#include "serial_pool.h"
#include "test_paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

using pool_test::Backend;

class LeaseTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        KVL_CREATE_TEST_POOL(test_db, GetParam());
        ASSERT_NO_FATAL_FAILURE(open(&db));
        QString error;
        ASSERT_TRUE(SerialPool(db).init_series("A", "KVL+000000", 1, &error))
            << error.toStdString();
    }

    void open(PoolDatabase* d) {
        PoolUrl url;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(test_db.url(), &url, &error)) << error.toStdString();
        ASSERT_TRUE(d->open(url, &error)) << error.toStdString();
    }

    LeaseSettings station(const QString& name, int block = 8) const {
        LeaseSettings s;
        s.pool_url = test_db.url();
        s.series = "A";
        s.station = name;
        s.host = "host-" + name;
        s.journal_path = dir.filePath(name + ".journal");
        s.block = block;
        return s;
    }

    qint64 count(const QString& sql) {
        QSqlQuery q(db.db());
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    static ProductionRecord record_of(const PoolTake& take, bool pass) {
        ProductionRecord r;
        r.station = "x";
        r.serial = take.serial;
        r.result = pass ? "PASS" : "FAIL";
        if (!pass) {
            r.failed_step = "pg";
            r.cause = "Pg failed";
        }
        return r;
    }

    void expect_invariant(const QStringList& journals, bool settled) {
        pool_test::LeaseInvariant inv;
        QString error;
        ASSERT_TRUE(pool_test::check_leases(test_db.url(), journals, "A", settled, &inv, &error))
            << error.toStdString();
        EXPECT_TRUE(inv.ok()) << inv.problems.join("\n").toStdString();
    }

    pool_test::TestPoolDb test_db;
    PoolDatabase db;
    QTemporaryDir dir;
};

TEST_P(LeaseTest, ALeaseIsOneBlockRecordedForItsStation) {
    SerialPool pool(db);
    PoolLease lease;
    QString error;
    ASSERT_TRUE(pool.lease("A", "st-1", "h1", "lease-1", 64, 60, 0, &lease, &error))
        << error.toStdString();
    EXPECT_EQ(lease.first_value, 1);
    EXPECT_EQ(lease.last_value, 64);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE lease_id = 'lease-1' AND state = "
                    "'leased' AND station = 'st-1'"),
              64);
    SeriesStatus status;
    ASSERT_TRUE(pool.series_status("A", &status, &error));
    EXPECT_EQ(status.next_value, 65);
    EXPECT_EQ(status.issued, 64);
    // Asked again under the same id (an answer lost): the same block, nothing more.
    PoolLease again;
    ASSERT_TRUE(pool.lease("A", "st-1", "h1", "lease-1", 64, 60, 0, &again, &error));
    EXPECT_EQ(again.first_value, 1);
    ASSERT_TRUE(pool.series_status("A", &status, &error));
    EXPECT_EQ(status.next_value, 65);
    // Another station cannot have it.
    EXPECT_FALSE(pool.lease("A", "st-2", "h2", "lease-1", 64, 60, 0, &again, &error));
    EXPECT_TRUE(error.contains("belongs to station st-1")) << error.toStdString();
    // A short block at the series' end, then exhaustion.
    ASSERT_TRUE(pool.init_series("B", "B+99", 90, &error));
    ASSERT_TRUE(pool.lease("B", "st-1", "h1", "lease-b", 64, 60, 0, &lease, &error));
    EXPECT_EQ(lease.last_value, 99);
    EXPECT_FALSE(pool.lease("B", "st-1", "h1", "lease-c", 64, 60, 0, &lease, &error));
    EXPECT_TRUE(error.contains("serial counter exhausted")) << error.toStdString();

    std::vector<StationLeases> stations;
    ASSERT_TRUE(pool.lease_status(&stations, &error)) << error.toStdString();
    ASSERT_EQ(stations.size(), 1u);
    EXPECT_EQ(stations[0].station, "st-1");
    EXPECT_EQ(stations[0].leases, 2);
    EXPECT_EQ(stations[0].leased, 74);
    EXPECT_EQ(stations[0].awaiting, 74);
}

TEST_P(LeaseTest, TakesComeFromTheJournalAndEveryEntryReachesThePoolOnce) {
    LeasedSerials serials;
    QString error;
    ASSERT_TRUE(serials.open(station("st-1"), &error)) << error.toStdString();
    std::vector<PoolTake> takes;
    for (int i = 0; i < 5; ++i) {
        PoolTake take;
        ASSERT_TRUE(serials.take(PoolDevice{"", QString::number(i), "", "p"}, &take, &error))
            << error.toStdString();
        EXPECT_EQ(take.value, i + 1);
        EXPECT_EQ(take.serial, QString("KVL+00000%1").arg(i + 1));
        takes.push_back(take);
    }
    for (int i = 0; i < 5; ++i) {
        const ProductionRecord r = record_of(takes[i], i != 3);
        ASSERT_TRUE(serials.settle(takes[i], i != 3, r.cause, &r, &error)) << error.toStdString();
    }
    ProductionRecord lone;
    lone.station = "st-1";
    lone.result = "FAIL";
    lone.failed_step = "fw";
    ASSERT_TRUE(serials.add_record(lone, &error));
    EXPECT_EQ(serials.backlog(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'used'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'void' AND cause = 'Pg "
                    "failed'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_records"), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE ic_uuid = '2'"), 1);

    // The station stopped before it noted what the pool had received: all is sent again, and
    // the pool adds nothing twice.
    {
        QSqlDatabase j = QSqlDatabase::addDatabase("QSQLITE", "journal_edit");
        j.setDatabaseName(station("st-1").journal_path);
        ASSERT_TRUE(j.open());
        QSqlQuery q(j);
        ASSERT_TRUE(q.exec("UPDATE entries SET uploaded = 0"));
        j.close();
    }
    QSqlDatabase::removeDatabase("journal_edit");
    EXPECT_EQ(serials.backlog(), 6);
    ASSERT_TRUE(serials.upload(&error)) << error.toStdString();
    EXPECT_EQ(serials.backlog(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_records"), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'used'"), 4);
    expect_invariant({station("st-1").journal_path}, true);
}

TEST_P(LeaseTest, AStationGoesOnFromItsLeaseWhileThePoolIsUnreachable) {
    QString error;
    {
        LeasedSerials serials;
        ASSERT_TRUE(serials.open(station("st-1", 16), &error)) << error.toStdString();
        PoolTake take;
        ASSERT_TRUE(serials.take(PoolDevice{}, &take, &error)) << error.toStdString();
        ASSERT_TRUE(serials.settle(take, true, QString(), nullptr, &error));
    }
    // The same journal, its pool out of reach.
    LeaseSettings away = station("st-1", 16);
    away.pool_url =
        GetParam() == Backend::Sqlite
            ? QStringLiteral("sqlite:") + dir.filePath("gone/pool.sqlite")
            : QStringLiteral("postgresql://kvl@/postgres?host=") + dir.filePath("no-server");
    LeasedSerials offline;
    ASSERT_TRUE(offline.open(away, &error)) << error.toStdString();
    std::vector<PoolTake> takes;
    QString notice;
    for (int i = 0; i < 15; ++i) {
        PoolTake take;
        ASSERT_TRUE(offline.take(PoolDevice{}, &take, &error, &notice)) << error.toStdString();
        EXPECT_EQ(take.value, i + 2);
        ASSERT_TRUE(offline.settle(take, true, QString(), nullptr, &error, &notice));
        takes.push_back(take);
    }
    EXPECT_EQ(notice, "pool unreachable: 0 serials left in the lease");
    PoolTake none;
    EXPECT_FALSE(offline.take(PoolDevice{}, &none, &error, &notice));
    EXPECT_TRUE(error.contains("no serial left in the lease")) << error.toStdString();
    EXPECT_EQ(offline.backlog(), 15);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'used'"), 1);

    // The pool back: everything is sent, once.
    LeasedSerials back;
    ASSERT_TRUE(back.open(station("st-1", 16), &error)) << error.toStdString();
    ASSERT_TRUE(back.upload(&error)) << error.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'used'"), 16);
    PoolTake next;
    ASSERT_TRUE(back.take(PoolDevice{}, &next, &error)) << error.toStdString();
    EXPECT_EQ(next.value, 17);
    QStringList journals = {station("st-1").journal_path};
    expect_invariant(journals, false);
}

TEST_P(LeaseTest, ReturnedAndExpiredLeasesFreeNothingTwice) {
    QString error;
    LeasedSerials serials;
    ASSERT_TRUE(serials.open(station("st-1", 10), &error)) << error.toStdString();
    PoolTake take;
    ASSERT_TRUE(serials.take(PoolDevice{}, &take, &error)) << error.toStdString();
    ASSERT_TRUE(serials.settle(take, true, QString(), nullptr, &error));
    ASSERT_TRUE(serials.return_leases(&error)) << error.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'void' AND cause = 'lease "
                    "returned'"),
              9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_leases WHERE state = 'returned'"), 1);
    // The next take is from a new lease, after the returned one.
    ASSERT_TRUE(serials.take(PoolDevice{}, &take, &error)) << error.toStdString();
    EXPECT_EQ(take.value, 11);

    // The lease expires at the pool while the station still holds a serial of it: the rest is
    // void, the station's part still counts when it arrives.
    ASSERT_TRUE(db.exec("UPDATE kvl_leases SET expires_at = '2000-01-01T00:00:00.000Z' WHERE "
                        "state = 'leased'",
                        "test", &error));
    int expired = 0;
    ASSERT_TRUE(SerialPool(db).expire_leases(&expired, &error)) << error.toStdString();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE cause = 'lease expired'"), 10);
    ASSERT_TRUE(serials.settle(take, true, QString(), nullptr, &error)) << error.toStdString();
    QSqlQuery q(db.db());
    ASSERT_TRUE(q.exec("SELECT state FROM kvl_serials WHERE value = 11"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "used");
    q.finish();
    // Another station gets none of them.
    LeasedSerials other;
    ASSERT_TRUE(other.open(station("st-2", 10), &error)) << error.toStdString();
    ASSERT_TRUE(other.take(PoolDevice{}, &take, &error)) << error.toStdString();
    EXPECT_EQ(take.value, 21);
    expect_invariant({station("st-1").journal_path, station("st-2").journal_path}, false);
}

TEST_P(LeaseTest, AJournalCopiedToAnotherStationIsRefused) {
    QString error;
    {
        LeasedSerials serials;
        ASSERT_TRUE(serials.open(station("st-1"), &error)) << error.toStdString();
        PoolTake take;
        ASSERT_TRUE(serials.take(PoolDevice{}, &take, &error)) << error.toStdString();
    }
    ASSERT_TRUE(QFile::copy(station("st-1").journal_path, station("st-2").journal_path));
    // Another station's name on the copy, or the same name on another machine.
    LeasedSerials copy;
    EXPECT_FALSE(copy.open(station("st-2"), &error));
    EXPECT_TRUE(error.contains("belongs to station st-1 on host host-st-1")) << error.toStdString();
    LeaseSettings sameName = station("st-1");
    sameName.journal_path = station("st-2").journal_path;
    sameName.host = "another-machine";
    LeasedSerials copy2;
    EXPECT_FALSE(copy2.open(sameName, &error));
    EXPECT_TRUE(error.contains("bound to its station and pool")) << error.toStdString();
    // And the journal meeting another pool.
    pool_test::TestPoolDb otherPool;
    ASSERT_TRUE(otherPool.create(GetParam(), &error)) << error.toStdString();
    {
        PoolDatabase o;
        PoolUrl url;
        ASSERT_TRUE(PoolUrl::parse(otherPool.url(), &url, &error));
        ASSERT_TRUE(o.open(url, &error)) << error.toStdString();
        ASSERT_TRUE(SerialPool(o).init_series("A", "KVL+000000", 1, &error));
    }
    LeaseSettings elsewhere = station("st-1");
    elsewhere.pool_url = otherPool.url();
    LeasedSerials wrongPool;
    ASSERT_TRUE(wrongPool.open(elsewhere, &error)) << error.toStdString();
    EXPECT_FALSE(wrongPool.upload(&error));
    EXPECT_TRUE(error.contains("is bound to pool")) << error.toStdString();
    // A journal whose binding was forged still cannot send for another station's lease.
    {
        QSqlDatabase j = QSqlDatabase::addDatabase("QSQLITE", "journal_forge");
        j.setDatabaseName(station("st-2").journal_path);
        ASSERT_TRUE(j.open());
        QSqlQuery q(j);
        ASSERT_TRUE(q.exec("UPDATE meta SET value = 'st-2' WHERE key = 'station'"));
        ASSERT_TRUE(q.exec("UPDATE meta SET value = 'host-st-2' WHERE key = 'host'"));
        j.close();
    }
    QSqlDatabase::removeDatabase("journal_forge");
    LeasedSerials forged;
    ASSERT_TRUE(forged.open(station("st-2"), &error)) << error.toStdString();
    EXPECT_FALSE(forged.upload(&error));
    EXPECT_TRUE(error.contains("belongs to station st-1")) << error.toStdString();
}

TEST_P(LeaseTest, TwoStationsLeasingAtOnceNeverShareASerial) {
    constexpr int kStations = 4;
    constexpr int kTakes = 60;
    std::vector<QString> errors(kStations);
    std::vector<std::thread> threads;
    threads.reserve(kStations);
    for (int s = 0; s < kStations; ++s) {
        threads.emplace_back([&, s] {
            LeasedSerials serials;
            if (!serials.open(station(QString("st-%1").arg(s), 5), &errors[s]))
                return;
            for (int i = 0; i < kTakes; ++i) {
                PoolTake take;
                if (!serials.take(PoolDevice{}, &take, &errors[s]) ||
                    !serials.settle(take, i % 7 != 0, "failed", nullptr, &errors[s]))
                    return;
            }
            serials.upload(&errors[s]);
        });
    }
    for (std::thread& t : threads)
        t.join();
    QStringList journals;
    for (int s = 0; s < kStations; ++s) {
        EXPECT_TRUE(errors[s].isEmpty()) << errors[s].toStdString();
        journals << station(QString("st-%1").arg(s)).journal_path;
    }
    pool_test::LeaseInvariant inv;
    QString error;
    ASSERT_TRUE(pool_test::check_leases(test_db.url(), journals, "A", true, &inv, &error))
        << error.toStdString();
    EXPECT_TRUE(inv.ok()) << inv.problems.join("\n").toStdString();
    EXPECT_EQ(inv.chips, kStations * kTakes);
}

// A station killed (SIGKILL) at random moments, again and again, while a second one leases
// beside it: the journals and the pool never show a serial on two chips, nor lose one.
TEST_P(LeaseTest, AStationKilledAtAnyMomentNeverGivesASerialTwice) {
    const QString program = QString::fromStdString(kvl::test::program("kvl_lease_station"));
    std::mt19937 random(12345);
    int killed = 0;
    QStringList journals = {station("st-k").journal_path, station("st-o").journal_path};
    const auto start = [&](const QString& name, int takes) {
        auto* p = new QProcess;
        p->start(program, {test_db.url(), "A", name, station(name).journal_path, "--takes",
                           QString::number(takes), "--block", "4", "--fail-every", "5", "--host",
                           "host-" + name});
        return p;
    };
    for (int round = 0; round < 8; ++round) {
        QProcess* victim = start("st-k", 40);
        QProcess* other = start("st-o", 10);
        ASSERT_TRUE(victim->waitForStarted());
        const int delay = std::uniform_int_distribution<int>(0, 400)(random);
        victim->waitForFinished(delay);
        if (victim->state() != QProcess::NotRunning) {
            victim->kill();
            ++killed;
        }
        victim->waitForFinished(30000);
        other->waitForFinished(60000);
        EXPECT_EQ(other->exitCode(), 0) << other->readAllStandardError().toStdString();
        delete victim;
        delete other;
        expect_invariant(journals, false);
    }
    // The stations' last runs send everything.
    for (const QString& name : {QString("st-k"), QString("st-o")}) {
        QProcess* last = start(name, 1);
        ASSERT_TRUE(last->waitForFinished(60000));
        EXPECT_EQ(last->exitCode(), 0) << last->readAllStandardError().toStdString();
        delete last;
    }
    expect_invariant(journals, true);
    EXPECT_GT(killed, 0);
}

// The pool's database lost and restored from a copy older than a station's lease, during its
// job: the station goes on from its journal, records its lease again when the pool is back,
// and no other station is then given its serials.
TEST_P(LeaseTest, APoolRestoredFromAnOlderCopyNeverGivesALeasedSerialAgain) {
    QString error;
    LeasedSerials first;
    ASSERT_TRUE(first.open(station("st-1", 8), &error)) << error.toStdString();
    PoolTake take;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(first.take(PoolDevice{}, &take, &error)) << error.toStdString();
        ASSERT_TRUE(first.settle(take, true, QString(), nullptr, &error));
    }
    // The restore: the pool as it was before the lease.
    ASSERT_TRUE(db.exec("DELETE FROM kvl_records", "restore", &error));
    ASSERT_TRUE(db.exec("DELETE FROM kvl_serials", "restore", &error));
    ASSERT_TRUE(db.exec("DELETE FROM kvl_leases", "restore", &error));
    ASSERT_TRUE(db.exec("UPDATE kvl_series SET next_value = 1", "restore", &error));
    // The station goes on from its journal; its next contact records its lease again.
    ASSERT_TRUE(first.take(PoolDevice{}, &take, &error)) << error.toStdString();
    EXPECT_EQ(take.value, 4);
    ASSERT_TRUE(first.settle(take, true, QString(), nullptr, &error)) << error.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_leases"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_serials WHERE state = 'used'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM kvl_records"), 0); // none were given
    LeasedSerials second;
    ASSERT_TRUE(second.open(station("st-2", 8), &error)) << error.toStdString();
    ASSERT_TRUE(second.take(PoolDevice{}, &take, &error)) << error.toStdString();
    EXPECT_EQ(take.value, 9);
    expect_invariant({station("st-1").journal_path, station("st-2").journal_path}, true);

    // Restored again, and this time the other station asks first: its own journal has seen
    // the pool's next value past 16, and the pool moves there before leasing.
    ASSERT_TRUE(db.exec("DELETE FROM kvl_serials", "restore", &error));
    ASSERT_TRUE(db.exec("DELETE FROM kvl_leases", "restore", &error));
    ASSERT_TRUE(db.exec("UPDATE kvl_series SET next_value = 1", "restore", &error));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(second.take(PoolDevice{}, &take, &error)) << error.toStdString();
        ASSERT_TRUE(second.settle(take, true, QString(), nullptr, &error));
    }
    EXPECT_GT(take.value, 16);
    ASSERT_TRUE(first.upload(&error)) << error.toStdString();
    expect_invariant({station("st-1").journal_path, station("st-2").journal_path}, true);

    // Held after a restore (kvlmp pool restored): no station is given a new block while the
    // others record theirs again; those go on sending.
    ASSERT_TRUE(SerialPool(db).hold_leases(60, &error)) << error.toStdString();
    LeasedSerials third;
    ASSERT_TRUE(third.open(station("st-3", 8), &error)) << error.toStdString();
    EXPECT_FALSE(third.take(PoolDevice{}, &take, &error));
    EXPECT_TRUE(error.contains("the pool was restored from a copy")) << error.toStdString();
    ASSERT_TRUE(first.upload(&error)) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, LeaseTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

} // namespace
