#include "queue_handover.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>

#include <QCoreApplication>

#include <mutex>

// Qt's hook into every signal emission (QtTest's signal dumper uses it). It is declared in Qt's
// private headers, which the distribution does not install.
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject*, int, void**);
    using EndCallback = void (*)(QObject*, int);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);
#endif

namespace queue_handover {

#if defined(__SANITIZE_THREAD__)
namespace detail {
namespace {

// One token for every queue: a hand-over to one thread also orders what the others receive
// later, a little more than Qt promises, never less.
char token;

bool on_event(void**) {
    taken_over();
    return false; // the event is delivered as usual
}

// An emitted signal hands over what its sender wrote before it; the copies of its queued
// arguments are handed over as they are made.
void on_signal(QObject*, int, void**) {
    __tsan_release(&token);
}

void watch_deliveries() {
    static std::once_flag once;
    std::call_once(once, [] {
        QInternal::registerCallback(QInternal::EventNotifyCallback, on_event);
        static QSignalSpyCallbackSet emissions{on_signal, nullptr, nullptr, nullptr};
        qt_register_signal_spy_callbacks(&emissions);
    });
}

} // namespace

void handed_over() {
    watch_deliveries();
    __tsan_release(&token);
}

void taken_over() {
    __tsan_acquire(&token);
}

} // namespace detail
#endif

void start(QThreadPool& pool, std::function<void()> task) {
#if defined(__SANITIZE_THREAD__)
    std::function<void()> received = [task = std::move(task)] {
        detail::taken_over();
        task();
    };
    detail::handed_over();
    pool.start(std::move(received));
#else
    pool.start(std::move(task));
#endif
}

} // namespace queue_handover
