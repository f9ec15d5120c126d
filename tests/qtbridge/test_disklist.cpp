// Device records and the device list: copies, assignment, equality, typed reads and the device
// lock across threads, on a virtual bridge.

#include "qtbridge_sim.h"

#include "spti.h"

#include <QDeadlineTimer>
#include <QMetaType>
#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <set>
#include <thread>

namespace qtbridge_test {
namespace {

Dlist::DEVICE_INF identity(std::optional<std::uint32_t> uuid, std::optional<std::uint32_t> track) {
    Dlist::DEVICE_INF r;
    if (uuid)
        r.setUserData(Dlist::UDK_IC_UUID, *uuid);
    if (track)
        r.setUserData(Dlist::UDK_TRACK_ID, *track);
    return r;
}

struct EqualityCase {
    const char* what;
    std::optional<std::uint32_t> uuid_a, track_a, uuid_b, track_b;
    bool equal;
};

TEST(DeviceInfEquality, UuidFirstThenTrackId) {
    const std::uint32_t none = Dlist::kNoIcUuid;
    const EqualityCase cases[] = {
        {"neither key: unknown equals nothing", {}, {}, {}, {}, false},
        {"uuid 0 on one side, unknown on the other", 0u, {}, {}, {}, false},
        {"track id on one side, unknown on the other", {}, 5u, {}, {}, false},
        {"no uuid on both, track ids 0", none, 0u, none, 0u, false},
        {"no uuid on both, same track id", none, 5u, none, 5u, true},
        {"no uuid on both, other track ids", none, 5u, none, 6u, false},
        {"same uuid, other track ids", 0x11u, 5u, 0x11u, 6u, true},
        {"other uuids, same track id", 0x11u, 5u, 0x22u, 5u, true},
        {"other uuids, no track ids", 0x11u, {}, 0x22u, {}, false},
        {"uuid only on one side, no track ids", 0x11u, {}, {}, {}, false},
    };
    for (const EqualityCase& c : cases) {
        Dlist::DEVICE_INF a = identity(c.uuid_a, c.track_a);
        Dlist::DEVICE_INF b = identity(c.uuid_b, c.track_b);
        a.setUserData(Dlist::UDK_PATH, std::string("\\\\.\\PHYSICALDRIVE1"));
        b.setUserData(Dlist::UDK_PATH, std::string("\\\\.\\PHYSICALDRIVE2"));
        EXPECT_EQ(a == b, c.equal) << c.what;
        EXPECT_EQ(b == a, c.equal) << c.what;
    }
}

TEST(DeviceInfUserData, TypedReadsAndMerge) {
    testing_support::LogCapture log;
    Dlist::DEVICE_INF r;
    r.setUserData(Dlist::UDK_PATH, std::string("\\\\.\\CDROM0"));
    std::uint32_t number = 77;
    EXPECT_FALSE(r.userData(Dlist::UDK_PATH, number));
    EXPECT_EQ(number, 77u);
    EXPECT_TRUE(log.contains("[CRITICAL]Dlist::DEVICE_INF::userData("));
    EXPECT_TRUE(log.contains(") Bad any_cast"));

    EXPECT_FALSE(r.userData(Dlist::UDK_TRACK_ID, number)); // absent: untouched, not logged
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(log.matching("Bad any_cast").size(), 1u);

    r.setUserData(Dlist::UDK_PATH, 5u); // a replaced value takes its new type
    EXPECT_TRUE(r.userData(Dlist::UDK_PATH, number));
    EXPECT_EQ(number, 5u);

    Dlist::DEVICE_INF other;
    other.setUserData(Dlist::UDK_PATH, std::string("\\\\.\\PHYSICALDRIVE4"));
    other.setUserData(Dlist::UDK_TRACK_ID, 9u);
    r.setUserData(Dlist::UDK_NAME, std::string("kept"));
    r.mergeUserData(other);
    EXPECT_EQ(r.string_data(Dlist::UDK_PATH), "\\\\.\\PHYSICALDRIVE4");
    EXPECT_EQ(r.track_id(), 9u);
    EXPECT_EQ(r.string_data(Dlist::UDK_NAME), "kept");
}

TEST(DeviceList, FindAppendClearAndSelection) {
    Dlist::list l;
    Dlist::DEVICE_INF a = identity({}, 7u);
    a.setUserData(Dlist::UDK_INTERFACE_PATH, std::string("\\\\?\\sim#disk#dev1"));
    Dlist::DEVICE_INF b = identity(0x42u, {});
    l.push_back(a);
    l.push_back(b);
    ASSERT_EQ(l.size(), 2u);
    Dlist::DEVICE_INF* first = &l[0];
    Dlist::DEVICE_INF* second = &l[1];

    EXPECT_EQ(l.find(Dlist::UDK_TRACK_ID, 7u), first);
    EXPECT_EQ(l.find(Dlist::UDK_TRACK_ID, 0u), second); // lacks the key: reads 0
    EXPECT_EQ(l.find(Dlist::UDK_IC_UUID, 0x43u), nullptr);
    EXPECT_EQ(l.find(Dlist::UDK_INTERFACE_PATH, std::string("\\\\?\\sim#disk#dev1")), first);
    EXPECT_EQ(l.find(Dlist::UDK_INTERFACE_PATH, std::string("\\\\?\\SIM#disk#dev1")), nullptr);
    EXPECT_EQ(l.find(Dlist::UDK_INTERFACE_PATH, std::string()), second);

    l.push_back(identity({}, 8u)); // appending keeps earlier records where they are
    EXPECT_EQ(l.find(Dlist::UDK_TRACK_ID, 7u), first);
    const Dlist::DLIST_SEL all = Dlist::select_all(l);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], first);
    EXPECT_EQ(all[2]->track_id(), 8u);

