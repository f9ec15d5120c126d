/*
 * Simulates a storage device that answers pass-through requests one at a time, with timing and
 * injected faults. `execute` checks under `mutex_` that the device answers, takes the request's
 * fault and times, then sleeps without that lock. It checks the device again and lets the virtual
 * `handle` produce the answer. `generation_` goes up on each removal, so requests tagged with an
 * older generation fail as not connected. The listeners are called while `mutex_` is held, so they
 * must not call this device's locking methods.
 */
#include "sim/storage_device.h"

#include "disk_format.h"

#include <thread>

namespace sim {
namespace {

// Turns the host's whole-second time-out into microseconds for comparison with the request
// duration: 10 s gives 10,000,000 µs.
std::chrono::microseconds timeout_of(const platform::PassThroughRequest& req) {
    return std::chrono::seconds{req.timeout_s};
}

} // namespace

StorageDevice::StorageDevice(std::string key, DiskState disk, platform::AdapterProperties adapter)
    : key_(std::move(key)), disk_(std::move(disk)), adapter_(adapter) {}

platform::PassThroughResult StorageDevice::execute(DriveKind drive, std::uint64_t generation,
                                                   const platform::PassThroughRequest& req) {
    // One request at a time, as a USB device answers them. The state lock is not held while the
    // request takes its time: the host's walk of the bus asks every device whether it is there,
    // and a real one answers that while it programs flash.
    std::lock_guard<std::mutex> busy(request_mutex_);
    // These are copied out under the state lock so the sleeps below run without it.
    std::optional<Fault> fault;
    std::chrono::microseconds duration{0};
    std::chrono::microseconds time_out{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!answers_locked(drive, generation))
            return system_failure(platform::error::kDeviceNotConnected);
        // The fault is settled before the wait, so a removal during the sleep cannot change which
        // fault applies.
        fault = faults_.take(req);
        duration = request_duration(timing_, req.length, programs_flash(req));
        time_out = time_out_wait(timing_, req.timeout_s);
    }
    // The host gives up only when the time-out has passed; the device stays busy till then.
    if (duration > timeout_of(req) || (fault && fault->effect == Fault::Effect::NoAnswer)) {
        // The wait is `time_out_wait`, the host's time-out scaled by `timing_`, not the unscaled
        // value used in the comparison above.
        std::this_thread::sleep_for(time_out);
        return system_failure(platform::error::kSemTimeout);
    }
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);

    // This re-check catches a removal or restart during the sleep: `remove` bumps `generation_`
    // and `request_restart_locked` sets `leaving_`.
    std::lock_guard<std::mutex> lock(mutex_);
    // Pulled or restarted while the request was on its way.
    if (!answers_locked(drive, generation))
        return system_failure(platform::error::kDeviceNotConnected);
    if (fault) {
        switch (fault->effect) {
        case Fault::Effect::SystemError:
            return system_failure(fault->system_error);
        case Fault::Effect::CheckCondition:
            return check_condition(fault->sense);
        case Fault::Effect::NoAnswer: // answered above
        case Fault::Effect::CorruptData:
            break;
        }
    }
    platform::PassThroughResult result = handle(drive, req);
    // Data is altered only after a successful answer with direction 1 and a non-empty buffer, so
    // failed requests keep their error results.
    if (fault && fault->effect == Fault::Effect::CorruptData && req.direction == 1 &&
        req.length != 0 && result.system_error == 0 && result.scsi_status == kStatusGood) {
        auto* data = static_cast<std::uint8_t*>(req.data);
        // With `flip_at` 1000 and length 512, byte 488 is XORed with 0x5A; with no `flip_at`, byte
        // 256 is.
        data[fault->flip_at ? *fault->flip_at % req.length : req.length / 2] ^= 0x5A;
    }
    return result;
}

// The caller must hold `mutex_`. A stale generation, a pending restart or a hidden drive each make
// the device silent to this request.
bool StorageDevice::answers_locked(DriveKind drive, std::uint64_t generation) const {
    return present_ && !leaving_ && generation == generation_ && shows_locked(drive);
}

platform::AdapterProperties StorageDevice::adapter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return adapter_;
}

bool StorageDevice::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

std::uint64_t StorageDevice::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

bool StorageDevice::shows(DriveKind drive) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_ && shows_locked(drive);
}

std::optional<platform::VolumeInfo> StorageDevice::volume_info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The volume is reported only when the device is present, its drive is reachable and the disk
    // has a volume.
    if (!present_ || !drive_reachable_locked() || !disk_.volume)
        return std::nullopt;
    platform::VolumeInfo info;
    info.drive_letter = volume_dir_.string();
    info.label = disk_.volume->label;
    info.file_system = disk_.volume->file_system;
    info.partition_style = disk_.partition_style;
    info.read_only = disk_.volume->read_only;
    return info;
}

DiskState StorageDevice::disk() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disk_;
}

void StorageDevice::set_disk(const DiskState& disk) {
    std::lock_guard<std::mutex> lock(mutex_);
    disk_ = disk;
    changed_locked();
}

std::filesystem::path StorageDevice::volume_dir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_dir_;
}

platform::FormatOutcome StorageDevice::format(const platform::FormatRequest& request,
                                              int disk_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the device is absent or unreachable, the outcome carries only error text and the disk
    // is left untouched.
    if (!present_ || !drive_reachable_locked()) {
        platform::FormatOutcome out;
        out.format_output = "Virtual Disk Service error:\nThe device is not ready.\n";
        return out;
    }
    platform::FormatOutcome out = format_disk(disk_, volume_dir_, disk_number, request);
    changed_locked();
    return out;
}

void StorageDevice::set_volume_dir(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_dir_ = dir;
}

void StorageDevice::set_timing(const Timing& timing) {
    std::lock_guard<std::mutex> lock(mutex_);
    timing_ = timing;
}

// Repeat calls do nothing. Bumping the generation fails requests that are still sleeping, and
// clearing `leaving_` ends a pending restart.
void StorageDevice::remove() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return;
    present_ = false;
    leaving_ = false;
    ++generation_;
    power_off_locked();
}

// The generation is left as it is, so callers read `generation()` after arrival to tag their new
// requests.
void StorageDevice::arrive(std::optional<BootMode> forced_boot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (present_)
        return;
    power_on_locked(forced_boot);
    present_ = true;
    changed_locked();
}

void StorageDevice::set_restart_listener(std::function<void(StorageDevice&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    restart_listener_ = std::move(listener);
}

void StorageDevice::set_change_listener(std::function<void(StorageDevice&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    change_listener_ = std::move(listener);
}

// Until `remove` clears it, `leaving_` makes `answers_locked` refuse every request. The listener
// runs with `mutex_` held.
void StorageDevice::request_restart_locked() {
    leaving_ = true;
    if (restart_listener_)
        restart_listener_(*this);
}

void StorageDevice::changed_locked() {
    if (change_listener_)
        change_listener_(*this);
}

} // namespace sim
