/*
 * Overlays the run's --pool, --series and --lease options on the ini's saved pool settings and
 * refuses a job with two serial sources. The result then goes through the line gate into `line`.
 * The choice is written back to the ini only after the gate passes, so a refused job leaves the
 * ini as it was.
 */
#include "line_setup.h"

#include "line_preparation.h"
#include "pool_settings.h"

bool prepare_line(const RunOptions& options, const ToolSettingsRecord& settings,
                  const QString& iniPath, LineSettings* line, std::string* error) {
    const PoolSettings saved = load_pool_settings(iniPath);
    PoolSettings wanted = saved;
    if (options.pool) {
        wanted.url = QString::fromStdString(*options.pool);
        if (wanted.url != saved.url)
            wanted.series.clear(); // a series of another pool means nothing here
    }
    // This is set after the clear above, so a --series given together with a new --pool is kept.
    if (options.series)
        wanted.series = QString::fromStdString(*options.series);
    if (options.lease)
        wanted.lease = *options.lease;

    if (two_serial_sources(settings, wanted)) {
        *error = "--pool and --barcode-serial are two serial sources: choose one (--no-pool or "
                 "--no-barcode-serial)";
        return false;
    }
    const QString refusal =
        prepare_line(wanted, QString::fromStdString(options.station), settings, line);
    if (!refusal.isEmpty()) {
        *error = refusal.toStdString();
        return false;
    }
    // Saving happens only when one of these options was given; a run with none of them never
    // writes the ini.
    if (options.pool || options.series || options.lease) {
        QString why;
        if (!save_pool_settings(iniPath, wanted, &why)) {
            *error = "the pool choice could not be saved: " + why.toStdString();
            return false;
        }
    }
    return true;
}
