/*
 * Collects a run's violations and failures in a Ledger and prints them as a fixed text summary.
 * Every violation counts toward its kind, but only the first few details of each kind are kept for
 * printing.
 */
#include "chaos_report.h"

#include <cstdio>

namespace chaos {
namespace {
constexpr int kViolationsKeptPerKind = 5;
}

void Ledger::violation(const std::string& kind, const std::string& detail) {
    // The count rises on every call, but only the first five of a kind are stored; a seventh
    // "serial on two devices" is counted, and its detail is dropped.
    if (++violations_by_kind[kind] <= kViolationsKeptPerKind)
        violations.push_back(kind + ": " + detail);
}

// Sums the per-kind counts rather than violations.size(), because details past the cap are not
// stored.
int Ledger::violation_count() const {
    int n = 0;
    for (const auto& [kind, count] : violations_by_kind)
        n += count;
    return n;
}

int Ledger::failed() const {
    int n = 0;
    for (const auto& [step, count] : failed_by_step)
        n += count;
    return n;
}

void print_report(const Ledger& ledger, double seconds, std::FILE* out) {
    std::fprintf(out, "chaos: %d device-jobs in %d jobs, %.1f s\n", ledger.jobs, ledger.rounds,
                 seconds);
    std::fprintf(out, "faults injected: %s (total %llu)\n", ledger.faults.text().c_str(),
                 static_cast<unsigned long long>(ledger.faults.total()));
    std::fprintf(out, "jobs refused before any device: %d\n", ledger.refused);
    std::fprintf(out, "PASS %d\n", ledger.passed);
    std::fprintf(out, "FAIL %d\n", ledger.failed());
    // Map order prints the steps sorted by name.
    for (const auto& [step, count] : ledger.failed_by_step)
        std::fprintf(out, "  FAIL %-9s %d\n", step.c_str(), count);
    std::fprintf(out, "not found by the enumeration: %d (not named as lost: %d)\n",
                 ledger.not_found, ledger.unnamed_missing);
    std::fprintf(out, "serials issued: %zu, configuration counter +%d\n", ledger.serials.size(),
                 ledger.increments);
    std::fprintf(out, "violations: %d\n", ledger.violation_count());
    for (const auto& [kind, count] : ledger.violations_by_kind)
        std::fprintf(out, "  %-40s %d\n", kind.c_str(), count);
    for (const std::string& v : ledger.violations)
        std::fprintf(out, "VIOLATION %s\n", v.c_str());
}

} // namespace chaos
