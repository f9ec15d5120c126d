/*
 * Reports whether the calling process has CAP_SYS_ADMIN in its effective capability set, read with
 * the raw capget system call.
 */
#include "platform/linux/admin_rights.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::linux_backend {

bool process_has_admin_rights() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // If capget fails, an effective user ID of 0 is taken as enough.
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() == 0;
    return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

} // namespace platform::linux_backend
