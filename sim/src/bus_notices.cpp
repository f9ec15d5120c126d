// The notices of the bus, delivered in order on its own thread.

#include "sim/bus.h"

#include "scheduler.h"

namespace sim {

// The batch runs later on the scheduler thread, after earlier posted batches. Sinks are copied
// under mutex_ and then called without it, so a sink unsubscribed after the copy still gets this
// batch.
void Bus::emit(std::vector<BusEvent> events) {
    if (events.empty())
        return;
    scheduler_->post([this, events = std::move(events)] {
        std::vector<EventSink> sinks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [id, sink] : sinks_)
                sinks.push_back(sink);
        }
        for (const BusEvent& e : events)
            for (const EventSink& sink : sinks)
                sink(e);
    });
}

int Bus::subscribe(EventSink sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_[next_sink_id_] = std::move(sink);
    return next_sink_id_++;
}

void Bus::unsubscribe(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(id);
}

} // namespace sim
