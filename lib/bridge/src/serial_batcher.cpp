/*
 * Lets concurrent callers asking for serial numbers for the same config path share one commit.
 * Each caller in take queues a Waiting record that lives on its own stack. It then sleeps until
 * another thread has answered that record or no leader is running. In the second case the caller
 * becomes the leader and runs lead, which takes every queued record for its path, passes their
 * requests to commit in queue order, and then marks them done and wakes all waiters. mutex_ guards
 * queue_, leading_ and every record's done flag; advance is the helper a commit can use to step
 * one counter text through a batch.
 */
#include "serial_batcher.h"

#include "serial_increment.h"

#include <stdexcept>

// A function-local static, so every caller shares the same queue and leader state.
SerialBatcher& SerialBatcher::instance() {
    static SerialBatcher batcher;
    return batcher;
}

int SerialBatcher::take(const std::string& cfg_path, std::int32_t n, const Commit& commit,
                        std::string* serial) {
    // queue_ holds this record's address, so take must not return until the record is done; the
    // wait below ensures that.
    Waiting me;
    me.path = cfg_path;
    me.request.n = n;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&me);
        // A thread that wakes with no leader and its own record not done leads next, and its own
        // record is in the batch because take_batch selects by this same path.
        finished_.wait(lock, [&] { return me.done || !leading_; });
        if (!me.done) {
            leading_ = true;
            lock.unlock();
            lead(cfg_path, commit);
        }
    }
    // A thrown failure wins over a return code, and the code wins over the serial, so serial is
    // written only on full success.
    if (me.request.error)
        std::rethrow_exception(me.request.error);
    if (me.code != 0)
        return me.code;
    *serial = me.request.serial;
    return 0;
}

// Records for other paths keep their order in queue_ and wait for a later leader.
std::vector<SerialBatcher::Waiting*> SerialBatcher::take_batch(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Waiting*> batch;
    std::deque<Waiting*> others;
    for (Waiting* w : queue_) {
        if (w->path == path)
            batch.push_back(w);
        else
            others.push_back(w);
    }
    queue_.swap(others);
    return batch;
}

void SerialBatcher::lead(const std::string& path, const Commit& commit) {
    const std::vector<Waiting*> batch = take_batch(path);
    // However the commit ends, its takers are answered and the next leader may start.
    struct Finish {
        SerialBatcher& self;
        const std::vector<Waiting*>& batch;
        ~Finish() {
            std::lock_guard<std::mutex> lock(self.mutex_);
            for (Waiting* w : batch)
                w->done = true;
            self.leading_ = false;
            self.finished_.notify_all();
        }
    } finish{*this, batch};

    std::vector<SerialRequest*> requests;
    requests.reserve(batch.size());
    for (Waiting* w : batch)
        requests.push_back(&w->request);
    int code = 0;
    try {
        code = commit(requests);
    } catch (...) {
        for (SerialRequest* r : requests) {
            if (!r->error)
                r->error = std::current_exception();
        }
    }
    for (Waiting* w : batch)
        w->code = code;
}

// Each request steps from the text the previous one produced, so "A+0009" with n = 1 and then n =
// 2 gives "A+0010" and then "A+0012". A refused request keeps its error and leaves the counter
// where it was. The call throws only when no request stepped at all.
std::string SerialBatcher::advance(const std::string& text, std::vector<SerialRequest*>& batch) {
    std::string counter = text;
    std::exception_ptr first_refusal;
    bool stepped = false;
    for (SerialRequest* r : batch) {
        try {
            counter = increment_serial_text(counter, r->n);
            r->serial = counter;
            stepped = true;
        } catch (const std::exception&) {
            r->error = std::current_exception();
            if (!first_refusal)
                first_refusal = r->error;
        }
    }
    if (!stepped && first_refusal)
        std::rethrow_exception(first_refusal);
    return counter;
}

// A snapshot under the lock; it can be stale as soon as the lock is released.
std::size_t SerialBatcher::queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}
