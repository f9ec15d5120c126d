#pragma once
// What one thread hands another through Qt: queued signal arguments, queued calls and pooled
// tasks. In a ThreadSanitizer build the hand-over is annotated here, in one place: the
// distribution's Qt is not built with the sanitizer, so the ordering its event queue gives (a
// futex-based mutex) is invisible to it, and every argument or call that crosses threads would
// be reported as a race between its sender and its receiver. Elsewhere these are plain Qt calls.

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QThreadPool>

#include <functional>
#include <utility>

namespace queue_handover {

#if defined(__SANITIZE_THREAD__)
namespace detail {
// The sender's side: what it wrote so far is ordered before every delivery that follows.
void handed_over();
// The receiver's side; every event Qt delivers does this first as well.
void taken_over();

// The queued copy of an argument is made by the sender, then handed over.
template <class T> void* construct_and_hand_over(void* where, const void* copy) {
    void* made = QtMetaTypePrivate::QMetaTypeFunctionHelper<T>::Construct(where, copy);
    handed_over();
    return made;
}

// A queued call's callable, handed over once Qt has moved it into its queued event.
template <class F> class HandedCall {
public:
    explicit HandedCall(F call) : call_(std::move(call)) {}
    HandedCall(HandedCall&& other) : call_(std::move(other.call_)) { handed_over(); }
    void operator()() { call_(); }

private:
    F call_;
};
} // namespace detail
#endif

// qRegisterMetaType<T>(name), for a type that queued signals carry between threads.
template <class T> void register_type(const char* name) {
#if defined(__SANITIZE_THREAD__)
    detail::handed_over(); // from here on, every emission and delivery is watched
    // Registered first with the annotated copy; qRegisterMetaType then finds the name taken.
    QMetaType::registerNormalizedType(QMetaObject::normalizedType(name),
                                      QtMetaTypePrivate::QMetaTypeFunctionHelper<T>::Destruct,
                                      &detail::construct_and_hand_over<T>, int(sizeof(T)),
                                      QMetaType::TypeFlags(QtPrivate::QMetaTypeTypeFlags<T>::Flags),
                                      QtPrivate::MetaObjectForType<T>::value());
#endif
    qRegisterMetaType<T>(name);
}

// QMetaObject::invokeMethod(receiver, call, Qt::QueuedConnection).
template <class F> bool post(QObject* receiver, F call) {
#if defined(__SANITIZE_THREAD__)
    return QMetaObject::invokeMethod(receiver, detail::HandedCall<F>(std::move(call)),
                                     Qt::QueuedConnection);
#else
    return QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
#endif
}

// pool.start(task).
void start(QThreadPool& pool, std::function<void()> task);

} // namespace queue_handover
