#pragma once
// The hubs a trace says hang below other hubs, checked before the walk ever asks: a trace is
// outside input, and a hub below itself or a chain deeper than USB allows would otherwise make
// the walk go round or down without end.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::replay {

class HubTopology {
public:
    void add_child(const std::string& hub, const std::string& child);
    // What makes the topology impossible, or nullopt when it is a tree USB allows.
    std::optional<std::string> problem() const;

private:
    std::map<std::string, std::vector<std::string>> children_;
};

} // namespace platform::replay
