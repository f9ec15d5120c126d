/*
 * Hands out three process-wide mutexes, each built on first use.
 */
#include "cfg_locks.h"

std::mutex& cfg_read_lock() {
    static std::mutex m;
    return m;
}

std::mutex& cfg_write_lock() {
    static std::mutex m;
    return m;
}

std::mutex& cfg_serial_lock() {
    static std::mutex m;
    return m;
}
