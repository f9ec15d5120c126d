#pragma once
// The volumes of virtual drives: a bridge's drive shows its volume while the firmware runs.

#include "platform/volume_service.h"
#include "sim/bus.h"

#include <memory>

namespace platform_sim {

class SimVolumeService : public platform::VolumeService {
public:
    explicit SimVolumeService(std::shared_ptr<sim::Bus> bus);
    std::vector<platform::VolumeInfo> volumes(int device_type, int device_number) override;

private:
    std::shared_ptr<sim::Bus> bus_;
};

} // namespace platform_sim
