#pragma once
// The process-wide choice of backend. A front end installs one set of services at start-up,
// before any device is touched; everything else asks for the interface it needs.

#include <memory>

namespace platform {

class DeviceIo;

struct Services {
    std::shared_ptr<DeviceIo> device_io;
};

// Replaces the installed services. Not meant to race with users of the previous set: call it at
// start-up or between tests.
void install(Services services);

// The installed services; interfaces that were not installed answer with clear failures.
Services services();

DeviceIo& device_io();

} // namespace platform
