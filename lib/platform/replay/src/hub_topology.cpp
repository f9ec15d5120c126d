/*
 * Records which hubs a trace places below which, and checks that the result is a tree USB permits.
 * add_child keeps each hub's children without duplicates. problem() runs an iterative depth-first
 * walk from every hub that has children and reports the first cycle, or the first chain longer
 * than kUsbDeepestHubTier.
 */
#include "hub_topology.h"

#include "platform/usb_tree.h"

#include <algorithm>
#include <utility>

namespace platform::replay {

void HubTopology::add_child(const std::string& hub, const std::string& child) {
    // operator[] creates the entry, so every hub given a child becomes a starting point for
    // problem().
    std::vector<std::string>& known = children_[hub];
    if (std::find(known.begin(), known.end(), child) == known.end())
        known.push_back(child);
}

std::optional<std::string> HubTopology::problem() const {
    // Depth first without recursion (a chain may be as long as the trace), each hub once.
    enum class Mark { Open, Done };
    std::map<std::string, Mark> marks;
    std::map<std::string, int> chain; // hubs in the longest chain that starts at the hub
    for (const auto& [start, unused] : children_) {
        if (marks.count(start) != 0)
            continue;
        // Each stack entry holds a hub and the index of its next child to visit.
        std::vector<std::pair<std::string, std::size_t>> stack{{start, 0}};
        marks[start] = Mark::Open;
        while (!stack.empty()) {
            const std::string hub = stack.back().first;
            const auto below = children_.find(hub);
            if (below != children_.end() && stack.back().second < below->second.size()) {
                const std::string& child = below->second[stack.back().second++];
                const auto mark = marks.find(child);
                if (mark == marks.end()) {
                    marks[child] = Mark::Open;
                    stack.emplace_back(child, 0);
                } else if (mark->second == Mark::Open) {
                    // A hub still marked Open is an ancestor on the current stack, so reaching it
                    // again closes a cycle.
                    return "hub " + child + " is below itself";
                }
                continue;
            }
            // In post-order all children are Done and their chain lengths are known. A hub with no
            // children counts 1, and a hub above two leaf hubs counts 2.
            int longest = 1;
            if (below != children_.end())
                for (const std::string& child : below->second)
                    longest = std::max(longest, chain[child] + 1);
            if (longest > kUsbDeepestHubTier)
                return "a chain of " + std::to_string(longest) + " hubs from hub " + hub +
                       ", deeper than USB allows (" + std::to_string(kUsbDeepestHubTier) + ")";
            chain[hub] = longest;
            marks[hub] = Mark::Done;
            stack.pop_back();
        }
    }
    return std::nullopt;
}

} // namespace platform::replay
