#pragma once
// Whether this process may partition, make file systems and mount: the kernel asks for
// CAP_SYS_ADMIN (re-reading a partition table, mounting), which root has and a member of the
// kvlmp group does not.

namespace platform::linux_backend {

bool process_has_admin_rights();

} // namespace platform::linux_backend
