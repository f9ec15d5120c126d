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

class DeviceLock : public QtBridgeSimTest {
protected:
    DeviceLock() {
        bus->add_bridge({});
        record.setUserData(Dlist::UDK_PATH, disk(1));
    }
    // Whether the device still answers over the record's handle.
    static bool answers(dHandle& h) {
        std::uint8_t inquiry[kInquiryLength] = {};
        return InquiryProperty(h, inquiry, 10) == 0;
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
