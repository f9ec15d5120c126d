#pragma once
// LineConnections: a read-only connection to a line's database for every thread that asks,
// kept between requests and made again when it was lost.
//
// Qt SQL connections belong to their thread, so each server thread has its own; they close
// when their thread ends.

#include "pool_database.h"
#include "pool_url.h"

#include <QString>

#include <functional>

class LineConnections {
public:
    explicit LineConnections(PoolUrl url);

    enum class Outcome {
        Done,        // the work succeeded
        Unreachable, // no connection could be made: the database is down, gone or refused us
        Failed,      // connected, but the work failed twice
    };
    using Work = std::function<bool(PoolDatabase& db, QString* error)>;

    // Runs `work` on this thread's connection. When it fails, connects again and runs it once
    // more: a server restarted since the last request is no error. *error holds the cause of
    // anything but Done.
    Outcome run(const Work& work, QString* error) const;

    const PoolUrl& url() const { return url_; }

private:
    PoolUrl url_;
    quint64 id_; // tells this instance's connections from another's on the same thread
};
