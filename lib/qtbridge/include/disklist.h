#pragma once
// Device records and the device list.
//
// A Dlist::DEVICE_INF is one attached device: a device handle plus a typed key/value store on
// which every subsystem hangs what it learns about the device, a timed device lock that decides
// which thread opens the device and which one may close it, and the identity of that thread.
// Records travel by value through queued signals; a copy shares the handle value but never
// owns it (see the copy rules below).
//
// A Dlist::list holds the records an enumeration found; a Dlist::DLIST_SEL is a selection of
// pointers into one list.

#include "dhandle.h"
#include "timed_lock.h"

#include <QMetaType>

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Dlist {

// Keys of the userData store. Each key always carries the same type:
//   std::string      UDK_PATH, UDK_NAME, UDK_INTERFACE_PATH, UDK_PARENT_INSTANCE_ID,
//                    UDK_INSTANCE_ID
//   std::uint32_t    UDK_TRACK_ID (0 none), UDK_IC_UUID (0xFFFFFFFF none), UDK_FLASH_ID,
//                    UDK_NOTIFY_TYPE (1 disk, 2 CD-ROM, 4 volume)
//   std::int32_t     UDK_DRIVE_NUMBER
//   std::uint64_t    UDK_DISK_SEQUENCE (the disk's system sequence number; 0 none)
//   std::string      UDK_IDENTITY_CONFLICT (why the device takes part in no disk-side step)
//   IC               UDK_IC
//   QModelIndex      UDK_USB_TREE_INDEX
//   QStandardItem*   UDK_STATUS_ITEM and UDK_STATUS_ITEM + c (c = 1..19), non-owning
enum UserDataKey : std::int32_t {
    UDK_PATH = 2,
    UDK_NAME = 3,
    UDK_IC = 22,
    UDK_TRACK_ID = 23,
    UDK_IC_UUID = 24,
    UDK_FLASH_ID = 35,
    UDK_INTERFACE_PATH = 101,
    UDK_NOTIFY_TYPE = 102,
    UDK_DRIVE_NUMBER = 103,
    UDK_PARENT_INSTANCE_ID = 104,
    UDK_INSTANCE_ID = 105,
    UDK_DISK_SEQUENCE = 106,
    UDK_IDENTITY_CONFLICT = 107,
    UDK_USB_TREE_INDEX = 501,
    UDK_STATUS_ITEM = 1000,
};

// The IC uuid value that means "none known".
constexpr std::uint32_t kNoIcUuid = 0xFFFFFFFF;
// How long open_fd waits for a device lock another thread holds.
constexpr int kDeviceLockTimeoutMs = 10000;

// A small non-zero number per thread, stable for the thread's life; never 0.
std::uint32_t current_thread_number();

class DEVICE_INF : public dHandle {
public:
    // Invalid handle, empty store, free lock, owner thread 0.
    DEVICE_INF();
    // Same handle value (not reopened), deep copy of the store; a new free lock, owner 0.
    DEVICE_INF(const DEVICE_INF& other);
    // Takes the source's handle state and its whole store; keeps its own lock and owner.
    DEVICE_INF& operator=(const DEVICE_INF& other);
    // Never closes the handle: only close_fd does.
    ~DEVICE_INF() override;

    // Opens UDK_PATH under the device lock, waiting at most kDeviceLockTimeoutMs for it. A
    // record whose handle is already valid is returned as it is, without the lock; another
    // thread than the owner then works over the owner's handle until its own close_fd. Test the
    // result with is_invalid(); on success the calling thread owns the record until close_fd.
    DEVICE_INF& open_fd();
    // On the owner thread: closes the handle and releases the device lock; returns 0, or -1 when
    // the system refused to close (the lock is then kept). While other threads work over the
    // handle, the close waits for the last of them: its close_fd closes and releases. On any
    // other thread: 0, nothing else done.
    std::int32_t close_fd();

    // Typed read: true and `out` set when the key holds a value of T; false with `out` untouched
    // when the key is absent, or (logged "Bad any_cast") when it holds another type.
    template <typename T> bool userData(std::int32_t key, T& out) const {
        std::lock_guard<std::mutex> guard(store_mutex_);
        const auto it = userData_.find(key);
        if (it == userData_.end())
            return false;
        if (const T* value = std::any_cast<T>(&it->second)) {
            out = *value;
            return true;
        }
        log_bad_cast();
        return false;
    }
    // Inserts the key, or replaces its value and type.
    template <typename T> void setUserData(std::int32_t key, T value) {
        std::any boxed(std::move(value));
        std::lock_guard<std::mutex> guard(store_mutex_);
        userData_[key] = std::move(boxed);
    }
    bool hasUserData(std::int32_t key) const {
        std::lock_guard<std::mutex> guard(store_mutex_);
        return userData_.count(key) != 0;
    }
    void removeUserData(std::int32_t key) {
        std::lock_guard<std::mutex> guard(store_mutex_);
        userData_.erase(key);
    }
    // Copies every key of `other` into this record (insert or replace); other keys stay, and so
    // do the keys listed in `keep`.
    void mergeUserData(const DEVICE_INF& other, const std::vector<std::int32_t>& keep = {});

    // Convenience readers with the defaults every caller uses.
    std::string string_data(std::int32_t key) const;                             // "" when absent
    std::uint32_t unsigned_data(std::int32_t key, std::uint32_t dflt = 0) const; // dflt
    std::uint32_t track_id() const { return unsigned_data(UDK_TRACK_ID, 0); }
    std::uint32_t ic_uuid() const { return unsigned_data(UDK_IC_UUID, 0); }

    // The identity values that were read; nullopt when the read failed (the key is absent). An
    // unknown value equals nothing.
    std::optional<std::uint32_t> known_track_id() const;
    std::optional<std::uint32_t> known_ic_uuid() const;
    // Both identity reads succeeded and the chip carries a track id: the device can be
    // recognised again after a restart, and may take part in disk-side steps.
    bool identity_known() const;

    // Same device: equal IC uuids that were read and are not 0xFFFFFFFF, else equal non-zero
    // track ids that were read. Path, names and handle take no part.
    bool operator==(const DEVICE_INF& other) const;
    bool operator!=(const DEVICE_INF& other) const { return !(*this == other); }

    // The thread whose open_fd last succeeded (0 when none); close_fd does not reset it.
    std::uint32_t owner_thread() const { return owner_thread_; }

private:
    static void log_bad_cast();
    // Under handle_state_.
    std::int32_t close_and_unlock();

    // Guards userData_: the GUI thread merges arrivals into records that workers read.
    mutable std::mutex store_mutex_;
    std::map<std::int32_t, std::any> userData_;
    TimedLock device_lock_;
    // Serialises the handle checks and changes of open_fd and close_fd between threads.
    std::mutex handle_state_;
    bool lock_held_ = false; // by the owner thread, between open_fd and close_fd
    // Threads that found the record open and work over the owner's handle, once per open_fd.
    std::vector<std::uint32_t> sharers_;
    bool close_pending_ = false; // the owner closed while sharers_ was not empty
    std::atomic<std::uint32_t> owner_thread_{0};
};

// open_fd for a scope: close_fd runs on every way out (a no-op on a thread that did not open).
class OpenedDevice {
public:
    explicit OpenedDevice(DEVICE_INF& record) : record_(record.open_fd()) {}
    ~OpenedDevice() { record_.close_fd(); }
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;

    bool is_open() const { return !record_.is_invalid(); }

private:
    DEVICE_INF& record_;
};

// Records found by one enumeration. Records never move once appended, so pointers stay valid
// until the next clear().
// A drive that may be one of the bridges but could not be checked (it did not answer, or it
// claimed a bridge's revision and could not be identified): it has no record, yet a job on every
// device must account for it.
struct LostDevice {
    std::string path;  // UDK_PATH of the drive
    std::string cause; // for the operator
};

class list {
public:
    list() = default;
    ~list();
    list(const list&) = delete;
    list& operator=(const list&) = delete;

    // Appends a copy (copy construction) under the list mutex.
    void push_back(const DEVICE_INF& record);
    // Destroys all records and lost devices under the list mutex.
    void clear();
    // Notes a drive the enumeration found but lost. Under the mutex.
    void add_lost(LostDevice lost);
    // The drives lost by the last enumeration, in walk order. Read without the mutex.
    const std::vector<LostDevice>& lost() const { return lost_; }
    // Read without the mutex.
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }

    // First record whose unsigned value under `key` (0 when absent) equals `value`; null when
    // none. Under the mutex.
    DEVICE_INF* find(std::int32_t key, std::uint32_t value);
    // First record whose string under `key` ("" when absent) equals `value` byte for byte.
    DEVICE_INF* find(std::int32_t key, const std::string& value);
    // The one record that is the same device as `record`: by a known IC uuid first, else by a
    // known non-zero track id. Null when none, or when the deciding value is shared (an arrival
    // that could be either device is followed by neither). Null too when the IC uuid names one
    // record whose known track id differs: another chip carries its uuid, and *claimed (when
    // given) names that record.
    DEVICE_INF* find_same_device(const DEVICE_INF& record, DEVICE_INF** claimed = nullptr);
    // Marks with UDK_IDENTITY_CONFLICT every record whose IC uuid another record shares, and
    // every record without a usable IC uuid whose track id another such record shares: such
    // devices cannot be told apart, so none of them may take part in disk-side steps.
    void mark_identity_conflicts();
    // Marks `record` with UDK_IDENTITY_CONFLICT: `arrival`, another chip, carries its IC uuid.
    void mark_claimed_identity(DEVICE_INF& record, const DEVICE_INF& arrival);

    // The list mutex. It is recursive: a caller that changes a record found by find() holds it
    // across the look-up and the change.
    std::recursive_mutex& mutex() { return mutex_; }

    // For readers that run after an enumeration has finished.
    using iterator = std::deque<DEVICE_INF>::iterator;
    using const_iterator = std::deque<DEVICE_INF>::const_iterator;
    iterator begin() { return records_.begin(); }
    iterator end() { return records_.end(); }
    const_iterator begin() const { return records_.begin(); }
    const_iterator end() const { return records_.end(); }
    DEVICE_INF& operator[](std::size_t i) { return records_[i]; }

private:
    std::deque<DEVICE_INF> records_;
    std::vector<LostDevice> lost_;
    std::recursive_mutex mutex_;
};

// An ordered selection of non-owning pointers into one list.
using DLIST_SEL = std::vector<DEVICE_INF*>;

// One pointer per record of `l`, in list order.
DLIST_SEL select_all(list& l);

// Registers "Dlist::DEVICE_INF", "Dlist::DLIST_SEL" and "Dlist::list*" for queued signals;
// safe to call any number of times.
void register_meta_types();

} // namespace Dlist

Q_DECLARE_METATYPE(Dlist::DEVICE_INF)
Q_DECLARE_METATYPE(Dlist::DLIST_SEL)
Q_DECLARE_METATYPE(Dlist::list*)
