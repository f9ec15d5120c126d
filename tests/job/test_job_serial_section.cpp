// Parallel workers taking serials: a worker held between the counter's increment and the page's
// encode must not let another worker's increment in, or both pages would carry one serial.

#include "job_run.h"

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
};

TEST_F(SerialSectionTest, HeldWorkerLetsNoOtherIncrementIn) {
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
        // The first worker waits for the other to come in after it; a sound section keeps the
        // other out, and the first goes on when the bound runs out.
        if (me == 1)
            changed.wait_for(lock, std::chrono::seconds(3), [&] { return entered > 1; });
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

} // namespace
} // namespace job_test
