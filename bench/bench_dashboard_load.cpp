// bench_dashboard_load: many concurrent clients on a local kvlmp serve for a while; prints the
// requests, the errors (no answer, or a status other than 200) and the latency percentiles.
//
//   bench_dashboard_load PORT [--clients N] [--seconds S] [--serial SERIAL]
//
// Only ever 127.0.0.1: this is a load, not something to point at a line's server.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One per client thread, written only by that thread, so no lock is needed; main merges them after
// every thread has joined.
struct ClientResult {
    std::vector<double> latencies_ms;
    long errors = 0;
    std::string first_error;
};

// Nearest rank, with the index rounded from p times (n - 1). For example, 10 values at p 0.9 give
// lround(8.1) = 8, the ninth smallest. An empty list gives 0, and the caller must pass it already
// sorted.
double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto i =
        static_cast<std::size_t>(std::lround(p * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(i, sorted.size() - 1)];
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_dashboard_load PORT [--clients N] [--seconds S] "
                             "[--serial SERIAL]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    int clients = 200;
    int seconds = 30;
    std::string serial = "4410BCG000006";
    // Options are read in name/value pairs, so a final name with no value after it is never looked
    // at.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--clients")
            clients = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (name == "--serial")
            serial = argv[i + 1];
        else {
            std::fprintf(stderr, "bench_dashboard_load: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    // atoi gives 0 for text that is not a number, so a malformed port, client count or duration
    // fails here.
    if (port <= 0 || clients <= 0 || clients > 1000 || seconds <= 0 || seconds > 600) {
        std::fprintf(stderr, "bench_dashboard_load: port, 1..1000 clients, 1..600 seconds\n");
        return 2;
    }
    // What the page asks at every refresh, a device search, and the page itself.
    const std::vector<std::string> paths = {
        "/api/stations",   "/api/yield",  "/api/yield?by=station",        "/api/failures",
        "/api/throughput", "/api/series", "/api/device?serial=" + serial, "/"};

    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    // Every thread shares this one deadline and stops at its first loop check after it passes, so
    // the run can last one request longer than the given seconds.
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int c = 0; c < clients; ++c) {
        // c is captured by value so each thread keeps its own index; results, paths, end and port
        // are shared by reference.
        threads.emplace_back([&, c] {
            ClientResult& r = results[static_cast<std::size_t>(c)];
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_connection_timeout(30, 0);
            client.set_read_timeout(30, 0);
            // Starting at the client's own index staggers the paths, so clients do not all ask for
            // the same one at once. With these 8 paths, client 3 begins at "/api/failures".
            for (auto i = static_cast<std::size_t>(c); Clock::now() < end; ++i) {
                const std::string& path = paths[i % paths.size()];
                const auto start = Clock::now();
                const auto res = client.Get(path.c_str());
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                // A failed request is counted but its latency is discarded, so the percentiles
                // cover answered requests only; each client keeps just the text of its first
                // error.
                if (!res || res->status != 200) {
                    ++r.errors;
                    if (r.first_error.empty())
                        r.first_error = path + ": " +
                                        (res ? std::to_string(res->status) + " " + res->body
                                             : httplib::to_string(res.error()));
                    continue;
                }
                r.latencies_ms.push_back(ms);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<double> all;
    long errors = 0;
    std::string firstError;
    for (const ClientResult& r : results) {
        all.insert(all.end(), r.latencies_ms.begin(), r.latencies_ms.end());
        errors += r.errors;
        // This keeps the first error of the lowest-numbered client that had one.
        if (firstError.empty())
            firstError = r.first_error;
    }
    std::sort(all.begin(), all.end());
    // The rate divides by the requested seconds, not by the time the run actually took.
    std::printf("clients %d, %d s: %zu requests answered (%.0f/s), %ld errors\n", clients, seconds,
                all.size(), static_cast<double>(all.size()) / seconds, errors);
    std::printf("latency ms: p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n", percentile(all, 0.5),
                percentile(all, 0.9), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    if (errors) {
        std::printf("first error: %s\n", firstError.c_str());
        return 1;
    }
    // Exits 1 on any error, or when nothing was answered at all.
    return all.empty() ? 1 : 0;
}
