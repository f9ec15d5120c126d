/*
 * Builds pass-through results: an all-default one for GOOD, fixed-format sense for CHECK
 * CONDITION, or a system error code.
 */
#include "sim/scsi_status.h"

namespace sim {

platform::PassThroughResult good() {
    return {};
}

platform::PassThroughResult check_condition(const Sense& s) {
    platform::PassThroughResult r;
    r.scsi_status = kStatusCheckCondition;
    r.sense[sense_layout::kResponseCode] = 0x70;
    r.sense[sense_layout::kSenseKey] = s.key;
    // An additional length of 10 gives the standard 18-byte fixed sense.
    r.sense[sense_layout::kAdditionalLength] = 10;
    r.sense[sense_layout::kAsc] = s.asc;
    r.sense[sense_layout::kAscq] = s.ascq;
    return r;
}

platform::PassThroughResult system_failure(std::uint32_t error) {
    platform::PassThroughResult r;
    r.system_error = error;
    return r;
}

} // namespace sim
