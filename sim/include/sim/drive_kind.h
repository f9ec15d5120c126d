#pragma once

namespace sim {

// The drive interface a request arrives through.
enum class DriveKind { Disk, CdRom };

} // namespace sim
