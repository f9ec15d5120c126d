/*
 * Runs the checks on a QThreadPool capped at kMaxParallelChecks threads, handing each one over
 * through queue_handover::start.
 */
#include "target_check_pool.h"

#include "queue_handover.h"

TargetCheckPool::TargetCheckPool() {
    pool_.setMaxThreadCount(kMaxParallelChecks);
}

TargetCheckPool::~TargetCheckPool() {
    pool_.clear();
    pool_.waitForDone();
}

void TargetCheckPool::start(std::function<void()> check) {
    queue_handover::start(pool_, std::move(check));
}

void TargetCheckPool::wait_all() {
    pool_.waitForDone();
}
