#include "disklist.h"

#include "lib_log.h"

#include <QModelIndex>

#include <atomic>
#include <chrono>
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

DEVICE_INF::DEVICE_INF(const DEVICE_INF& other) : dHandle(other), userData_(other.userData_) {}

DEVICE_INF& DEVICE_INF::operator=(const DEVICE_INF& other) {
    if (this != &other) {
        dHandle::operator=(other);
        userData_ = other.userData_;
    }
    return *this;
}

DEVICE_INF::~DEVICE_INF() = default;

DEVICE_INF& DEVICE_INF::open_fd() {
    {
        std::lock_guard<std::mutex> state(handle_state_);
        if (!is_invalid()) {
            DLIST_LOG(LOG_DEBUG, "Dlist::DEVICE_INF::open_fd", "fd already opend.");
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
    owner_thread_ = current_thread_number();
    lock_held_ = true;
    return *this;
}

std::int32_t DEVICE_INF::close_fd() {
    if (owner_thread_ != current_thread_number())
        return 0;
    std::lock_guard<std::mutex> state(handle_state_);
    if (!is_invalid()) {
        const std::int32_t rc = close_device();
        if (rc == 0 && lock_held_) {
            lock_held_ = false;
            device_lock_.unlock();
        }
        return rc;
    }
    DLIST_LOG(LOG_DEBUG, "Dlist::DEVICE_INF::close_fd", "fd is invalid prior to close.");
    // A second close_fd on the owner thread finds the lock released already.
    if (lock_held_) {
        lock_held_ = false;
        device_lock_.unlock();
    }
    return 0;
}

void DEVICE_INF::mergeUserData(const DEVICE_INF& other) {
    for (const auto& [key, value] : other.userData_)
        userData_[key] = value;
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

bool DEVICE_INF::operator==(const DEVICE_INF& other) const {
    const std::uint32_t uuid = ic_uuid();
    if (uuid == other.ic_uuid() && uuid != kNoIcUuid)
        return true;
    const std::uint32_t track = track_id();
    return track == other.track_id() && track != 0;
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
    } catch (const std::system_error& e) {
        DLIST_LOG(LOG_DEBUG, "Dlist::list::clear", "%s", e.what());
    }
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

DLIST_SEL select_all(list& l) {
    DLIST_SEL sel;
    std::lock_guard<std::recursive_mutex> lock(l.mutex());
    for (DEVICE_INF& record : l)
        sel.push_back(&record);
    return sel;
}

void register_meta_types() {
    qRegisterMetaType<DEVICE_INF>("Dlist::DEVICE_INF");
    qRegisterMetaType<DLIST_SEL>("Dlist::DLIST_SEL");
    qRegisterMetaType<list*>("Dlist::list*");
    qRegisterMetaType<QModelIndex>("QModelIndex");
}

} // namespace Dlist
