#include "disklist.h"

#include "lib_log.h"
#include "queue_handover.h"

#include <QModelIndex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>

// The store's keys come from every layer; the log names the record's own operations in full.
#define DLIST_LOG(level, operation, ...)                                                           \
    lib_log((level), __FILE__, (operation), __LINE__, __VA_ARGS__)

namespace Dlist {

std::uint32_t current_thread_number() {
    static std::atomic<std::uint32_t> next{1};
    thread_local const std::uint32_t number = next.fetch_add(1);
    return number;
}

DEVICE_INF::DEVICE_INF() = default;

DEVICE_INF::DEVICE_INF(const DEVICE_INF& other) : dHandle(other) {
    std::lock_guard<std::mutex> guard(other.store_mutex_);
    userData_ = other.userData_;
}

DEVICE_INF& DEVICE_INF::operator=(const DEVICE_INF& other) {
    if (this != &other) {
        dHandle::operator=(other);
        std::scoped_lock guard(store_mutex_, other.store_mutex_);
        userData_ = other.userData_;
    }
    return *this;
}

DEVICE_INF::~DEVICE_INF() = default;

DEVICE_INF& DEVICE_INF::open_fd() {
    const std::uint32_t me = current_thread_number();
    {
        std::lock_guard<std::mutex> state(handle_state_);
        if (!is_invalid()) {
            DLIST_LOG(LOG_DEBUG, "Dlist::DEVICE_INF::open_fd", "fd already opend.");
            if (lock_held_ && me == owner_thread_)
                close_pending_ = false; // the owner is back before the others let go
            else if (lock_held_)
                sharers_.push_back(me);
            return *this;
        }
    }
    // Waits only while another thread holds the record with its handle not valid (it is in the
    // middle of opening it, or a restart closed its handle).
    if (!device_lock_.try_lock_for(std::chrono::milliseconds(kDeviceLockTimeoutMs))) {
        DLIST_LOG(LOG_DEBUG, "Dlist::DEVICE_INF::open_fd", "Acquire mutex fail.");
        return *this;
    }
    std::lock_guard<std::mutex> state(handle_state_);
    if (!is_invalid()) {
        // Opened by a thread that has let go of the lock since: use its handle.
        device_lock_.unlock();
        return *this;
    }
    open_device(string_data(UDK_PATH));
    if (is_invalid()) {
        device_lock_.unlock();
        return *this;
    }
    owner_thread_ = me;
    lock_held_ = true;
    close_pending_ = false;
    return *this;
}

std::int32_t DEVICE_INF::close_fd() {
    const std::uint32_t me = current_thread_number();
    std::lock_guard<std::mutex> state(handle_state_);
    if (owner_thread_ != me) {
        const auto sharer = std::find(sharers_.begin(), sharers_.end(), me);
        if (sharer == sharers_.end())
            return 0;
        sharers_.erase(sharer);
        // The owner has closed already: the last thread working over the handle closes it.
        if (sharers_.empty() && close_pending_) {
            close_pending_ = false;
            return close_and_unlock();
        }
        return 0;
    }
    if (!is_invalid()) {
        // Another thread is in the middle of its commands over this handle: closing it now
        // would fail them, so the last of them closes it.
        if (!sharers_.empty()) {
            close_pending_ = true;
            return 0;
        }
        return close_and_unlock();
    }
    DLIST_LOG(LOG_DEBUG, "Dlist::DEVICE_INF::close_fd", "fd is invalid prior to close.");
    // A second close_fd on the owner thread finds the lock released already.
    if (lock_held_) {
        lock_held_ = false;
        device_lock_.unlock();
    }
    return 0;
}

std::int32_t DEVICE_INF::close_and_unlock() {
    // A handle already gone (the device restarted under it) only leaves the lock to release.
    const std::int32_t rc = is_invalid() ? 0 : close_device();
    if (rc == 0 && lock_held_) {
        lock_held_ = false;
        device_lock_.unlock();
    }
    return rc;
}

void DEVICE_INF::mergeUserData(const DEVICE_INF& other, const std::vector<std::int32_t>& keep) {
    if (this == &other)
        return;
    std::scoped_lock guard(store_mutex_, other.store_mutex_);
    for (const auto& [key, value] : other.userData_) {
        if (std::find(keep.begin(), keep.end(), key) == keep.end())
            userData_[key] = value;
    }
}

std::string DEVICE_INF::string_data(std::int32_t key) const {
    std::string value;
    userData(key, value);
    return value;
}

std::uint32_t DEVICE_INF::unsigned_data(std::int32_t key, std::uint32_t dflt) const {
    std::uint32_t value = dflt;
    userData(key, value);
    return value;
}

std::optional<std::uint32_t> DEVICE_INF::known_track_id() const {
    std::uint32_t value = 0;
    if (!userData(UDK_TRACK_ID, value))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> DEVICE_INF::known_ic_uuid() const {
    std::uint32_t value = 0;
    if (!userData(UDK_IC_UUID, value))
        return std::nullopt;
    return value;
}

bool DEVICE_INF::identity_known() const {
    const auto track = known_track_id();
    return track && *track != 0 && known_ic_uuid();
}

bool DEVICE_INF::operator==(const DEVICE_INF& other) const {
    const auto uuid = known_ic_uuid();
    if (uuid && *uuid != kNoIcUuid && uuid == other.known_ic_uuid())
        return true;
    const auto track = known_track_id();
    return track && *track != 0 && track == other.known_track_id();
}

void DEVICE_INF::log_bad_cast() {
    DLIST_LOG(LOG_CRITICAL, "Dlist::DEVICE_INF::userData", "%s", "Bad any_cast");
}

list::~list() {
    clear();
}

void list::push_back(const DEVICE_INF& record) {
    try {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        records_.push_back(record);
    } catch (const std::system_error& e) {
        DLIST_LOG(LOG_DEBUG, "Dlist::list::push_back", "%s", e.what());
    }
}

void list::clear() {
    try {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        records_.clear();
        lost_.clear();
    } catch (const std::system_error& e) {
        DLIST_LOG(LOG_DEBUG, "Dlist::list::clear", "%s", e.what());
    }
}

void list::add_lost(LostDevice lost) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    lost_.push_back(std::move(lost));
}

DEVICE_INF* list::find(std::int32_t key, std::uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (DEVICE_INF& record : records_) {
        if (record.unsigned_data(key, 0) == value)
            return &record;
    }
    return nullptr;
}

DEVICE_INF* list::find(std::int32_t key, const std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (DEVICE_INF& record : records_) {
        if (record.string_data(key) == value)
            return &record;
    }
    return nullptr;
}

DEVICE_INF* list::find_same_device(const DEVICE_INF& record, DEVICE_INF** claimed) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The IC uuid decides first, the track id only where no uuid does; either way a value that
    // two records share names neither.
    const auto only = [&](auto same) -> DEVICE_INF* {
        DEVICE_INF* found = nullptr;
        int count = 0;
        for (DEVICE_INF& candidate : records_) {
            if (&candidate != &record && same(candidate)) {
                found = &candidate;
                ++count;
            }
        }
        return count == 1 ? found : nullptr;
    };
    const auto uuid = record.known_ic_uuid();
    if (uuid && *uuid != kNoIcUuid) {
        const auto same_uuid = [&](const DEVICE_INF& c) { return c.known_ic_uuid() == uuid; };
        if (DEVICE_INF* found = only(same_uuid)) {
            // A chip keeps its track id across restarts: another one means another chip that
            // carries this one's IC uuid.
            const auto track = record.known_track_id();
            const auto found_track = found->known_track_id();
            if (!track || !found_track || *track == *found_track)
                return found;
            if (claimed)
                *claimed = found;
            return nullptr;
        }
        if (std::any_of(records_.begin(), records_.end(), same_uuid))
            return nullptr;
    }
    const auto track = record.known_track_id();
    if (!track || *track == 0)
        return nullptr;
    return only([&](const DEVICE_INF& c) { return c.known_track_id() == track; });
}

