#pragma once
// The invariants checked after every job: one result per device, every FAIL named by its step
// and cause, serials issued once and counted by the file, the file unchanged but for SERIAL and
// still parsing to the counter of the serials issued, the settings file parsing and unchanged,
// no eFuse byte programmed twice, every PASS device holding what the job asked for and a page
// that decodes as encoded, a golden image a chip holds never written over by a normal image,
// every device plugged in either in the job or named lost, and a
// scanned serial that must not be written (repeated, too long) failing its device untouched.

#include "chaos_report.h"
#include "chaos_round.h"
#include "chaos_workspace.h"

#include "sim/bridge.h"

#include <QString>

#include <array>
#include <memory>
#include <vector>

namespace chaos {

// A bridge as it was before the job, read through the virtual bridge's state (no request).
struct BridgeBefore {
    std::shared_ptr<sim::Bridge> bridge;
    QString path;
    std::vector<std::uint8_t> page;
    std::array<std::uint8_t, 16> uuid{};
    std::uint64_t efuse_reprograms = 0;
    sim::BootMode mode = sim::BootMode::Rom;
    std::vector<std::uint8_t> flash;       // the whole flash, for jobs that must leave it alone
    std::vector<std::uint8_t> golden_code; // what lies where the golden image's code goes
};

BridgeBefore snapshot(const std::shared_ptr<sim::Bridge>& bridge, const QString& path);

// The step a failure text names ("fw", "pg", "format", ...), or empty when it names none; and
// its cause (the text in the last parentheses after the step's own text).
struct FailureText {
    std::string step;
    std::string cause;
};
FailureText classify_failure(const QString& reason);

void check_job(Workspace& workspace, const QFwUpdateData& data,
               const std::vector<BridgeBefore>& before, const JobReport& report, Ledger& ledger);

} // namespace chaos
