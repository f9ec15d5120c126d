/*
 * Stores production records in the kvl_records table and reads them back, through the PoolDatabase
 * given to the constructor. One table pairs each column name with a ProductionRecord member
 * pointer. That table drives the INSERT column list, the named placeholders, the binding and the
 * read-back, so columns and values always line up. add writes a row every time; add_once first
 * looks for a journal id and inserts only when no row has it. list returns rows filtered by time
 * and serial, ordered by recorded_at then id.
 */
#include "production_records.h"

#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

namespace {

// The record's text columns, named once for writing and for reading them back.
struct TextColumn {
    const char* name;
    // Pointer to a QString member of ProductionRecord; record.*field reads or writes that column's
    // value in any record.
    QString ProductionRecord::*field;
};

// Entry order is column order for insert and read-back alike: list reads result column i + 1 into
// entry i, because column 0 is id.
const TextColumn kTextColumns[] = {
    {"recorded_at", &ProductionRecord::recorded_at},
    {"station", &ProductionRecord::station},
    {"ic_uuid", &ProductionRecord::ic_uuid},
    {"track_id", &ProductionRecord::track_id},
    {"model", &ProductionRecord::model},
    {"steps", &ProductionRecord::steps},
    {"firmware", &ProductionRecord::firmware},
    {"serial", &ProductionRecord::serial},
    {"efuse_uuid", &ProductionRecord::efuse_uuid},
    {"result", &ProductionRecord::result},
    {"failed_step", &ProductionRecord::failed_step},
    {"cause", &ProductionRecord::cause},
};

// The columns' names joined with ", ", each with `prefix` before it.
QString column_list(const char* prefix) {
    // Example: column_list(":") gives ":recorded_at, :station, ...", matching the placeholders
    // bound below; column_list("") gives the bare column names.
    QStringList names;
    for (const TextColumn& c : kTextColumns)
        names << QLatin1String(prefix) + QLatin1String(c.name);
    return names.join(QStringLiteral(", "));
}

} // namespace

ProductionRecords::ProductionRecords(PoolDatabase& db) : db_(db) {}

bool ProductionRecords::add(const ProductionRecord& r, QString* error) {
    QSqlQuery query(db_.db());
    query.prepare(QStringLiteral("INSERT INTO kvl_records (") + column_list("") +
                  QStringLiteral(") VALUES (") + column_list(":") + QStringLiteral(")"));
    // Works on a copy, so the caller's record stays untouched while an empty timestamp is filled
    // with the current time text.
    ProductionRecord stamped = r;
    if (stamped.recorded_at.isEmpty())
        stamped.recorded_at = PoolDatabase::now_text();
    for (const TextColumn& c : kTextColumns)
        query.bindValue(QLatin1Char(':') + QLatin1String(c.name), stamped.*c.field);
    return PoolDatabase::exec(query, "production record", error);
}

bool ProductionRecords::add_once(const ProductionRecord& r, const QString& journal_id,
                                 QString* error) {
    QSqlQuery seen(db_.db());
    seen.prepare(QStringLiteral("SELECT 1 FROM kvl_records WHERE journal_id = :j"));
    seen.bindValue(QStringLiteral(":j"), journal_id);
    if (!PoolDatabase::exec(seen, "production record look-up", error))
        return false;
    // A row with this journal id means the record was already written, so a repeated call with the
    // same id succeeds without a second row.
    if (seen.next())
        return true;
    // Ends the look-up's result before the insert runs on the same connection.
    seen.finish();
    QSqlQuery query(db_.db());
    query.prepare(QStringLiteral("INSERT INTO kvl_records (") + column_list("") +
                  QStringLiteral(", journal_id) VALUES (") + column_list(":") +
                  QStringLiteral(", :journal_id)"));
    ProductionRecord stamped = r;
    if (stamped.recorded_at.isEmpty())
        stamped.recorded_at = PoolDatabase::now_text();
    for (const TextColumn& c : kTextColumns)
        query.bindValue(QLatin1Char(':') + QLatin1String(c.name), stamped.*c.field);
    query.bindValue(QStringLiteral(":journal_id"), journal_id);
    return PoolDatabase::exec(query, "production record", error);
}

bool ProductionRecords::list(const RecordFilter& filter, std::vector<ProductionRecord>* records,
                             QString* error) {
    // Emptied first, so a failed query leaves no stale rows in the caller's vector.
    records->clear();
    QStringList where;
    if (!filter.since.isEmpty())
        where << QStringLiteral("recorded_at >= :since");
    if (!filter.serial.isEmpty())
        where << QStringLiteral("serial = :serial");
    // Example: with since empty and serial "SN0001", this becomes "SELECT id, recorded_at, ...
    // FROM kvl_records WHERE serial = :serial ORDER BY recorded_at, id".
    QString sql =
        QStringLiteral("SELECT id, ") + column_list("") + QStringLiteral(" FROM kvl_records");
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    // id breaks ties between records with the same timestamp, so the order is repeatable.
    sql += QStringLiteral(" ORDER BY recorded_at, id");
    QSqlQuery query(db_.db());
    query.prepare(sql);
    // Placeholders are bound under the same isEmpty tests that added their conditions, so every
    // placeholder in the SQL gets a value.
    if (!filter.since.isEmpty())
        query.bindValue(QStringLiteral(":since"), filter.since);
    if (!filter.serial.isEmpty())
        query.bindValue(QStringLiteral(":serial"), filter.serial);
    if (!PoolDatabase::exec(query, "production records", error))
        return false;
    while (query.next()) {
        ProductionRecord r;
        r.id = query.value(0).toLongLong();
        // Starts at 1 because column 0 of the result is id.
        int index = 1;
        for (const TextColumn& c : kTextColumns)
            r.*c.field = query.value(index++).toString();
        records->push_back(r);
    }
    return true;
}
