#pragma once
// A job's handle on its device, proven before it is used: the handle is opened by the record's
// name, which can go stale (a restart frees it, another bridge or a CD-ROM takes it), so the chip
// that answers on it must be the one the record identified (a chip-table match, the same track
// id and the same IC uuid) before anything is sent through it.

#include "disklist.h"

#include <string>

namespace Dlist {

// The identity check on an open handle: empty when the chip on it is the one `record` names,
// else why not. Sends reads only.
std::string identity_mismatch(DEVICE_INF& record);

class ProvenDevice {
public:
    explicit ProvenDevice(DEVICE_INF& record);
    ProvenDevice(const ProvenDevice&) = delete;
    ProvenDevice& operator=(const ProvenDevice&) = delete;

    // Open, and the identified chip answers on the handle.
    bool is_open() const { return failure_.empty(); }
    // Why the handle is not usable ("Device changed: ..."), empty when it is.
    const std::string& failure() const { return failure_; }

private:
    OpenedDevice opened_;
    std::string failure_;
};

} // namespace Dlist
