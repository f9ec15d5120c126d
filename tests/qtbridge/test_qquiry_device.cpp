// The information query on virtual bridges: what each query fills, where a failure stops it,
// the volume facts, and the one signal per run.

#include "qtbridge_sim.h"

#include "failing_device_io.h"
#include "held_device_io.h"
#include "pgparam_table.h"
#include "qquiry_device.h"

#include <QCoreApplication>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <set>
#include <thread>

namespace qtbridge_test {
namespace {

using testing_support::HeldDeviceIo;
using testing_support::hold_device_io;
using testing_support::register_read;

// A page holding only VID, PID and SERIAL.
std::vector<std::uint8_t> three_item_page() {
    std::vector<std::uint8_t> page = {0x03, 0x2f, 0x5d, 0x04, 0x01, 0x44, 0x07, 0x08,
                                      0x03, 'S',  0x00, 'N',  0x00, '1',  0x00};
    // Pads to CONF_PG_SIZE so the bridge stores and returns a whole configuration page.
    page.resize(CONF_PG_SIZE, 0x00);
    return page;
}

std::string narrow(const std::wstring& text) {
    // Converts a wide string through QString, so volume facts can be compared with narrow
    // literals.
    return QString::fromStdWString(text).toStdString();
}

class QueryWorker : public QtBridgeSimTest {
protected:
    QueryWorker() {
        // Every request of the reinstalled services goes through FailingDeviceIo. The test keeps a
        // pointer to it so that each test can make chosen commands fail.
        virtual_bus.reinstall([this](platform::Services& services) {
            failing = std::make_shared<testing_support::FailingDeviceIo>(services.device_io);
            services.device_io = failing;
        });
    }

    std::shared_ptr<sim::Bridge> add_bridge_with_volume(const std::string& dir) {
        sim::BridgeConfig cfg;
        // The flash boots with the three-item page, and the disk is given a partition style and a
        // volume, so the query can fill every field.
        cfg.flash_image = booting_flash(three_item_page());
        cfg.disk.partition_style = "GPT";
        cfg.disk.volume = sim::Volume{"exFAT", "KVL", false};
        auto bridge = bus->add_bridge(cfg);
        // The volume is bound to this directory, which the query reports as the drive letter.
        bridge->set_volume_dir(dir);
        return bridge;
    }

