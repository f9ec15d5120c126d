#pragma once
// SenseLog: kvlmp's "Sense Info" lines. A CHECK CONDITION is often an answer the job expects
// (firmware in its boot ROM refuses the buffer-size query and the job goes on with the smallest
// chunk), so the line goes to log.txt only; standard error gets it at once with --verbose, and
// after the run for a device that failed.

#include <map>
#include <mutex>
#include <ostream>
#include <string>

class SenseLog {
public:
    // Takes every sense line of the process from now on (set_sense_sink); `err` must outlive
    // the process's requests.
    static void install(bool verbose, std::ostream& err);
    // The last sense line of `device` (no line end), empty when it gave none.
    static std::string last(const std::string& device);

private:
    void record(const std::string& device, const std::string& line);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> last_;
    bool verbose_ = false;
    std::ostream* err_ = nullptr;
};
