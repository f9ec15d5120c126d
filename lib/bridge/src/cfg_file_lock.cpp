/*
 * Holds a cross-process lock on a configuration file through a lock file named after it with .lock
 * added, waiting up to kWaitMs; a symbolic link is resolved first so the link and its target share
 * one lock file.
 */
#include "cfg_file_lock.h"

#include "platform/file_lock.h"

#include <filesystem>

namespace fs = std::filesystem;

std::string CfgFileLock::lock_path_for(const std::string& cfg_path) {
    std::error_code ec;
    std::string target = cfg_path;
    if (fs::is_symlink(fs::path(cfg_path), ec)) {
        const fs::path resolved = fs::canonical(fs::path(cfg_path), ec);
        if (!ec)
            target = resolved.string();
    }
    return target + ".lock";
}

CfgFileLock::CfgFileLock(const std::string& cfg_path) {
    platform::FileLock::Outcome outcome{};
    lock_ = platform::FileLock::acquire(lock_path_for(cfg_path), std::chrono::milliseconds(kWaitMs),
                                        &outcome, &error_);
}

CfgFileLock::~CfgFileLock() = default;
