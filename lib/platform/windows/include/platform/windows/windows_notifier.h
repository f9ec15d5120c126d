#pragma once
// Device arrival and removal: a message-only window on a thread of its own receives
// WM_DEVICECHANGE for the interface classes registered with RegisterDeviceNotificationW (disk,
// CD-ROM, volume) and hands each notice to the callback on that thread.

#include "platform/device_notifier.h"
#include "platform/windows/win32_api.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::windows_backend {

class WindowsNotifier final : public DeviceNotifier {
public:
    explicit WindowsNotifier(const Win32Api& api) : api_(api) {}
    ~WindowsNotifier() override;

    void set_callback(Callback callback) override;
    std::uint32_t register_classes(std::uint32_t mask) override;
    std::uint32_t unregister_classes(std::uint32_t mask) override;

    // Decodes one WM_DEVICECHANGE; false when it is not an arrival or removal of a registered
    // class's interface.
    static bool decode(WPARAM event, LPARAM data, DeviceNotice* notice);

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);
    std::uint32_t start_window();
    void run_window();
    void deliver(const DeviceNotice& notice);

    const Win32Api& api_;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    Callback callback_;
    std::thread thread_;
    HWND window_ = nullptr;
    bool window_done_ = false; // the thread has made its window, or failed to
    DWORD window_error_ = 0;
    bool stopping_ = false;
    std::wstring class_name_;
    HDEVNOTIFY registrations_[3] = {};
};

} // namespace platform::windows_backend
