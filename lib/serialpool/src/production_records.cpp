#include "production_records.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

ProductionRecords::ProductionRecords(PoolDatabase& db) : db_(db) {}

bool ProductionRecords::add(const ProductionRecord& r, QString* error) {
    QSqlQuery query(db_.db());
    query.prepare(QStringLiteral(
        "INSERT INTO kvl_records (recorded_at, station, ic_uuid, track_id, model, steps, "
        "firmware, serial, efuse_uuid, result, failed_step, cause) VALUES (:at, :station, :uuid, "
        ":track, :model, :steps, :firmware, :serial, :efuse, :result, :step, :cause)"));
    query.bindValue(QStringLiteral(":at"),
                    r.recorded_at.isEmpty() ? PoolDatabase::now_text() : r.recorded_at);
    query.bindValue(QStringLiteral(":station"), r.station);
    query.bindValue(QStringLiteral(":uuid"), r.ic_uuid);
    query.bindValue(QStringLiteral(":track"), r.track_id);
    query.bindValue(QStringLiteral(":model"), r.model);
    query.bindValue(QStringLiteral(":steps"), r.steps);
    query.bindValue(QStringLiteral(":firmware"), r.firmware);
    query.bindValue(QStringLiteral(":serial"), r.serial);
    query.bindValue(QStringLiteral(":efuse"), r.efuse_uuid);
    query.bindValue(QStringLiteral(":result"), r.result);
    query.bindValue(QStringLiteral(":step"), r.failed_step);
    query.bindValue(QStringLiteral(":cause"), r.cause);
    return PoolDatabase::exec(query, "production record", error);
}

bool ProductionRecords::list(const RecordFilter& filter, std::vector<ProductionRecord>* records,
                             QString* error) {
    records->clear();
    QStringList where;
    if (!filter.since.isEmpty())
        where << QStringLiteral("recorded_at >= :since");
    if (!filter.serial.isEmpty())
        where << QStringLiteral("serial = :serial");
    QString sql = QStringLiteral(
        "SELECT id, recorded_at, station, ic_uuid, track_id, model, steps, firmware, serial, "
        "efuse_uuid, result, failed_step, cause FROM kvl_records");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY recorded_at, id");
    QSqlQuery query(db_.db());
    query.prepare(sql);
    if (!filter.since.isEmpty())
        query.bindValue(QStringLiteral(":since"), filter.since);
    if (!filter.serial.isEmpty())
        query.bindValue(QStringLiteral(":serial"), filter.serial);
    if (!PoolDatabase::exec(query, "production records", error))
        return false;
    while (query.next()) {
        ProductionRecord r;
        r.id = query.value(0).toLongLong();
        r.recorded_at = query.value(1).toString();
        r.station = query.value(2).toString();
        r.ic_uuid = query.value(3).toString();
        r.track_id = query.value(4).toString();
        r.model = query.value(5).toString();
        r.steps = query.value(6).toString();
        r.firmware = query.value(7).toString();
        r.serial = query.value(8).toString();
        r.efuse_uuid = query.value(9).toString();
        r.result = query.value(10).toString();
        r.failed_step = query.value(11).toString();
        r.cause = query.value(12).toString();
        records->push_back(r);
    }
    return true;
}
