#pragma once
// QFwUpdateData: the job record. The main window fills the settings and PG parts when a job
// starts; the update controller hands every update worker its own copy, whose worker part that
// worker alone then fills. Copied by value through queued signals.

#include "line_settings.h"
#include "pg_settings_record.h"
#include "tool_settings_record.h"
#include "update_result_log.h"

#include <QMetaType>

#include <cstdint>

struct QFwUpdateData {
    // Settings part: steps (MenuUpdate), modes, PG options (MenuPG), the CSV option
    // (MenuOthers) and the file selections.
    ToolSettingsRecord settings;
    // PG part: the PG settings panel's values.
    PGSettingsRecord pg;
    // Line part: the serial pool, the station and where the production records go.
    LineSettings line;

    // Worker part.
    std::uint8_t golden_ready = 0;
    std::uint32_t result_flags = 0; // job_result bits of the steps that passed
    UpdateResultLog result_log;

    // Registers "QFwUpdateData" for queued signals; safe to call any number of times.
    static void register_meta_type();
};

Q_DECLARE_METATYPE(QFwUpdateData)
