/*
 * Explains why the process may not open the bridges' device nodes, or returns an empty string when
 * it can. It checks, in order, for root, then for a missing group, then primary group membership,
 * then supplementary group membership.
 */
#include "platform/linux/device_access.h"

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace platform::linux_backend {

std::string device_access_hint() {
    if (geteuid() == 0)
        return {};
    const group* entry = getgrnam(kDeviceGroup);
    if (entry == nullptr)
        return std::string("the group ") + kDeviceGroup +
               " does not exist, so the bridges' device nodes are closed to users other than "
               "root: install the kvlmp-tool package (its udev rule and group), or run as root";
    const gid_t device_group = entry->gr_gid;
    if (getegid() == device_group)
        return {};
    // The first call, with size 0, only counts the supplementary groups. A failed or short second
    // read falls through to the not-a-member message.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && getgroups(count, groups.data()) == count) {
        for (gid_t gid : groups) {
            if (gid == device_group)
                return {};
        }
    }
    return std::string("this user is not in the group ") + kDeviceGroup +
           ", to which the bridges' device nodes are open: an administrator adds it with "
           "\"usermod -aG " +
           kDeviceGroup + " <user>\" (then log in again)";
}

} // namespace platform::linux_backend