void list::mark_identity_conflicts() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Two devices that show one IC uuid, or no usable one and one track id, cannot be told
    // apart.
    const auto usable_uuid = [](const DEVICE_INF& r) -> std::optional<std::uint32_t> {
        const auto uuid = r.known_ic_uuid();
        return uuid && *uuid != kNoIcUuid ? uuid : std::nullopt;
    };
    for (DEVICE_INF& record : records_) {
        const auto uuid = usable_uuid(record);
        const auto track = record.known_track_id();
        if (!uuid && !track)
            continue;
        for (const DEVICE_INF& other : records_) {
            if (&other == &record)
                continue;
            char reason[112];
            if (uuid && usable_uuid(other) == uuid) {
                std::snprintf(reason, sizeof reason,
                              "IC uuid 0x%08x is shared by more than one device.", *uuid);
            } else if (!uuid && !usable_uuid(other) && other.known_track_id() == track) {
                std::snprintf(reason, sizeof reason,
                              "No IC uuid, and track id 0x%08x is shared by more than one device.",
                              *track);
            } else {
                continue;
            }
            record.setUserData(UDK_IDENTITY_CONFLICT, std::string(reason));
            break;
        }
    }
}

void list::mark_claimed_identity(DEVICE_INF& record, const DEVICE_INF& arrival) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    char reason[128];
    std::snprintf(reason, sizeof reason,
                  "Another device with IC uuid 0x%08x arrived (track id 0x%08x, not 0x%08x).",
                  record.ic_uuid(), arrival.track_id(), record.track_id());
    record.setUserData(UDK_IDENTITY_CONFLICT, std::string(reason));
}

DLIST_SEL select_all(list& l) {
    DLIST_SEL sel;
    std::lock_guard<std::recursive_mutex> lock(l.mutex());
    for (DEVICE_INF& record : l)
        sel.push_back(&record);
    return sel;
}

void register_meta_types() {
    queue_handover::register_type<DEVICE_INF>("Dlist::DEVICE_INF");
    queue_handover::register_type<DLIST_SEL>("Dlist::DLIST_SEL");
    queue_handover::register_type<list*>("Dlist::list*");
    qRegisterMetaType<QModelIndex>("QModelIndex");
}

} // namespace Dlist
