// The enumeration controller on a virtual bus: searches, hot-plug notices, matching against the
// list, auto search and registration.

#include "qtbridge_sim.h"

#include <tuple>

#include "enum_device.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QThread>

#include <atomic>

namespace qtbridge_test {
namespace {

// Takes argument 0 of the i-th captured emission as a record; this needs Dlist::DEVICE_INF
// registered as a meta type.
Dlist::DEVICE_INF record_arg(const QSignalSpy& spy, int i) {
    return spy.at(i).at(0).value<Dlist::DEVICE_INF>();
}

// A record or notice of a device whose identity was read, at `path`.
Dlist::DEVICE_INF identified(std::uint32_t ic_uuid, std::uint32_t track_id,
                             const std::string& path) {
    Dlist::DEVICE_INF d;
    d.setUserData(Dlist::UDK_IC_UUID, ic_uuid);
    d.setUserData(Dlist::UDK_TRACK_ID, track_id);
    d.setUserData(Dlist::UDK_PATH, path);
    return d;
}

class Enumeration : public QtBridgeSimTest {
protected:
    // A bridge running firmware on a root port, with a mounted volume.
    std::shared_ptr<sim::Bridge> add_bridge_with_volume() {
        sim::BridgeConfig cfg;
        cfg.flash_image = booting_flash();
        cfg.disk.partition_style = "GPT";
        cfg.disk.volume = sim::Volume{"exFAT", "KVL", false};
        return bus->add_bridge(cfg);
    }

    // Makes the controller (as the main window does, or without a model) after the devices
    // already on the bus have been announced to nobody.
    ENUM_DEVICE& make_controller(QStandardItemModel* model = nullptr) {
        // Waits until the bus has finished announcing the devices already on it, so the new
        // controller sees only what happens after it exists.
        bus->wait_idle();
        controller = std::make_unique<ENUM_DEVICE>(nullptr, true, true, model);
        return *controller;
    }

    // One search, waited for.
    Dlist::list* search() {
        // The spy is attached before the search is triggered, so an emission during the call
        // itself is not missed.
        QSignalSpy ready(controller.get(), &ENUM_DEVICE::diskList_isReady);
        controller->on_searchDevice_triggered();
        EXPECT_TRUE(ready.wait(30000));
        // A timeout gives nullptr; otherwise the list pointer carried by the first emission.
        return ready.isEmpty() ? nullptr : ready.at(0).at(0).value<Dlist::list*>();
    }

