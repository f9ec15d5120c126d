/*
 * Walks a preload folder recursively with QDirIterator and returns the absolute path of each
 * entry. count_entries is the size of that list and gives the preload step's share of a job's
 * progress total.
 */
#include "preload_walk.h"

#include <QDir>
#include <QDirIterator>

namespace preload_walk {

QStringList entries(const QString& folder, Hidden hidden) {
    QStringList found;
    // A path that is not a folder gives an empty list, the same as an empty path.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return found;
    // Readable drops entries the process cannot read. Hidden and System entries are added only
    // with Hidden::Included.
    QDir::Filters filters =
        QDir::Dirs | QDir::Files | QDir::Drives | QDir::Readable | QDir::NoDotAndDotDot;
    if (hidden == Hidden::Included)
        filters |= QDir::Hidden | QDir::System;
    // The iterator starts from the absolute path, so every path it returns is absolute too.
    QDirIterator it(QFileInfo(folder).absoluteFilePath(), filters, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

int count_entries(const QString& folder, Hidden hidden) {
    return entries(folder, hidden).size();
}

} // namespace preload_walk
