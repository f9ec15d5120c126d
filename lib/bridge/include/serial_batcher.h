#pragma once
// SerialBatcher: group commit of a configuration file's serial counter. Every durable rewrite
// of the file costs two flushes to disk; taking the serials of many devices one rewrite at a
// time would make the last device wait for all the others. Requests that arrive while a
// rewrite is in flight queue up; the next thread to lead takes all queued requests for the same
// file, in arrival order, advances the counter for each of them and has the file written once.
// A request learns its serial only after that write succeeded, so no serial reaches a device
// unless the counter that accounts for it is on disk.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct SerialRequest {
    std::int32_t n = 1;       // how far this request moves the counter (signed, as the increment)
    std::string serial;       // the counter's text after this request's step
    std::exception_ptr error; // why the counter refused this request; it then has no serial
};

class SerialBatcher {
public:
    // Reads the counter, steps it for the batch (see advance) and writes the file once, holding
    // whatever locks keep other writers out. 0, or the code that fails every request of the
    // batch; an exception fails every request the counter had not refused already.
    using Commit = std::function<int(std::vector<SerialRequest*>& batch)>;

    // The batcher of this process, shared by every thread that takes serials from files.
    static SerialBatcher& instance();

    // Queues a request for n serial steps of `cfg_path` and waits until a batch holding it was
    // committed, leading that batch with `commit` when no other thread leads one. 0 with
    // *serial set; the commit's code for a failed batch; rethrows the request's error.
    int take(const std::string& cfg_path, std::int32_t n, const Commit& commit,
             std::string* serial);

    // Steps `text` by each request's n in turn (increment_serial_text) and gives the text after
    // the last step that succeeded. A request the counter refuses (exhausted, invalid) keeps
    // its exception and leaves the counter where it was for the next one. When every request
    // was refused the first one's exception is thrown, so that nothing is written.
    static std::string advance(const std::string& text, std::vector<SerialRequest*>& batch);

    // Requests waiting for a batch to take them (for tests that hold a batch in flight).
    std::size_t queued() const;

private:
    struct Waiting {
        std::string path;
        SerialRequest request;
        int code = 0;
        bool done = false;
    };
    std::vector<Waiting*> take_batch(const std::string& path);
    void lead(const std::string& path, const Commit& commit);

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<Waiting*> queue_;
    bool leading_ = false;
};
