#pragma once
// The process-wide locks around configuration files. The serial lock, when taken, is always
// taken before the read or write lock.

#include <mutex>

std::mutex& cfg_read_lock();
std::mutex& cfg_write_lock();
std::mutex& cfg_serial_lock();
