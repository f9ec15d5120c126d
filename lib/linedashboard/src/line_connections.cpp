/*
 * Runs database work on read-only connections kept per thread and per LineConnections object. Each
 * object takes a process-wide id, and each thread holds its own map from id to open PoolDatabase,
 * so no connection is shared between threads. run opens a connection on first use, reopens it once
 * when the work fails, and reports Unreachable when the SQLite file is gone or opening fails.
 */
#include "line_connections.h"

#include <QFileInfo>

#include <atomic>
#include <map>
#include <memory>
#include <utility>

namespace {

quint64 next_id() {
    // Atomic and starting at 1, so objects created on different threads never share an id.
    static std::atomic<quint64> counter{0};
    return ++counter;
}

std::map<quint64, std::unique_ptr<PoolDatabase>>& thread_connections() {
    thread_local std::map<quint64, std::unique_ptr<PoolDatabase>> connections;
    return connections;
}

} // namespace

LineConnections::LineConnections(PoolUrl url) : url_(std::move(url)), id_(next_id()) {}

LineConnections::Outcome LineConnections::run(const Work& work, QString* error) const {
    // An open SQLite connection keeps reading a file that was removed or replaced: the file
    // itself is what counts.
    if (url_.kind == PoolUrl::Kind::Sqlite && !QFileInfo::exists(url_.sqlite_path)) {
        *error = QStringLiteral("the line database %1 does not exist").arg(url_.display());
        // Dropping the cached connection makes a recreated file be opened afresh on the next call.
        thread_connections().erase(id_);
        return Outcome::Unreachable;
    }
    std::unique_ptr<PoolDatabase>& db = thread_connections()[id_];
    // The first attempt uses the cached connection; when the work fails, the second attempt uses a
    // freshly opened one, and a second failure gives Failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!db || attempt > 0) {
            db = std::make_unique<PoolDatabase>();
            if (!db->open_read_only(url_, error)) {
                db.reset();
                return Outcome::Unreachable;
            }
        }
        if (work(*db, error))
            return Outcome::Done;
    }
    return Outcome::Failed;
}
