// The group commit of a serial counter: takers that arrive while a commit is in flight share
// the next one, each gets its own serial in turn, and a failed commit fails all of its takers.

#include "serial_batcher.h"
#include "serial_increment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct AdvanceCase {
    const char* name;
    std::string text;
    std::vector<std::int32_t> steps;
    std::vector<std::string> serials; // "" where the counter refuses the request
    std::string after;
};

TEST(SerialBatcher, AdvanceStepsEachRequestInTurnAndSkipsTheRefusedOnes) {
    const std::vector<AdvanceCase> cases = {
        {"consecutive",
         "SN+0x00fe+B2",
         {1, 1, 2},
         {"SN+0x00ff+B2", "SN+0x0100+B2", "SN+0x0102+B2"},
         "SN+0x0102+B2"},
        {"exhausted within the batch", "A+997", {1, 1, 1, 1}, {"A+998", "A+999", "", ""}, "A+999"},
        // A step too large for the rest leaves the counter for a smaller one after it.
        {"refused then fitting", "A+990", {5, 10, 3}, {"A+995", "", "A+998"}, "A+998"},
    };
    for (const AdvanceCase& c : cases) {
        std::vector<SerialRequest> requests(c.steps.size());
        std::vector<SerialRequest*> batch;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            requests[i].n = c.steps[i];
            batch.push_back(&requests[i]);
        }
        EXPECT_EQ(SerialBatcher::advance(c.text, batch), c.after) << c.name;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].serial, c.serials[i]) << c.name << " #" << i;
            EXPECT_EQ(requests[i].error != nullptr, c.serials[i].empty()) << c.name << " #" << i;
            if (requests[i].error) {
                EXPECT_THROW(std::rethrow_exception(requests[i].error), SerialCounterExhausted);
            }
        }
    }
}

TEST(SerialBatcher, AdvanceThrowsWhenTheCounterRefusesEveryRequest) {
    std::vector<SerialRequest> requests(2);
    std::vector<SerialRequest*> batch{&requests[0], &requests[1]};
    EXPECT_THROW(SerialBatcher::advance("+0001", batch), std::invalid_argument);
    EXPECT_TRUE(requests[0].error && requests[1].error);
    EXPECT_THROW(SerialBatcher::advance("A+999", batch), SerialCounterExhausted);
}

constexpr int kLateTakers = 7;

// One taker's commit is held until kLateTakers others wait behind it; they then share one commit.
class HeldBatch {
public:
    // The commit every taker offers: steps a shared counter and counts batches; the batch after
    // the first fails with `later_code`, or throws when `later_throws`.
    SerialBatcher::Commit commit(int later_code = 0, bool later_throws = false) {
        return [this, later_code, later_throws](std::vector<SerialRequest*>& batch) {
            batch_sizes.push_back(batch.size());
            if (batch_sizes.size() == 1) {
                held_ = true;
                // Generous bound: a broken batcher that never queues the others fails below.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (batcher.queued() < kLateTakers &&
                       std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (later_throws) {
                throw std::runtime_error("disk gone");
            } else if (later_code != 0) {
                return later_code;
            }
            counter = SerialBatcher::advance(counter, batch);
            return 0;
        };
    }

    // Runs the first taker, then the late ones once the first is inside its commit. Each
    // taker's result code (or -99 for an exception) and serial.
    void run(const SerialBatcher::Commit& c) {
        std::vector<std::thread> threads;
        threads.emplace_back([&] { take(0, c); });
        while (!held_)
            std::this_thread::yield();
        for (int i = 1; i <= kLateTakers; ++i)
            threads.emplace_back([&, i] { take(i, c); });
        for (auto& t : threads)
            t.join();
    }

    SerialBatcher batcher;
    std::string counter = "KVL+000100";
    std::vector<std::size_t> batch_sizes;
    int codes[kLateTakers + 1] = {};
    std::string serials[kLateTakers + 1];

private:
    void take(int i, const SerialBatcher::Commit& c) {
        try {
            codes[i] = batcher.take("run.cfg", 1, c, &serials[i]);
        } catch (const std::runtime_error&) {
            codes[i] = -99;
        }
    }
    std::atomic<bool> held_{false};
};

TEST(SerialBatcher, TakersArrivingDuringACommitShareTheNextOne) {
    HeldBatch held;
    held.run(held.commit());

    EXPECT_EQ(held.batch_sizes, (std::vector<std::size_t>{1, kLateTakers}));
    std::set<std::string> serials;
    for (int i = 0; i <= kLateTakers; ++i) {
        EXPECT_EQ(held.codes[i], 0);
        serials.insert(held.serials[i]);
    }
    EXPECT_EQ(held.serials[0], "KVL+000101");
    std::set<std::string> expected;
    for (int k = 101; k <= 101 + kLateTakers; ++k)
        expected.insert("KVL+000" + std::to_string(k));
    EXPECT_EQ(serials, expected);
    EXPECT_EQ(held.counter, "KVL+000108");
}

TEST(SerialBatcher, AFailedCommitFailsEveryTakerOfItsBatchOnly) {
    struct Case {
        const char* name;
        int code;
        bool throws;
        int expected;
    };
    for (const Case& c : {Case{"code", -1, false, -1}, Case{"exception", 0, true, -99}}) {
        HeldBatch held;
        held.run(held.commit(c.code, c.throws));
        EXPECT_EQ(held.batch_sizes, (std::vector<std::size_t>{1, kLateTakers})) << c.name;
        EXPECT_EQ(held.codes[0], 0) << c.name;
        EXPECT_EQ(held.serials[0], "KVL+000101") << c.name;
        for (int i = 1; i <= kLateTakers; ++i) {
            EXPECT_EQ(held.codes[i], c.expected) << c.name;
            EXPECT_EQ(held.serials[i], "") << c.name;
        }
        EXPECT_EQ(held.counter, "KVL+000101") << c.name;
    }
}

} // namespace
