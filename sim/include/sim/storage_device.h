#pragma once
// A USB device that shows drives to the host: a bridge or another make's USB disk. It answers
// requests while present; every removal makes handles opened before it stale. Thread-safe.

#include "sim/disk.h"
#include "sim/drive_kind.h"
#include "sim/faults.h"
#include "sim/timing.h"

#include "platform/device_io.h"
#include "platform/disk_formatter.h"
#include "platform/volume_service.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

class StorageDevice {
public:
    StorageDevice(std::string key, DiskState disk, platform::AdapterProperties adapter);
    virtual ~StorageDevice() = default;
    StorageDevice(const StorageDevice&) = delete;
    StorageDevice& operator=(const StorageDevice&) = delete;

    // Stable name inside its bus: "dev1", "usbdisk1", ...
    const std::string& key() const { return key_; }

    // Runs one request that arrived through `drive` on a handle opened at `generation`. A
    // device that is gone, or that has restarted since, fails it with ERROR_DEVICE_NOT_CONNECTED.
    platform::PassThroughResult execute(DriveKind drive, std::uint64_t generation,
                                        const platform::PassThroughRequest& req);
    platform::AdapterProperties adapter() const;

    bool present() const;
    std::uint64_t generation() const;
    // Whether the device shows this interface now (present included).
    bool shows(DriveKind drive) const;

    // The mounted volume, when the drive can be reached and holds one. The mount point is the
    // device's volume folder.
    std::optional<platform::VolumeInfo> volume_info() const;
    DiskState disk() const;
    void set_disk(const DiskState& disk);
    std::filesystem::path volume_dir() const;
    // Cleans, partitions, formats, mounts and labels the drive (see platform::DiskFormatter).
    platform::FormatOutcome format(const platform::FormatRequest& request, int disk_number);
    void set_volume_dir(const std::filesystem::path& dir);

    // Misbehaviour and speed; both may be changed at any time.
    FaultTable& faults() { return faults_; }
    void set_timing(const Timing& timing);

    // --- for the bus ---
    // The device leaves the bus: handles go stale, the drive behind it loses power.
    void remove();
    // The device (re)appears; `boot` is the boot mode a restart fault forces, if any.
    void arrive(std::optional<BootMode> forced_boot);
    // Called (under the device's lock) when the device has accepted a restart command.
    void set_restart_listener(std::function<void(StorageDevice&)> listener);
    // Called when the device's saved state changed; see Bus persistence.
    void set_change_listener(std::function<void(StorageDevice&)> listener);

protected:
    // The device's own answer; runs under the device's lock.
    virtual platform::PassThroughResult handle(DriveKind drive,
                                               const platform::PassThroughRequest& req) = 0;
    virtual bool shows_locked(DriveKind drive) const = 0;
    virtual bool drive_reachable_locked() const { return true; }
    virtual bool programs_flash(const platform::PassThroughRequest&) const { return false; }
    virtual void power_off_locked() {}
    virtual void power_on_locked(std::optional<BootMode>) {}

    // Both under the device's lock: the device asks to leave the bus for a restart, and tells
    // that something worth saving changed.
    void request_restart_locked();
    void changed_locked();

    mutable std::mutex mutex_;

private:
    // Whether a request through `drive` on a handle of `generation` reaches the device now.
    bool answers_locked(DriveKind drive, std::uint64_t generation) const;

    std::mutex request_mutex_; // taken before mutex_, never after it
    const std::string key_;
    DiskState disk_;
    std::filesystem::path volume_dir_;
    platform::AdapterProperties adapter_;
    FaultTable faults_;
    Timing timing_;
    bool present_ = false;
    bool leaving_ = false; // accepted a restart, not yet removed
    std::uint64_t generation_ = 0;
    std::function<void(StorageDevice&)> restart_listener_;
    std::function<void(StorageDevice&)> change_listener_;
};

} // namespace sim
