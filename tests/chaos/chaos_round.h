#pragma once
// One production job on the virtual bridges that are plugged in: enumerate, run every device
// found, collect what the job reported about each one.

#include "qfwupdatedata.h"

#include <QString>

#include <map>
#include <vector>

namespace chaos {

struct DeviceReport {
    int results = 0; // how often the job gave this device a result
    bool pass = false;
    QString reason;
    QString serial;
};

struct JobReport {
    bool finished = false;     // every worker ended within the bound
    int found = 0;             // devices the enumeration gave the job
    std::vector<QString> lost; // drives the enumeration found but lost to a fault
    int workers = 0;
    int workers_finished = 0;
    std::map<QString, DeviceReport> devices; // by UDK_PATH
};

// Runs the job `data` describes on every device found; waits at most `bound_ms` for its end.
JobReport run_job(const QFwUpdateData& data, int boot_wait_ms, int bound_ms);

} // namespace chaos
