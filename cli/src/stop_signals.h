#pragma once
// While a job runs, SIGINT and SIGTERM ask it to stop instead of killing the process: the
// child tools are ended, the job fails its devices between steps and releases what it mounted,
// and kvlmp exits with its results. A second signal kills at once.

class StopOnSignals {
public:
    StopOnSignals();
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};