    // Owned here so a test can destroy the controller early with reset().
    std::unique_ptr<ENUM_DEVICE> controller;
};

TEST_F(Enumeration, SearchFillsListAndModelBeforeAnnouncingTheList) {
    QStandardItemModel model;
    add_running_bridge();
    bus->add_bridge({});
    ENUM_DEVICE& e = make_controller(&model);
    // By default only disks and CD-ROMs are watched; the volume test below shows the classes as
    // bits 1, 2 and 4.
    EXPECT_EQ(e.notify_mask(), kNotifyTypeDisk | kNotifyTypeCdRom);

    QSignalSpy prepare(&e, &ENUM_DEVICE::send_search_prepare);
    int rows_when_ready = -1;
    bool indexes_when_ready = false;
    // A direct connection runs inside the emission, so it records the model and indexes as they
    // are at the moment the list is announced.
    QObject::connect(&e, &ENUM_DEVICE::diskList_isReady, [&](Dlist::list* l) {
        rows_when_ready = model.rowCount();
        indexes_when_ready = l->size() == 2;
        for (Dlist::DEVICE_INF& r : *l) {
            QModelIndex index;
            r.userData(Dlist::UDK_USB_TREE_INDEX, index);
            indexes_when_ready = indexes_when_ready && index.isValid() && index.model() == &model;
        }
    });
    Dlist::list* found = search();
    EXPECT_EQ(prepare.count(), 1);
    ASSERT_EQ(found, e.device_list());
    ASSERT_EQ(found->size(), 2u);
    // At that moment the model holds a single top-level row, the host controller.
    EXPECT_EQ(rows_when_ready, 1); // the host controller
    EXPECT_TRUE(indexes_when_ready);

    // A second search starts from an empty list.
    model.clear();
    // After the model is cleared, a second search again lists both bridges, named by port and
    // zero-based index: port 2 is #1.
    found = search();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[1].string_data(Dlist::UDK_NAME), "[Port2] : Oskavel KVL4410B-CG #1");
}

TEST_F(Enumeration, HotPlugGivesOneArrivalPerInterfaceAndOneSearch) {
    ENUM_DEVICE& e = make_controller();
    // Auto search is switched on here and switched off again by the prepare handler below, so the
    // state checked afterwards shows whether the search really started.
    e.on_autoSearch_setEnabled(true);
    // What the main window does when a search starts.
    QObject::connect(&e, &ENUM_DEVICE::send_search_prepare, &e,
                     [&] { e.on_autoSearch_setEnabled(false); });
    QSignalSpy arrivals(&e, &ENUM_DEVICE::send_Device_Arrival);
    QSignalSpy prepare(&e, &ENUM_DEVICE::send_search_prepare);
    QSignalSpy ready(&e, &ENUM_DEVICE::diskList_isReady);
    std::atomic<bool> on_own_thread{true};
    // Arrivals must be delivered on the controller's own thread, even though the bus raises them
    // elsewhere.
    QObject::connect(&e, &ENUM_DEVICE::send_Device_Arrival, [&](const Dlist::DEVICE_INF&) {
        on_own_thread = on_own_thread && QThread::currentThread() == e.thread();
    });

    // With cdrom_page the bridge shows a CD-ROM as well as its disk: two interfaces, so two
    // arrivals, but only one search.
    auto bridge = add_running_bridge(cdrom_page());
    ASSERT_TRUE(wait_until([&] { return arrivals.count() == 2 && ready.count() == 1; }));
    EXPECT_TRUE(on_own_thread);
    EXPECT_EQ(prepare.count(), 1);
    EXPECT_FALSE(e.auto_search());

    const Dlist::DEVICE_INF as_disk = record_arg(arrivals, 0);
    const Dlist::DEVICE_INF as_cdrom = record_arg(arrivals, 1);
    // Notice type 1 marks a disk interface and 2 a CD-ROM interface, the same bit values as the
    // notify mask.
    EXPECT_EQ(as_disk.unsigned_data(Dlist::UDK_NOTIFY_TYPE), 1u);
    EXPECT_EQ(as_disk.string_data(Dlist::UDK_PATH), disk(1));
    EXPECT_EQ(as_cdrom.unsigned_data(Dlist::UDK_NOTIFY_TYPE), 2u);
    EXPECT_EQ(as_cdrom.string_data(Dlist::UDK_PATH), cdrom(0));
    EXPECT_EQ(as_cdrom.string_data(Dlist::UDK_INTERFACE_PATH),
              "\\\\?\\sim#cdrom#dev1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
    // Starts at -7 so the check sees that the drive number 0 was actually written.
    std::int32_t number = -7;
    ASSERT_TRUE(as_cdrom.userData(Dlist::UDK_DRIVE_NUMBER, number));
    EXPECT_EQ(number, 0);
    // The hot-plug check identifies the chip as the walk does, before it writes anything.
    EXPECT_TRUE(as_disk.hasUserData(Dlist::UDK_IC));
    EXPECT_EQ(as_disk.ic_uuid(), bridge->ic_uuid());
    // The disk and CD-ROM notices carry the same chip identity, so they compare equal, and the
    // list holds one record for the one bridge.
    EXPECT_TRUE(as_disk == as_cdrom);
    EXPECT_EQ(e.device_list()->size(), 1u);
}

TEST_F(Enumeration, RemovalIsMatchedByInterfacePathOnly) {
    auto bridge = bus->add_bridge({});
    // A plain USB disk on port 5 of the root hub, which the search does not list, so its removal
    // has no record to match.
    auto other = bus->add_usb_disk(bus->root_hub(), 5, {});
    ENUM_DEVICE& e = make_controller();
    ASSERT_NE(search(), nullptr);
    ASSERT_EQ(e.device_list()->size(), 1u);
    QSignalSpy removals(&e, &ENUM_DEVICE::send_Device_Removal);

    bus->unplug(*bridge);
    ASSERT_TRUE(removals.wait(30000));
    const Dlist::DEVICE_INF gone = record_arg(removals, 0);
    EXPECT_EQ(gone.string_data(Dlist::UDK_NAME), "[Port1] : Oskavel KVL4410B-CG #0");
    EXPECT_EQ(gone.string_data(Dlist::UDK_PATH), disk(1));
    // The removal notice is the list's record, carrying the name, path and uuid found by the
    // search.
    EXPECT_EQ(gone.ic_uuid(), bridge->ic_uuid());

    bus->unplug(*other); // not in the list: an empty record
    ASSERT_TRUE(wait_until([&] { return removals.count() == 2; }));
    const Dlist::DEVICE_INF unknown = record_arg(removals, 1);
    EXPECT_FALSE(unknown.hasUserData(Dlist::UDK_INTERFACE_PATH));
    EXPECT_FALSE(unknown.hasUserData(Dlist::UDK_PATH));
    EXPECT_EQ(e.device_list()->size(), 1u); // auto search is off
}

TEST_F(Enumeration, ArrivalIsMergedIntoTheListRecord) {
    QStandardItemModel model;
    auto bridge = bus->add_bridge({});
    ENUM_DEVICE& e = make_controller(&model);
    ASSERT_NE(search(), nullptr);
    QModelIndex index_before;
    ASSERT_TRUE((*e.device_list())[0].userData(Dlist::UDK_USB_TREE_INDEX, index_before));

    QSignalSpy arrivals(&e, &ENUM_DEVICE::send_Device_Arrival);
    // Unplugging and plugging the same bridge back in gives an arrival that matches the existing
    // record.
    bus->unplug(*bridge);
    bus->plug(*bridge);
    ASSERT_TRUE(arrivals.wait(30000));
    const Dlist::DEVICE_INF& listed = (*e.device_list())[0];
    EXPECT_EQ(listed.unsigned_data(Dlist::UDK_NOTIFY_TYPE), 1u); // from the notice
    // The notice's name has replaced the search's "[Port1] ..." name, while keys that the notice
    // lacks, such as the tree index, stay as they were.
    EXPECT_EQ(listed.string_data(Dlist::UDK_NAME), "Oskavel KVL4410B-CG");
    QModelIndex index_after;
    ASSERT_TRUE(listed.userData(Dlist::UDK_USB_TREE_INDEX, index_after)); // kept
    EXPECT_EQ(index_after, index_before);
}

struct MatchCase {
    const char* what;
    std::optional<std::uint32_t> uuid, track; // of the notice
    int merged_into;                          // list position, or -1
};

TEST_F(Enumeration, ArrivalMatchesByUuidThenTrackId) {
    ENUM_DEVICE& e = make_controller();
    // Each case runs against three records: uuid 0x21 with track 0x11, uuid 0x22 with track 0x12,
    // and one with neither key.
    const MatchCase cases[] = {
        {"uuid of the second record", 0x22u, 0x12u, 1},
        {"uuid of the second record without a track id", 0x22u, {}, 1},
        {"uuid of the second, track id of the first: another chip", 0x22u, 0x11u, -1},
        {"no uuid: the track id decides", Dlist::kNoIcUuid, 0x11u, 0},
        {"neither key: an unknown identity follows nothing", {}, {}, -1},
        {"uuid read as 0: not the record whose uuid is unknown", 0u, {}, -1},
        {"uuid 0xFFFFFFFF and track id 0: nothing", Dlist::kNoIcUuid, 0u, -1},
        {"unknown uuid and track id", 0x99u, 0x98u, -1},
    };
    for (const MatchCase& c : cases) {
        Dlist::list& l = *e.device_list();
        // The list is rebuilt for each case because a merge leaves its mark on a record.
        l.clear();
        for (auto [uuid, track] : {std::pair<std::uint32_t, std::uint32_t>{0x21, 0x11},
                                   std::pair<std::uint32_t, std::uint32_t>{0x22, 0x12}}) {
            Dlist::DEVICE_INF r;
            r.setUserData(Dlist::UDK_IC_UUID, uuid);
            r.setUserData(Dlist::UDK_TRACK_ID, track);
            l.push_back(r);
        }
        l.push_back(Dlist::DEVICE_INF()); // a device whose identity could not be read
        Dlist::DEVICE_INF notice;
        if (c.uuid)
            notice.setUserData(Dlist::UDK_IC_UUID, *c.uuid);
        if (c.track)
            notice.setUserData(Dlist::UDK_TRACK_ID, *c.track);
        // Type 4 serves as the marker: only a record the notice was merged into gains
        // UDK_NOTIFY_TYPE, since none of the freshly built ones has it.
        notice.setUserData(Dlist::UDK_NOTIFY_TYPE, 4u);
        // A direct connection calls the slot synchronously on this thread, so the list can be
        // checked straight after; Q_ARG needs the record's meta type.
        ASSERT_TRUE(QMetaObject::invokeMethod(&e, "receive_Device_Arrival", Qt::DirectConnection,
                                              Q_ARG(Dlist::DEVICE_INF, notice)));
        // Exactly the expected record, and no other, must carry the marker.
        for (std::size_t i = 0; i < l.size(); ++i)
            EXPECT_EQ(l[i].hasUserData(Dlist::UDK_NOTIFY_TYPE),
                      static_cast<int>(i) == c.merged_into)
                << c.what << ", record " << i;
    }
}

TEST_F(Enumeration, ACdromArrivalKeepsTheRecordOnItsDisk) {
    // After a restart a bridge that shows a CD-ROM announces it as well; the disk-side steps
    // must still find the disk.
    ENUM_DEVICE& e = make_controller();
    Dlist::list& l = *e.device_list();
    l.clear();
    // The listed disk is drive 3 at disk(3) with its own interface path; the CD-ROM notice goes
    // first, then the disk's.
    Dlist::DEVICE_INF listed = identified(0x21u, 0x11u, disk(3));
    listed.setUserData<std::int32_t>(Dlist::UDK_DRIVE_NUMBER, 3);
    listed.setUserData(Dlist::UDK_INTERFACE_PATH, std::string("disk-interface"));
    l.push_back(listed);
    for (const auto& [path, iface, type] :
         {std::tuple{cdrom(0), std::string("cdrom-interface"), 2u},
          std::tuple{disk(4), std::string("new-disk-interface"), 1u}}) {
        Dlist::DEVICE_INF notice;
        notice.setUserData(Dlist::UDK_IC_UUID, 0x21u);
        notice.setUserData(Dlist::UDK_TRACK_ID, 0x11u);
        notice.setUserData(Dlist::UDK_PATH, path);
        notice.setUserData(Dlist::UDK_INTERFACE_PATH, iface);
        notice.setUserData(Dlist::UDK_NOTIFY_TYPE, type);
        notice.setUserData(Dlist::UDK_NAME, std::string("after ") + iface);
        ASSERT_TRUE(QMetaObject::invokeMethod(&e, "receive_Device_Arrival", Qt::DirectConnection,
                                              Q_ARG(Dlist::DEVICE_INF, notice)));
        EXPECT_EQ(l[0].string_data(Dlist::UDK_NAME), "after " + iface); // the rest is taken
    }
    // The CD-ROM left the disk alone; the disk's own arrival moved it.
    EXPECT_EQ(l[0].string_data(Dlist::UDK_PATH), disk(4));
    EXPECT_EQ(l[0].string_data(Dlist::UDK_INTERFACE_PATH), "new-disk-interface");
}

TEST_F(Enumeration, TwoDevicesWithOneIcUuidAreBothRefusedAndFollowNothing) {
    ENUM_DEVICE& e = make_controller();
    Dlist::list& l = *e.device_list();
    l.clear();
    // Three disks, disk(1) to disk(3): the first two share uuid 0x21, the third has 0x99.
    for (std::uint32_t track : {0x11u, 0x12u, 0x13u}) {
        Dlist::DEVICE_INF r;
        r.setUserData(Dlist::UDK_IC_UUID, track == 0x13u ? 0x99u : 0x21u);
        r.setUserData(Dlist::UDK_TRACK_ID, track);
        r.setUserData(Dlist::UDK_PATH, disk(static_cast<int>(track - 0x10)));
        l.push_back(r);
    }
    // Only records whose uuid is shared get a reason, and that reason names the uuid as
    // 0x00000021.
    l.mark_identity_conflicts();
    EXPECT_NE(l[0].string_data(Dlist::UDK_IDENTITY_CONFLICT).find("0x00000021"), std::string::npos);
    EXPECT_NE(l[1].string_data(Dlist::UDK_IDENTITY_CONFLICT), "");
    EXPECT_FALSE(l[2].hasUserData(Dlist::UDK_IDENTITY_CONFLICT));

    // This notice matches the first record by both uuid and track id, yet a record in conflict is
    // refused, so the path disk(9) lands on no record.
    Dlist::DEVICE_INF notice;
    notice.setUserData(Dlist::UDK_IC_UUID, 0x21u);
    notice.setUserData(Dlist::UDK_TRACK_ID, 0x11u);
    notice.setUserData(Dlist::UDK_PATH, disk(9));
    ASSERT_TRUE(QMetaObject::invokeMethod(&e, "receive_Device_Arrival", Qt::DirectConnection,
                                          Q_ARG(Dlist::DEVICE_INF, notice)));
    for (std::size_t i = 0; i < l.size(); ++i)
        EXPECT_NE(l[i].string_data(Dlist::UDK_PATH), disk(9)) << i;
}

// Devices that show nothing to tell them apart are refused, each with the reason.
TEST_F(Enumeration, DevicesWithoutAnIcUuidAndWithOneTrackIdAreRefused) {
    const struct {
        std::uint32_t uuid;
        std::uint32_t track;
        const char* conflict; // nullptr: none
    } records[] = {
        {Dlist::kNoIcUuid, 0x11u, "No IC uuid, and track id 0x00000011 is shared"},
        {Dlist::kNoIcUuid, 0x11u, "No IC uuid, and track id 0x00000011 is shared"},
        {0x21u, 0x11u, nullptr},            // its IC uuid tells it apart
        {Dlist::kNoIcUuid, 0x12u, nullptr}, // its track id does
    };
    // A list on its own, with no controller: marking conflicts needs only the records.
    Dlist::list l;
    for (const auto& r : records) {
        Dlist::DEVICE_INF d;
        d.setUserData(Dlist::UDK_IC_UUID, r.uuid);
        d.setUserData(Dlist::UDK_TRACK_ID, r.track);
        l.push_back(d);
    }
    l.mark_identity_conflicts();
    for (std::size_t i = 0; i < l.size(); ++i) {
        const std::string conflict = l[i].string_data(Dlist::UDK_IDENTITY_CONFLICT);
        // A record with no expected conflict must have no reason at all, so string_data gives an
        // empty string.
        if (records[i].conflict == nullptr)
            EXPECT_EQ(conflict, "") << i;
        else
            EXPECT_NE(conflict.find(records[i].conflict), std::string::npos)
                << i << ": " << conflict;
    }
}

// Another chip that carries a listed chip's IC uuid (its track id tells) does not take over the
// record: the record is refused with the reason and keeps its disk.
TEST_F(Enumeration, AnArrivalCarryingAListedIcUuidWithAnotherTrackIdTakesNothingOver) {
    ENUM_DEVICE& e = make_controller();
    Dlist::list& l = *e.device_list();
    l.clear();
    l.push_back(identified(0x21u, 0x11u, disk(3)));

    // Same uuid as the listed record, but track id 0x77 instead of 0x11.
    Dlist::DEVICE_INF stranger = identified(0x21u, 0x77u, disk(8));
    stranger.setUserData(Dlist::UDK_NOTIFY_TYPE, 1u);
    ASSERT_TRUE(QMetaObject::invokeMethod(&e, "receive_Device_Arrival", Qt::DirectConnection,
                                          Q_ARG(Dlist::DEVICE_INF, stranger)));
    // The record keeps disk(3) rather than the stranger's disk(8).
    EXPECT_EQ(l[0].string_data(Dlist::UDK_PATH), disk(3));
    // The reason gives the uuid and both track ids as eight hex digits.
    EXPECT_EQ(l[0].string_data(Dlist::UDK_IDENTITY_CONFLICT),
              "Another device with IC uuid 0x00000021 arrived (track id 0x00000077, not "
              "0x00000011).");
}

TEST_F(Enumeration, VolumeArrivalCarriesTheDiskPath) {
    ENUM_DEVICE& e = make_controller();
    // Adding the volume class gives a mask of 7; removing it again below leaves 3.
    e.start_device_notify(kNotifyTypeVolume);
    EXPECT_EQ(e.notify_mask(), 7u);
    QSignalSpy arrivals(&e, &ENUM_DEVICE::send_Device_Arrival);
    add_bridge_with_volume();
    // The disk arrives first, then its volume, so the volume notice is at index 1.
    ASSERT_TRUE(wait_until([&] { return arrivals.count() == 2; }));
    const Dlist::DEVICE_INF volume = record_arg(arrivals, 1);
    EXPECT_EQ(volume.unsigned_data(Dlist::UDK_NOTIFY_TYPE), 4u);
    // The volume notice carries the path of the disk it sits on.
    EXPECT_EQ(volume.string_data(Dlist::UDK_PATH), disk(1));

    e.stop_device_notify(kNotifyTypeVolume);
    EXPECT_EQ(e.notify_mask(), 3u);
}

TEST_F(Enumeration, DestroyingTheControllerUnregistersItsClasses) {
    // Volume notices are switched on and the controller is destroyed at once, so its destructor
    // has to unregister all three classes.
    make_controller().start_device_notify(kNotifyTypeVolume);
    controller.reset();
    std::atomic<int> notices{0};
    // A callback set directly on the notifier counts whatever notices still reach it.
    platform::notifier().set_callback([&](const platform::DeviceNotice&) { ++notices; });
    add_bridge_with_volume();
    // Waits until the bus has delivered every notice from the new bridge before the count is read.
    bus->wait_idle();
    // Cleared before notices goes out of scope, so no later notice calls a lambda that refers to a
    // dead local.
    platform::notifier().set_callback({});
    EXPECT_EQ(notices, 0);
}

} // namespace
} // namespace qtbridge_test
