/*
 * Delivers arrival and removal notices for disk, CD-ROM and volume interfaces to a callback, from
 * a hidden message-only window running on a thread of its own. register_classes starts that thread
 * on first use through start_window, waits until the window exists or has failed, then registers a
 * device notification for each requested class, and unregister_classes drops them.
 * window_procedure finds its notifier through thread-local pointers set by run_window, decodes
 * WM_DEVICECHANGE messages and hands them to deliver, which copies the callback under the mutex
 * and calls it outside. The destructor unregisters every class, posts a stop message and joins the
 * thread.
 */
#include "platform/windows/windows_notifier.h"

#include "class_guids.h"
#include "platform/windows/wide_text.h"

#include <atomic>
#include <cstddef>

namespace platform::windows_backend {
namespace {

// Asks the window's thread to close the window and leave its loop.
constexpr UINT kStopMessage = WM_APP + 1;

// Pairs a notice class bit with the interface GUID registered for it; an entry's index in kClasses
// is also its slot in registrations_.
struct ClassEntry {
    std::uint32_t bit;
    const GUID* guid;
};
const ClassEntry kClasses[] = {
    {kNotifyDisk, &kDiskClass}, {kNotifyCdRom, &kCdRomClass}, {kNotifyVolume, &kVolumeClass}};

// The notifier whose window runs on this thread; the window procedure has no other context.
thread_local WindowsNotifier* t_notifier = nullptr;
// Points at run_window's local stop flag; window_procedure sets it on kStopMessage so the message
// loop ends.
thread_local bool* t_stop = nullptr;

// Gives each notifier its own window class name, so two notifiers alive at once never register the
// same class.
std::atomic<unsigned> g_class_serial{0};

} // namespace

// Registrations go first, while the window still exists; stopping_ and window_ are then read
// together under the mutex, and the stop message is posted only if a window was published.
WindowsNotifier::~WindowsNotifier() {
    unregister_classes(kNotifyDisk | kNotifyCdRom | kNotifyVolume);
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        window = window_;
    }
    if (window != nullptr)
        api_.PostMessageW(window, kStopMessage, 0, 0);
    if (thread_.joinable())
        thread_.join();
}

// A notice already being delivered keeps the copy of the old callback it took.
void WindowsNotifier::set_callback(Callback callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

// The callback is copied under the lock and called without it, so it may call set_callback or
// register_classes without deadlocking on mutex_.
void WindowsNotifier::deliver(const DeviceNotice& notice) {
    Callback callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
    }
    if (callback)
        callback(notice);
}

bool WindowsNotifier::decode(WPARAM event, LPARAM data, DeviceNotice* notice) {
    // Only arrivals and completed removals are decoded; other events and a zero data pointer
    // return false and nothing is delivered.
    if ((event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) || data == 0)
        return false;
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // The header must declare at least the size up to dbcc_name, so the class GUID lies inside the
    // message.
    if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return false;
    const auto* interface = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
    notice->device_class = 0;
    // No break is needed: with distinct GUIDs at most one entry matches.
    for (const ClassEntry& entry : kClasses) {
        if (same_guid(interface->dbcc_classguid, *entry.guid))
            notice->device_class = entry.bit;
    }
    if (notice->device_class == 0)
        return false;
    notice->kind = event == DBT_DEVICEARRIVAL ? NoticeKind::Arrival : NoticeKind::Removal;
    // The name fills the rest of the message; never read past it.
    const std::size_t chars =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) /
        sizeof(wchar_t);
    // chars counts wide characters after dbcc_name; a message 84 bytes longer than that offset
    // gives 42.
    notice->interface_path = narrow(interface->dbcc_name, chars);
    return true;
}

