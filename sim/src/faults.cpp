#include "sim/faults.h"

#include "inquiry.h"
#include "vendor_cdb.h"

namespace sim {
namespace {

template <typename T> std::optional<T> consume(std::vector<T>& list, std::size_t i) {
    T picked = list[i];
    if (list[i].count != kAlways && --list[i].count <= 0)
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    return picked;
}

} // namespace

FaultMatch FaultMatch::inquiry() {
    return FaultMatch{kOpInquiry, std::nullopt, std::nullopt};
}

FaultMatch FaultMatch::vendor(std::uint8_t opcode, std::uint8_t command) {
    return FaultMatch{opcode, command, std::nullopt};
}

bool FaultMatch::matches(const platform::PassThroughRequest& req) const {
    if (opcode && req.cdb[0] != *opcode)
        return false;
    const bool vendor = req.cdb_length == vendor_cdb::kCdbLength;
    if (command && (!vendor || req.cdb[vendor_cdb::kCommand] != *command))
        return false;
    if (sub_command && (!vendor || req.cdb[vendor_cdb::kSubCommand] != *sub_command))
        return false;
    return true;
}

Fault Fault::system_error_on(FaultMatch m, std::uint32_t error, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::SystemError;
    f.system_error = error;
    f.count = count;
    return f;
}

Fault Fault::check_condition_on(FaultMatch m, Sense s, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::CheckCondition;
    f.sense = s;
    f.count = count;
    return f;
}

Fault Fault::corrupt_data_on(FaultMatch m, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::CorruptData;
    f.count = count;
    return f;
}

Fault Fault::no_answer_on(FaultMatch m, int count) {
    Fault f;
    f.match = m;
    f.effect = Effect::NoAnswer;
    f.count = count;
    return f;
}

void FaultTable::add(const Fault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
}

void FaultTable::add(const RestartFault& fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    restart_faults_.push_back(fault);
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
    restart_faults_.clear();
}

std::optional<Fault> FaultTable::take(const platform::PassThroughRequest& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < faults_.size(); ++i)
        if (faults_[i].match.matches(req))
            return consume(faults_, i);
    return std::nullopt;
}

std::optional<RestartFault> FaultTable::take_restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (restart_faults_.empty())
        return std::nullopt;
    return consume(restart_faults_, 0);
}

} // namespace sim
