// Parallel workers taking serials from the configuration file's counter: a worker held between
// taking its serial and encoding its page while another takes the next one, counters that run
// out within a group of workers, and a counter that cannot be committed.

#include "job_run.h"

#include "osk_cmd.h"
#include "serial_section_hook.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace job_test {
namespace {

class SerialSectionTest : public JobRunTest {
protected:
    ~SerialSectionTest() override { set_serial_section_hook(nullptr); }

    // The bytes of the chip's parameter page as the job left them.
    static std::vector<std::uint8_t> page_of(const sim::Bridge& chip) {
        return chip.read_flash(CONF_PAGE_ADDRESS - FLASH_BASE - FLASH_CACHED_WINDOW_BIT,
                               CONF_SIG_SIZE + CONF_PG_SIZE);
    }

    // Adds `count` running bridges to `chips`, each one's page before the job to `pages_before`.
    void add_chips(int count) {
        for (int i = 0; i < count; ++i) {
            chips.push_back(add_running_bridge());
            pages_before.push_back(page_of(*chips.back()));
        }
    }

    std::vector<std::shared_ptr<sim::Bridge>> chips;
    std::vector<std::vector<std::uint8_t>> pages_before;
};

TEST_F(SerialSectionTest, HeldWorkerKeepsItsSerialWhileAnotherTakesTheNext) {
    auto a = add_running_bridge();
    auto b = add_running_bridge();
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kIncrementSerial;

    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    set_serial_section_hook([&] {
        std::unique_lock<std::mutex> lock(mutex);
        const int me = ++entered;
        changed.notify_all();
        // The first worker waits, its serial taken but its page not yet encoded, until the other
        // has taken the next serial (or the bound runs out).
        if (me == 1)
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered > 1; });
    });
    run_job();

    ASSERT_TRUE(finished);
    EXPECT_EQ(entered, 2);
    std::set<std::string> serials;
    for (const auto& chip : {a, b}) {
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_TRUE(o.pass) << o.reason.toStdString();
        serials.insert(o.serial.toStdString());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"KVL+000101", "KVL+000102"}));
    EXPECT_EQ(cfg_serial(), "KVL+000102");
}

// More workers than serials left: those that fit get the last serials, the others fail with the
// counter's text and their chips keep the page they had; the counter never wraps.
TEST_F(SerialSectionTest, WorkersBeyondTheCounterFailAndTheirChipsStayUntouched) {
    add_chips(5);
    write_text("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+97\"\n");
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    run_job();

    ASSERT_TRUE(finished);
    std::set<QString> serials;
    int refused = 0;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const DeviceOutcome& o = outcome[path_of(*chips[i])];
        if (o.pass) {
            serials.insert(o.serial);
            EXPECT_NE(page_of(*chips[i]), pages_before[i]);
        } else {
            ++refused;
            // Refused by the counter, or, when the last serial was already out by the time its
            // turn came, by the check before the step: either way with the counter's text.
            EXPECT_TRUE(o.reason.contains("serial counter exhausted: KVL+99"))
                << o.reason.toStdString();
            EXPECT_EQ(page_of(*chips[i]), pages_before[i]);
        }
    }
    EXPECT_EQ(serials, (std::set<QString>{"KVL+98", "KVL+99"}));
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(cfg_serial(), "KVL+99");
}

// The counter cannot be committed (its lock cannot be taken): every worker fails, no chip gets
// a page, and the file keeps its serial.
TEST_F(SerialSectionTest, ACounterThatCannotBeCommittedFailsEveryWorkerBeforeAnyWrite) {
    add_chips(4);
    // A folder where the lock file belongs cannot be opened as the lock.
    ASSERT_TRUE(QDir().mkpath(cfg + ".lock"));
    data.settings.MenuUpdate = menu_update::kParallel | menu_update::kStepPg;
    run_job();

    ASSERT_TRUE(finished);
    for (std::size_t i = 0; i < chips.size(); ++i) {
        const DeviceOutcome& o = outcome[path_of(*chips[i])];
        EXPECT_FALSE(o.pass);
        EXPECT_TRUE(o.reason.contains("[ERROR]Write configure inc serial failed. -1"))
            << o.reason.toStdString();
        EXPECT_EQ(o.serial, "");
        EXPECT_EQ(page_of(*chips[i]), pages_before[i]);
    }
    EXPECT_EQ(cfg_serial(), "KVL+000100");
}

} // namespace
} // namespace job_test
