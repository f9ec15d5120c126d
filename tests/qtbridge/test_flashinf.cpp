/*
 * Tests FLASH_INF: decoding a parameter page into rows where absent parameters read "n/a",
 * printing those rows to stdout and to lines, decoding a garbage page or a null buffer,
 * Reset_FlashInf, and passing the object by value through a queued Qt signal. The three-item page
 * helper feeds the decode, reset and signal tests. The signal test registers the meta type before
 * the queued connection is used. A worker thread emits the signal, and the main event loop
 * delivers it.
 */
#include "flashinf.h"

#include "log_capture.h"
#include "pg_page.h"
#include "qt_app.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A page holding only VID, PID and SERIAL, as a device might return it.
std::vector<std::uint8_t> three_item_page() {
    std::vector<std::uint8_t> page = {0x03, 0x2f, 0x5d, 0x04, 0x01, 0x44, 0x07, 0x08,
                                      0x03, 'S',  0x00, 'N',  0x00, '1',  0x00};
    // Zero-fills up to the full page buffer size, so the decoder gets a whole page and finds no
    // element after the three listed ones.
    page.resize(pg_page::kPageBufferSize, 0x00);
    return page;
}

TEST(FlashInf, DecodedPageFillsItsItemsAndTheRestShowNotAvailable) {
    FLASH_INF info;
    EXPECT_TRUE(info.items.empty());
    const auto page = three_item_page();
    // A return of 0 means the decode succeeded. The tests show that the row list is rebuilt before
    // the decode even when it fails.
    ASSERT_EQ(info.Decode_Buf_FlashInf(page.data(), 2048, 1, 28, 11), 0);
    ASSERT_EQ(info.items.size(), kPGParamRowCount);
    EXPECT_EQ(info.Get_Param_Text(3), "0x5d2f");
    EXPECT_EQ(info.Get_Param_Text(4), "0x4401");
    EXPECT_EQ(info.Get_Param_Text(7), "SN1");
    int not_available = 0;
    for (const auto& item : info.items)
        not_available += item.text == "n/a";
    // Every row except the three decoded ones keeps "n/a", which gives 48 here.
    EXPECT_EQ(not_available, 48);
    // A key that matches no row also reads "n/a" instead of failing.
    EXPECT_EQ(info.Get_Param_Text(16), "n/a"); // no such row

    ::testing::internal::CaptureStdout();
    info.Print_FlashInf();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // rfind with position 0 is a starts-with check: the output opens with the header, then the
    // first rows in table order.
    EXPECT_EQ(out.rfind("\n\nPrint FlashInf :\n\nU2PHY : n/a\nU3PHY : n/a\nVID : 0x5d2f\n", 0), 0u);
    EXPECT_NE(out.find("\nSERIAL : \"SN1\"\nSCSI_PRODUCT : \"n/a\"\n"), std::string::npos);
    // Print_FlashInf also keeps one line per row, and string-valued rows are quoted as on stdout.
    ASSERT_EQ(info.lines.size(), kPGParamRowCount);
    EXPECT_EQ(info.lines[6], "SERIAL : \"SN1\"");
    EXPECT_EQ(info.lines.back(), "RAID_CFG : n/a");
}

TEST(FlashInf, GarbagePageStillDecodes) {
    FLASH_INF info;
    const std::uint8_t garbage[] = {0x09, 0x01, 0x09, 0x02, 0xFF, 0xFF};
    testing_support::LogCapture log;
    // Decoding still returns 0 on this page: the readable element is kept, and the page is
    // reported in the log.
    EXPECT_EQ(info.Decode_Buf_FlashInf(garbage, sizeof garbage, 0, 0, 0), 0);
    EXPECT_EQ(info.Get_Param_Text(9), "0x01");
    EXPECT_TRUE(log.contains("PG read garbage page."));
}

TEST(FlashInf, RefusedBufferIsLoggedAndGivesMinusOne) {
    FLASH_INF info;
    testing_support::LogCapture log;
    // A null buffer is refused with -1 and a critical log line that carries the decode failure
    // code.
    EXPECT_EQ(info.Decode_Buf_FlashInf(nullptr, 2048, 1, 0, 0), -1);
    EXPECT_TRUE(log.contains("[CRITICAL]FLASH_INF::Decode_Buf_FlashInf("));
    EXPECT_TRUE(log.contains(") PGParam_Decode_Buf fail code=-1\n"));
    // The rows are rebuilt before the decode, so nothing stale is shown.
    EXPECT_EQ(info.items.size(), kPGParamRowCount);
}

TEST(FlashInf, ResetSetsTheShownDefaultsAndKeepsItems) {
    FLASH_INF info;
    const auto page = three_item_page();
    ASSERT_EQ(info.Decode_Buf_FlashInf(page.data(), 2048, 1, 0, 0), 0);
    info.device_name = "Disk";
    info.partition_style = L"GPT";
    // The reset empties device_name and sets the shown strings to "n/a", but leaves
    // partition_style and the decoded rows as they were.
    info.Reset_FlashInf();
    EXPECT_EQ(info.device_name, "");
    for (const std::string* s : {&info.boot_mode, &info.ic_package_type, &info.ic_model,
                                 &info.fw_version, &info.fw_build_date, &info.drive_letter,
                                 &info.uuid, &info.usb_link_speed, &info.force_usb2})
        EXPECT_EQ(*s, "n/a");
    EXPECT_EQ(info.partition_style, L"GPT");
    EXPECT_EQ(info.Get_Param_Text(3), "0x5d2f");
}

class FlashInfReceiver : public QObject {
    Q_OBJECT
public:
    FLASH_INF received;
    QThread* thread = nullptr;
public slots:
    void take(const FLASH_INF& info) {
        received = info;
        // Records which thread ran the slot, so the test can prove where the queued call was
        // delivered.
        thread = QThread::currentThread();
    }
};

class FlashInfSender : public QObject {
    Q_OBJECT
signals:
    // The by-value parameter makes the queued event carry its own copy of the FLASH_INF.
    void send(FLASH_INF info);
};

TEST(FlashInf, TravelsByValueInAQueuedSignal) {
    QCoreApplication& app = qtbridge_test::qt_app();
    // The type must be registered before a queued connection can carry it, and QMetaType::type
    // gives 0 for unregistered names.
    FLASH_INF::register_meta_type();
    ASSERT_NE(QMetaType::type("FLASH_INF"), 0);

    FlashInfSender sender;
    FlashInfReceiver receiver;
    QObject::connect(&sender, &FlashInfSender::send, &receiver, &FlashInfReceiver::take,
                     Qt::QueuedConnection);
    QThread worker;
    QObject::connect(&worker, &QThread::started, [&] {
        FLASH_INF info;
        const auto page = three_item_page();
        info.Decode_Buf_FlashInf(page.data(), 2048, 1, 28, 11);
        info.fw_version = "1.28.11";
        emit sender.send(info);
        // The change made after the emit must not reach the receiver, which shows the copy was
        // taken when the signal was emitted.
        info.fw_version = "changed after sending";
    });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // The started handler runs, then quit ends the thread, and finished posts the app's quit. So
    // exec returns only after the emit, and processEvents drains any call that is still queued.
    worker.start();
    worker.quit();
    app.exec();
    worker.wait();
    app.processEvents();

    // The slot ran on the main thread, where the receiver lives.
    EXPECT_EQ(receiver.thread, app.thread());
    EXPECT_EQ(receiver.received.fw_version, "1.28.11");
    EXPECT_EQ(receiver.received.Get_Param_Text(7), "SN1");
}

} // namespace

#include "test_flashinf.moc"
