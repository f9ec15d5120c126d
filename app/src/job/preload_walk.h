#pragma once
// The walk over a preload folder: folders and files of every depth, readable ones, without
// "." and "..", a folder before its contents.

#include <QString>
#include <QStringList>

namespace preload_walk {

enum class Hidden { Excluded, Included };

// Absolute paths of the entries, in walk order. An empty or missing folder gives none.
QStringList entries(const QString& folder, Hidden hidden);

// entries(folder, hidden).size().
int count_entries(const QString& folder, Hidden hidden);

} // namespace preload_walk
