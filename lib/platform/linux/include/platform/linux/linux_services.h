#pragma once
// The native Linux backend, assembled: install(make_linux_services()) at start-up.

#include "platform/linux/linux_disk_formatter.h"
#include "platform/linux/system_paths.h"
#include "platform/services.h"

namespace platform::linux_backend {

Services make_linux_services(const SystemPaths& paths = {},
                             const FormatterSettings& formatter = {});

} // namespace platform::linux_backend
