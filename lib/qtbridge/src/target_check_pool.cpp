#include "target_check_pool.h"

TargetCheckPool::TargetCheckPool() {
    pool_.setMaxThreadCount(kMaxParallelChecks);
}

TargetCheckPool::~TargetCheckPool() {
    pool_.clear();
    pool_.waitForDone();
}

void TargetCheckPool::start(std::function<void()> check) {
    pool_.start(std::move(check));
}

void TargetCheckPool::wait_all() {
    pool_.waitForDone();
}