    l.clear();
    EXPECT_EQ(l.size(), 0u);
    EXPECT_EQ(l.find(Dlist::UDK_TRACK_ID, 7u), nullptr);
}

TEST(DeviceList, MetaTypesAreRegisteredUnderTheirNames) {
    Dlist::register_meta_types();
    EXPECT_NE(QMetaType::type("Dlist::DEVICE_INF"), 0);
    EXPECT_NE(QMetaType::type("Dlist::DLIST_SEL"), 0);
    EXPECT_NE(QMetaType::type("Dlist::list*"), 0);
}

// Whether the device still answers over the record's handle.
bool answers(dHandle& h) {
    std::uint8_t inquiry[kInquiryLength] = {};
    return InquiryProperty(h, inquiry, 10) == 0;
}

class DeviceLock : public QtBridgeSimTest {
protected:
    DeviceLock() {
        bus->add_bridge({});
        record.setUserData(Dlist::UDK_PATH, disk(1));
    }
    // Runs `f` on a thread of its own and waits for it.
    template <typename F> static void on_other_thread(F f) { std::thread(f).join(); }

    Dlist::DEVICE_INF record;
};

TEST_F(DeviceLock, CopyOfAnOpenRecordSharesTheHandleButNeverClosesIt) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    EXPECT_EQ(record.owner_thread(), Dlist::current_thread_number());
    {
        Dlist::DEVICE_INF copy(record);
        EXPECT_EQ(copy.os_handle(), record.os_handle());
        EXPECT_EQ(copy.owner_thread(), 0u);
        EXPECT_TRUE(answers(copy));
        EXPECT_EQ(copy.close_fd(), 0); // not its owner: nothing happens
        EXPECT_FALSE(copy.is_invalid());
        copy.setUserData(Dlist::UDK_NAME, std::string("copy only"));
    }
    EXPECT_FALSE(record.hasUserData(Dlist::UDK_NAME)); // the store was copied deeply
    EXPECT_TRUE(answers(record));                      // destroying the copy closed nothing
    EXPECT_EQ(record.close_fd(), 0);
    EXPECT_TRUE(record.is_invalid());
}

TEST_F(DeviceLock, AssignmentTakesStoreAndHandleButKeepsLockAndOwner) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    const platform::os_handle opened_handle = record.os_handle();
    record.setUserData(Dlist::UDK_NAME, std::string("gone after assignment"));

    Dlist::DEVICE_INF source; // never opened
    source.setUserData(Dlist::UDK_PATH, disk(1));
    source.setUserData(Dlist::UDK_TRACK_ID, 3u);
    record = source;
    EXPECT_FALSE(record.hasUserData(Dlist::UDK_NAME));
    EXPECT_EQ(record.track_id(), 3u);
    EXPECT_TRUE(record.is_invalid()); // the source's handle state
    EXPECT_EQ(record.owner_thread(), Dlist::current_thread_number());
    EXPECT_EQ(source.owner_thread(), 0u);

    // Its own lock is still held by this thread: close_fd releases it, and another thread can
    // open the record.
    EXPECT_EQ(record.close_fd(), 0);
    bool opened_elsewhere = false;
    on_other_thread([&] {
        opened_elsewhere = !record.open_fd().is_invalid();
        record.close_fd();
    });
    EXPECT_TRUE(opened_elsewhere);
    platform::device_io().close(opened_handle); // assignment dropped it without closing
}

