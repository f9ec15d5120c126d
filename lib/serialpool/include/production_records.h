#pragma once
// ProductionRecords: one row for every device that went through a job, on a PoolDatabase (the
// pool's own database, or a station's local one when no pool is used).

#include "pool_database.h"

#include <QString>

#include <vector>

struct ProductionRecord {
    qint64 id = 0;       // given by the database
    QString recorded_at; // PoolDatabase::now_text() form; set by add() when empty
    QString station;
    QString ic_uuid;  // hex
    QString track_id; // hex
    QString model;
    QString steps;    // the steps run, "fw,pg"
    QString firmware; // the version written, "a.b.c"; empty when no firmware was written
    QString serial;
    QString efuse_uuid;
    QString result;      // "PASS" or "FAIL"
    QString failed_step; // empty on PASS
    QString cause;       // empty on PASS
};

struct RecordFilter {
    QString since;  // only records at or after this time (now_text() form); empty: all
    QString serial; // only records of this serial; empty: all
};

class ProductionRecords {
public:
    explicit ProductionRecords(PoolDatabase& db);

    bool add(const ProductionRecord& record, QString* error);
    // As add(), under a station journal's id for the record (schema 2): true without adding
    // anything when the pool holds a record of that id already.
    bool add_once(const ProductionRecord& record, const QString& journal_id, QString* error);
    // Matching records, oldest first.
    bool list(const RecordFilter& filter, std::vector<ProductionRecord>* records, QString* error);

private:
    PoolDatabase& db_;
};