    std::shared_ptr<testing_support::FailingDeviceIo> failing;
};

TEST_F(QueryWorker, RunningBridgeWithVolumeFillsEveryField) {
    QTemporaryDir dir;
    add_bridge_with_volume(dir.path().toStdString());
    Dlist::DEVICE_INF r = record_of(disk(1));
    // Quiry_Device opens the record itself and closes it again before returning.
    const FLASH_INF inf = qQuiry_device::Quiry_Device(r);
    EXPECT_TRUE(r.is_invalid()); // closed again
    EXPECT_EQ(inf.device_name, "Oskavel KVL4410B-CG");
    EXPECT_EQ(inf.fw_version, "1.2.3");
    EXPECT_EQ(inf.fw_build_date, "2024.01.31");
    EXPECT_EQ(inf.ic_model, "KVL4410B-CG");
    EXPECT_EQ(inf.ic_package_type, "PCIE/SATA");
    EXPECT_EQ(inf.usb_link_speed, "SUPER");
    EXPECT_EQ(inf.force_usb2, "false");
    EXPECT_EQ(inf.boot_mode, "Flash");
    EXPECT_EQ(inf.Get_Param_Text(3), "0x5d2f");
    EXPECT_EQ(inf.Get_Param_Text(7), "SN1");
    EXPECT_EQ(inf.drive_letter, dir.path().toStdString());
    EXPECT_EQ(narrow(inf.volume_label), "KVL");
    EXPECT_EQ(narrow(inf.file_system), "exFAT");
    EXPECT_EQ(narrow(inf.partition_style), "GPT");
    EXPECT_EQ(inf.uuid, "n/a"); // not this query's business
    // A complete run with nothing missing writes no log line.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(QueryWorker, BootRomDeviceAnswersWithoutFirmwareFacts) {
    bus->add_bridge({}); // fresh from the reel: erased flash, boot ROM, no volume
    Dlist::DEVICE_INF r = record_of(disk(1));
    const FLASH_INF inf = qQuiry_device::Quiry_Device(r);
    // A boot-ROM device is not a failure: no log line names the query.
    EXPECT_TRUE(log.matching("qQuiry_device").empty());
    EXPECT_EQ(inf.device_name, "Oskavel KVL4410B-CG");
    // The version record read is allowed to fail: it reads as zeros.
    EXPECT_EQ(inf.fw_version, "0.0.0");
    EXPECT_EQ(inf.fw_build_date, "0000.00.00");
    EXPECT_EQ(inf.boot_mode, "Rom");
    EXPECT_EQ(inf.ic_model, "KVL4410B-CG");
    // The erased page holds no element.
    ASSERT_EQ(inf.items.size(), kPGParamRowCount);
    // The rows are still built to the full count, and all of them read "n/a".
    for (const auto& item : inf.items)
        EXPECT_EQ(item.text, "n/a") << item.key;
    EXPECT_EQ(inf.drive_letter, "n/a");
    EXPECT_EQ(narrow(inf.volume_label), "n/a");
    EXPECT_EQ(narrow(inf.file_system), "n/a");
    EXPECT_EQ(narrow(inf.partition_style), "n/a");
}

TEST_F(QueryWorker, LinkSpeedFailureKeepsTheEarlierFieldsOnly) {
    add_running_bridge(three_item_page());
    // Only the vendor request at the link-state register fails. The query stops there: fields read
    // before it are kept, and later fields and the decoded rows are left unset.
    failing->fail(0xE2, 0xA2, REG_USB3_LINK_STATE);
    Dlist::DEVICE_INF r = record_of(disk(1));
    const FLASH_INF inf = qQuiry_device::Quiry_Device(r);
    EXPECT_TRUE(log.contains(") Get USB link speed failed. 31"));
    EXPECT_EQ(inf.device_name, "Oskavel KVL4410B-CG");
    EXPECT_EQ(inf.fw_version, "1.2.3");
    EXPECT_EQ(inf.ic_model, "KVL4410B-CG");
    EXPECT_EQ(inf.usb_link_speed, "n/a");
    EXPECT_EQ(inf.boot_mode, "n/a");
    EXPECT_EQ(inf.force_usb2, "n/a");
    EXPECT_TRUE(inf.items.empty());
}

// One failure point of the query, the log text it produces, and what Quiry_Flash_Info is expected
// to return; address is empty where the failure is not tied to one register.
struct StepFailure {
    const char* message;
    std::uint8_t opcode;
    std::uint8_t command; // vendor commands only
    std::optional<std::uint32_t> address;
    std::int32_t result;
};

TEST_F(QueryWorker, EachFailingQueryIsLoggedWithItsResult) {
    // KVL4410B-CG answers INQUIRY with revision "2.00": its register block is at 0xB3500000.
    const StepFailure cases[] = {
        {"Get device name failed. 31", 0x12, 0, std::nullopt, 31},
        {"Check IC model failed", 0xE2, 0xA2, std::nullopt, 0},
        {"Check disconnect force usb2 failed. 31", 0xE2, 0xA2, MISC_REG_BASE_V1 + REG_RISC_DUMMY14,
         31},
        {"Read conf page failed. 31", 0xE2, 0x92, std::nullopt, 31},
    };
    add_running_bridge(three_item_page());
    for (const StepFailure& c : cases) {
        // Armed before the record is opened and disarmed after each case, so every case fails at
        // its own step only.
        failing->fail(c.opcode, c.command, c.address);
        Dlist::DEVICE_INF r = record_of(disk(1));
        ASSERT_FALSE(r.open_fd().is_invalid());
        FLASH_INF inf;
        EXPECT_EQ(qQuiry_device::Quiry_Flash_Info(r, inf), c.result) << c.message;
        EXPECT_TRUE(log.contains(std::string("[CRITICAL]qQuiry_device::Quiry_Flash_Info(")));
        EXPECT_TRUE(log.contains(std::string(") ") + c.message)) << c.message;
        EXPECT_TRUE(inf.items.empty()) << c.message;
        // Closed so that the next case starts from an unopened record.
        r.close_fd();
        failing->disarm();
    }
    Dlist::DEVICE_INF closed = record_of(disk(1));
    FLASH_INF inf;
    EXPECT_EQ(qQuiry_device::Quiry_Flash_Info(closed, inf), -1);
    EXPECT_EQ(inf.fw_version, "n/a");
}

TEST_F(QueryWorker, EveryRunSendsOneSignalWithTheRecordsTreeIndex) {
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("device")));
    add_running_bridge(three_item_page());
    bus->add_bridge({});