TEST_F(DeviceLock, SecondThreadSharesTheOpenHandleAndCannotCloseIt) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    const platform::os_handle handle = record.os_handle();

    // The lock is held here for the whole test: the other thread must not wait for it.
    auto other = std::async(std::launch::async, [&] {
        Dlist::DEVICE_INF& same = record.open_fd();
        const bool shared = same.os_handle() == handle && answers(same);
        const std::int32_t closed = same.close_fd();
        return std::make_pair(shared, closed);
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(9)), std::future_status::ready)
        << "open_fd waited for a lock although the record was open";
    const auto [shared, closed] = other.get();
    EXPECT_TRUE(shared);
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(record.is_invalid()); // still open for its owner
    EXPECT_TRUE(answers(record));
    EXPECT_EQ(record.close_fd(), 0);
    EXPECT_TRUE(record.is_invalid());
}

// A thread working over the owner's handle: it has opened the record, and goes on with its
// commands once `go` is set; returns whether they were answered and what its close_fd gave.
class Sharer {
public:
    explicit Sharer(Dlist::DEVICE_INF& record) {
        done_ = std::async(std::launch::async, [this, &record] {
            Dlist::DEVICE_INF& same = record.open_fd();
            opened_.set_value();
            go_.get_future().wait();
            const bool answered = !same.is_invalid() && answers(same);
            return std::make_pair(answered, same.close_fd());
        });
        opened_future_.wait();
    }
    std::pair<bool, std::int32_t> finish() {
        go_.set_value();
        return done_.get();
    }

private:
    std::promise<void> opened_;
    std::future<void> opened_future_ = opened_.get_future();
    std::promise<void> go_;
    std::future<std::pair<bool, std::int32_t>> done_;
};

TEST_F(DeviceLock, OwnerCloseLeavesTheHandleToAThreadStillWorkingOverIt) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    Sharer sharer(record);
    EXPECT_EQ(record.close_fd(), 0);
    EXPECT_FALSE(record.is_invalid()); // not closed under the other thread's commands
    const auto [answered, closed] = sharer.finish();
    EXPECT_TRUE(answered);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(record.is_invalid()); // the last one out closed it
    // ... and released the lock: the record opens again, on any thread.
    bool opened = false;
    on_other_thread([&] {
        opened = !record.open_fd().is_invalid();
        record.close_fd();
    });
    EXPECT_TRUE(opened);
    EXPECT_TRUE(record.is_invalid());
}

TEST_F(DeviceLock, OwnerBackBeforeTheOtherThreadLetsGoKeepsTheRecordOpen) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    const platform::os_handle handle = record.os_handle();
    Sharer sharer(record);
    EXPECT_EQ(record.close_fd(), 0);
    ASSERT_FALSE(record.open_fd().is_invalid()); // at once, without waiting for the lock
    EXPECT_EQ(record.os_handle(), handle);
    const auto [answered, closed] = sharer.finish();
    EXPECT_TRUE(answered);
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(record.is_invalid()); // the owner has it again: the other thread left it open
    EXPECT_TRUE(answers(record));
    EXPECT_EQ(record.close_fd(), 0);
    EXPECT_TRUE(record.is_invalid());
}

TEST_F(DeviceLock, LastThreadOutOfAHandleAlreadyGoneStillFreesTheLock) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    Sharer sharer(record);
    EXPECT_EQ(record.close_fd(), 0);
    record.close_device(); // the device restarted under the other thread
    const auto [answered, closed] = sharer.finish();
    EXPECT_FALSE(answered);
    EXPECT_EQ(closed, 0);
    bool opened = false;
    on_other_thread([&] {
        opened = !record.open_fd().is_invalid(); // at once: nobody holds the lock any more
        record.close_fd();
    });
    EXPECT_TRUE(opened);
}

TEST_F(DeviceLock, OpenWaitsWhileTheOwnerHoldsTheLockWithTheHandleClosed) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    // What a restart does to its opener: the handle is gone, the lock still held.
    record.close_device();
    ASSERT_TRUE(record.is_invalid());

    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
        started.set_value();
        const bool opened = !record.open_fd().is_invalid();
        const bool owner = record.owner_thread() == Dlist::current_thread_number();
        record.close_fd();
        return opened && owner;
    });
    started.get_future().wait();
    EXPECT_NE(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    EXPECT_EQ(record.close_fd(), 0); // "fd is invalid prior to close": releases the lock
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(9)), std::future_status::ready);
    EXPECT_TRUE(waiter.get()); // it got the lock once released, and opened the device itself
}

