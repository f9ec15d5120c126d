// The device lock of a device record: waited for with a time-out, released by its holder.
#include "timed_lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(TimedLock, AHeldLockTimesOutForOthersAndPassesToAWaiterWhenReleased) {
    TimedLock lock;
    ASSERT_TRUE(lock.try_lock_for(0ms));

    bool taken = true;
    std::thread other([&] { taken = lock.try_lock_for(20ms); });
    other.join();
    EXPECT_FALSE(taken);

    std::thread waiter([&] { taken = lock.try_lock_for(60s); });
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(lock.try_lock_for(0ms)); // the waiter holds it now
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_for(0ms));
    lock.unlock();
}

} // namespace
