#pragma once
// What a chaos run counts, and the invariants it found broken.

#include "sim/faults.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace chaos {

struct Ledger {
    int rounds = 0;
    int jobs = 0; // device-jobs: devices the job gave a result
    int passed = 0;
    int not_found = 0;       // plugged in, but not found by the enumeration (a fault hit it)
    int unnamed_missing = 0; // of those, not named as lost either
    int refused = 0;         // jobs refused before any device, as the front ends refuse them
    std::map<std::string, int> failed_by_step;
    sim::FaultCounts faults;
    std::map<std::string, int> violations_by_kind;
    std::vector<std::string> violations; // the first few of each kind, in full

    // Serials issued so far and the configuration file's increments.
    std::set<std::string> serials;
    int increments = 0;

    void violation(const std::string& kind, const std::string& detail);
    int violation_count() const;
    int failed() const;
};

// The figures, and every violation kept.
void print_report(const Ledger& ledger, double seconds, std::FILE* out);

} // namespace chaos
