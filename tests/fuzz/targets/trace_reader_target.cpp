#include "fuzz_check.h"
#include "fuzz_targets.h"

#include "replay_session.h"

#include <sstream>
#include <string>

int kvl_fuzz_trace_reader(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    platform::replay::TraceSession session;
    std::string error;
    if (!session.read(in, "trace", &error)) {
        // A refusal names the trace and, past the header, the line.
        KVL_FUZZ_CHECK(error.rfind("trace:", 0) == 0);
        return 0;
    }
    KVL_FUZZ_CHECK(error.empty());
    KVL_FUZZ_CHECK(session.mismatch().empty());
    // Serving a request nobody recorded is a mismatch, never a crash.
    platform::PassThroughRequest req;
    req.cdb_length = 6;
    std::vector<platform::DeviceNotice> notices;
    session.serve("\\\\.\\PHYSICALDRIVE99", req, &notices);
    session.take_initial_notices();
    return 0;
}
