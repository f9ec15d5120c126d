#pragma once
// QFwUpdateData: the job record. The main window fills the settings and PG parts when a job
// starts; the update controller hands every update worker its own copy, whose worker part that
// worker alone then fills. Copied by value through queued signals.

#include "line_settings.h"
#include "pg_settings_record.h"
#include "tool_settings_record.h"
#include "update_result_log.h"

#include <QMap>
#include <QMetaType>
#include <QString>

#include <cstdint>

struct QFwUpdateData {
    // Settings part: steps (MenuUpdate), modes, PG options (MenuPG), the CSV option
    // (MenuOthers) and the file selections.
    ToolSettingsRecord settings;
    // PG part: the PG settings panel's values.
    PGSettingsRecord pg;
    // With serials from barcode (MenuPG bit 9): the scanned serial of each device, by its
    // UDK_PATH. A device without one fails before anything is written to it.
    QMap<QString, QString> barcode_serials;
    // Line part: the serial pool, the station and where the production records go.
    LineSettings line;
    // Where the CSV records go (with the CSV option).
    QString csv_folder = UpdateResultLog::default_folder();

    // Worker part.
    std::uint8_t golden_ready = 0;
    std::uint32_t result_flags = 0; // job_result bits of the steps that passed
    UpdateResultLog result_log;

    // Registers "QFwUpdateData" for queued signals; safe to call any number of times.
    static void register_meta_type();
};

Q_DECLARE_METATYPE(QFwUpdateData)
