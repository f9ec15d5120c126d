#pragma once
// A scratch disk for tests that need a real block device: a sparse image attached to a loop
// device, detached again (with anything mounted from it) when the object goes.

#include <string>

namespace platform_tests {

class LoopDevice {
public:
    explicit LoopDevice(unsigned size_mib);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Empty when no loop device could be set up; then skip_reason() says why.
    const std::string& name() const { return name_; } // "loop3"
    const std::string& skip_reason() const { return skip_reason_; }
    // A fresh folder for mount points, removed afterwards.
    const std::string& scratch_dir() const { return dir_; }

private:
    std::string dir_;
    std::string name_;
    std::string skip_reason_;
};

} // namespace platform_tests