    Dlist::DEVICE_INF with_index = record_of(disk(1));
    // Only this record carries a tree index, and the signal hands it back. The other runs send an
    // invalid QModelIndex.
    with_index.setUserData(Dlist::UDK_USB_TREE_INDEX, model.index(0, 0));
    Dlist::DEVICE_INF without_index = record_of(disk(2)); // boot ROM
    // Disk 9 does not exist, so the run cannot open it but still sends its one signal, with the
    // version left at "n/a".
    Dlist::DEVICE_INF gone = record_of(disk(9));          // cannot be opened

    std::vector<std::pair<QModelIndex, FLASH_INF>> received;
    // The workers are kept alive until wait returns, because destroying a running QThread aborts.
    std::vector<std::unique_ptr<qQuiry_device>> workers;
    QObject receiver;
    for (Dlist::DEVICE_INF* r : {&with_index, &without_index, &gone}) {
        auto worker = std::make_unique<qQuiry_device>();
        worker->set_device(r);
        QObject::connect(
            worker.get(), &qQuiry_device::Send_FlashInfo, &receiver,
            [&](QModelIndex index, const FLASH_INF& inf) { received.emplace_back(index, inf); });
        worker->start();
        workers.push_back(std::move(worker));
    }
    ASSERT_TRUE(wait_until([&] { return received.size() == 3; }));
    for (auto& w : workers)
        w->wait();
    // Delivers any late extra signal before the count is checked, so the check proves exactly one
    // signal per run.
    QCoreApplication::processEvents(); // anything posted after the third signal
    ASSERT_EQ(received.size(), 3u);

    // A multiset because the two index-less results may arrive in either order: the boot-ROM run
    // gives "0.0.0" and the unopenable one gives "n/a".
    std::multiset<std::string> without_index_versions;
    int valid = 0;
    for (const auto& [index, inf] : received) {
        if (index.isValid()) {
            ++valid;
            EXPECT_EQ(index, model.index(0, 0));
            EXPECT_EQ(inf.fw_version, "1.2.3");
        } else {
            without_index_versions.insert(inf.fw_version);
        }
    }
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(without_index_versions, (std::multiset<std::string>{"0.0.0", "n/a"}));
}

// The file finder reads a device's flash size over the same list record while the device's
// information query runs: whichever of them opened the record must not close it under the other.
class SharedRecordQuery : public QtBridgeSimTest {
protected:
    SharedRecordQuery() {
        // The held device I/O lets the test pause a chosen request on a chosen device until it is
        // released.
        virtual_bus.reinstall(
            [this](platform::Services& services) { held = hold_device_io(services); });
    }
    std::shared_ptr<HeldDeviceIo> held;
};

TEST_F(SharedRecordQuery, OwnerClosingInTheMiddleOfTheQueryLeavesItItsHandle) {
    add_running_bridge();
    Dlist::DEVICE_INF record = record_of(disk(1));
    // The test opens the record first, taking the part of the other reader.
    ASSERT_FALSE(record.open_fd().is_invalid()); // opened first by another reader
    // The query is held in its chip identification, after its first commands.
    held->hold(disk(1), register_read(REG_HWID));
    FLASH_INF inf;
    // Run on another thread because the query blocks at the held request.
    std::thread query([&] { inf = qQuiry_device::Quiry_Device(record); });
    ASSERT_TRUE(held->wait_held(disk(1)));
    // The first reader closes while the query is still using the record. This must succeed without
    // taking the handle away from the query.
    EXPECT_EQ(record.close_fd(), 0); // that reader is done
    held->release(disk(1));
    query.join();

    EXPECT_EQ(inf.fw_version, "1.2.3");
    EXPECT_EQ(inf.ic_model, "KVL4410B-CG");
    EXPECT_EQ(inf.boot_mode, "Flash");
    EXPECT_TRUE(log.lines().empty());
    // The query, as the last user, closes the record, and no handle is left open on the device.
    EXPECT_TRUE(record.is_invalid()); // closed by the query, the last one out
    EXPECT_EQ(held->open_handles(), 0);
}

} // namespace
} // namespace qtbridge_test
