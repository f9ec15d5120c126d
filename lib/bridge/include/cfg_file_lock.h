#pragma once
// The cross-process lock of one configuration file: an exclusive lock on "<file>.lock" beside
// it (the file itself is replaced by rename, so it cannot carry the lock). Every process that
// changes the file holds it from the read to the synced rename, so that two processes never
// hand out the same serial number and never write over each other's change.

#include <memory>
#include <string>

namespace platform {
class FileLock;
}

class CfgFileLock {
public:
    // How long a writer waits for another holder; holders keep the lock for one small file.
    static constexpr int kWaitMs = 20000;

    // Waits for the lock of `cfg_path` (a link is followed, so every name of a file shares one
    // lock). locked() tells whether it was taken; error() says why not.
    explicit CfgFileLock(const std::string& cfg_path);
    ~CfgFileLock();
    CfgFileLock(const CfgFileLock&) = delete;
    CfgFileLock& operator=(const CfgFileLock&) = delete;

    bool locked() const { return lock_ != nullptr; }
    const std::string& error() const { return error_; }

    // "<target of cfg_path>.lock".
    static std::string lock_path_for(const std::string& cfg_path);

private:
    std::unique_ptr<platform::FileLock> lock_;
    std::string error_;
};
