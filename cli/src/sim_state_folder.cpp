/*
 * Moves the default simulation state folder under the user's writable app data location, but only
 * when simulation is on, --sim-state kept the default, and the working folder cannot be written.
 * It reports the new place on `err`.
 */
#include "sim_state_folder.h"

#include "path_text.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <ostream>

sim::SimulateOptions with_writable_state_folder(sim::SimulateOptions simulate, std::ostream& err) {
    if (!simulate.enabled || simulate.state_dir != sim::SimulateOptions{}.state_dir ||
        QFileInfo(QDir::currentPath()).isWritable())
        return simulate;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // With no data location known, the default relative folder stays.
    if (data.isEmpty())
        return simulate;
    simulate.state_dir = to_path(data) / simulate.state_dir;
    err << "kvlmp: the working folder cannot be written; the virtual bridges keep their state in "
        << path_utf8(simulate.state_dir) << '\n';
    return simulate;
}