TEST_F(DeviceLock, SecondCloseOnTheOwnerThreadIsHarmless) {
    ASSERT_FALSE(record.open_fd().is_invalid());
    EXPECT_EQ(record.close_fd(), 0);
    EXPECT_EQ(record.close_fd(), 0);
    // The lock was released once only: another thread can still take it.
    bool opened = false;
    on_other_thread([&] {
        opened = !record.open_fd().is_invalid();
        record.close_fd();
    });
    EXPECT_TRUE(opened);
}

TEST_F(DeviceLock, FailedOpenLeavesTheRecordClosedAndTheLockFree) {
    Dlist::DEVICE_INF nowhere;
    nowhere.setUserData(Dlist::UDK_PATH, disk(9));
    EXPECT_TRUE(nowhere.open_fd().is_invalid());
    EXPECT_EQ(nowhere.owner_thread(), 0u);
    nowhere.setUserData(Dlist::UDK_PATH, disk(1));
    bool opened = false;
    on_other_thread([&] {
        opened = !nowhere.open_fd().is_invalid();
        nowhere.close_fd();
    });
    EXPECT_TRUE(opened);
}

// A removal notice copies the list's record while its job thread opens it, learns the adapter's
// properties and closes it for a restart. Under the thread sanitizer this shows that the copies
// never touch the handle unordered; everywhere, that each copy holds one whole state of it.
TEST_F(DeviceLock, CopiesTakenWhileTheOwnerOpensAndClosesSeeAWholeHandle) {
    constexpr int kRounds = 200;
    std::atomic<int> copies{0};
    std::atomic<bool> done{false};
    bool opened = true;
    std::thread owner([&] {
        // Goes on until the copies have been taken meanwhile, however the threads are scheduled.
        for (int i = 0; i < kRounds || copies < kRounds; ++i) {
            if (record.open_fd().is_invalid()) {
                opened = false;
                break;
            }
            record.set_adapter_properties(512, 0, 0x10000);
            record.close_fd();
        }
        done = true;
    });
    std::set<std::pair<std::uint32_t, std::uint32_t>> properties;
    while (!done) {
        const Dlist::DEVICE_INF copy(record);
        Dlist::DEVICE_INF assigned;
        assigned = record;
        for (const Dlist::DEVICE_INF* r : {&copy, static_cast<const Dlist::DEVICE_INF*>(&assigned)})
            properties.insert({r->alignment(), r->max_transfer_bytes()});
        ++copies;
    }
    owner.join();
    EXPECT_TRUE(opened);
    EXPECT_GE(copies, kRounds);
    // Both properties are set together: never one without the other.
    for (const auto& p : properties)
        EXPECT_TRUE(p == std::make_pair(0u, 0u) || p == std::make_pair(512u, 0x10000u))
            << p.first << " " << p.second;
    EXPECT_TRUE(record.is_invalid());
    EXPECT_EQ(record.alignment(), 512u);
}

class RecordSender : public QObject {
    Q_OBJECT
signals:
    void send(Dlist::DEVICE_INF dev);
};

TEST_F(DeviceLock, QueuedCopyCarriesTheHandleValueAndClosesNothing) {
    Dlist::register_meta_types();
    ASSERT_FALSE(record.open_fd().is_invalid());
    RecordSender sender;
    QThread receiver_thread;
    QObject receiver;
    receiver.moveToThread(&receiver_thread);
    std::atomic<platform::os_handle> received{platform::kInvalidHandle};
    std::atomic<bool> answered{false};
    QObject::connect(&sender, &RecordSender::send, &receiver, [&](Dlist::DEVICE_INF dev) {
        answered = answers(dev);
        received = dev.os_handle();
    });
    receiver_thread.start();
    emit sender.send(record);
    QDeadlineTimer deadline(10000);
    while (received == platform::kInvalidHandle && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    receiver_thread.quit();
    receiver_thread.wait();
    EXPECT_EQ(received, record.os_handle());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(answers(record)); // the copy has been destroyed on the other thread
    EXPECT_EQ(record.close_fd(), 0);
}

} // namespace
} // namespace qtbridge_test

#include "test_disklist.moc"