LRESULT CALLBACK WindowsNotifier::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // Messages that arrive before run_window sets t_notifier, or after it clears it, get 0.
    WindowsNotifier* self = t_notifier;
    if (self == nullptr)
        return 0;
    if (message == kStopMessage) {
        self->api_.DestroyWindow(window);
        if (t_stop != nullptr)
            *t_stop = true;
        return 0;
    }
    if (message == WM_DEVICECHANGE) {
        DeviceNotice notice;
        if (decode(w, l, &notice))
            self->deliver(notice);
        // Every WM_DEVICECHANGE gets TRUE, whether it was decoded or not.
        return TRUE;
    }
    return self->api_.DefWindowProcW(window, message, w, l);
}

// Runs on the notifier thread for its whole life: registers the class, creates the window,
// publishes the result for start_window, pumps messages until stopped, then clears window_ and
// unregisters the class.
void WindowsNotifier::run_window() {
    t_notifier = this;
    bool stop = false;
    t_stop = &stop;
    const HINSTANCE module = api_.GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &WindowsNotifier::window_procedure;
    window_class.hInstance = module;
    window_class.lpszClassName = class_name_.c_str();
    HWND window = nullptr;
    DWORD error = 0;
    if (api_.RegisterClassExW(&window_class) == 0) {
        error = api_.GetLastError();
    } else {
        // HWND_MESSAGE makes a message-only window: never shown, yet able to receive the device
        // notifications registered with its handle.
        window = api_.CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, module, nullptr);
        if (window == nullptr)
            error = api_.GetLastError();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = window;
        // A failure whose GetLastError is 0 still reports ERROR_GEN_FAILURE, as callers read 0 as
        // success.
        window_error_ = window == nullptr ? (error != 0 ? error : ERROR_GEN_FAILURE) : 0;
        window_done_ = true;
        stop = stopping_ && window == nullptr;
    }
    ready_cv_.notify_all();
    if (window != nullptr) {
        MSG message{};
        // Ends when kStopMessage has set stop, or when GetMessageW returns 0 for WM_QUIT or -1 for
        // an error.
        while (!stop && api_.GetMessageW(&message, nullptr, 0, 0) > 0)
            api_.DispatchMessageW(&message);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        window_ = nullptr;
    }
    api_.UnregisterClassW(class_name_.c_str(), module);
    t_stop = nullptr;
    t_notifier = nullptr;
}

// Starts the thread only once; later calls wait on the same result, so a window that failed
// returns the same error on every call and no new thread is tried.
std::uint32_t WindowsNotifier::start_window() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) {
        class_name_ = L"KvlDeviceNotifier" + std::to_wstring(g_class_serial++);
        thread_ = std::thread([this] { run_window(); });
    }
    ready_cv_.wait(lock, [this] { return window_done_; });
    return window_error_;
}

std::uint32_t WindowsNotifier::register_classes(std::uint32_t mask) {
    if (const std::uint32_t error = start_window(); error != 0)
        return error;
    std::lock_guard<std::mutex> lock(mutex_);
    // Classes already registered are skipped, so a repeated mask is harmless; the first failure
    // returns at once and keeps registrations made earlier in the call.
    for (std::size_t i = 0; i < 3; ++i) {
        if ((mask & kClasses[i].bit) == 0 || registrations_[i] != nullptr)
            continue;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = *kClasses[i].guid;
        registrations_[i] =
            api_.RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (registrations_[i] == nullptr) {
            const DWORD e = api_.GetLastError();
            return e != 0 ? e : ERROR_GEN_FAILURE;
        }
    }
    return 0;
}

// Every requested class is tried even after a failure; the last error is returned and each slot
// tried is cleared either way.
std::uint32_t WindowsNotifier::unregister_classes(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((mask & kClasses[i].bit) == 0 || registrations_[i] == nullptr)
            continue;
        if (!api_.UnregisterDeviceNotification(registrations_[i])) {
            const DWORD e = api_.GetLastError();
            result = e != 0 ? e : ERROR_GEN_FAILURE;
        }
        registrations_[i] = nullptr;
    }
    return result;
}

} // namespace platform::windows_backend
