#pragma once
// Which arrival ends a worker's wait for its device to come back after a restart.

#include "disklist.h"

namespace arrival_match {

// The identified chip, and for a record that names a disk, its disk: the same chip's CD-ROM
// arriving first says nothing of where its disk is.
bool same_device(const Dlist::DEVICE_INF& arrived, const Dlist::DEVICE_INF& current);
// The identified chip's volume (a preload's wait for its new file system).
bool same_device_volume(const Dlist::DEVICE_INF& arrived, const Dlist::DEVICE_INF& current);

} // namespace arrival_match
