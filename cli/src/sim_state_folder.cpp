#include "sim_state_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <ostream>

sim::SimulateOptions with_writable_state_folder(sim::SimulateOptions simulate, std::ostream& err) {
    if (!simulate.enabled || simulate.state_dir != sim::SimulateOptions{}.state_dir ||
        QFileInfo(QDir::currentPath()).isWritable())
        return simulate;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty())
        return simulate;
    simulate.state_dir = std::filesystem::path(data.toStdString()) / simulate.state_dir;
    err << "kvlmp: the working folder cannot be written; the virtual bridges keep their state in "
        << simulate.state_dir.string() << '\n';
    return simulate;
}
