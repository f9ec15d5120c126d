#pragma once
// What an Opal drive presents to the host, read without a TCG exchange: the disk model shows the
// shadow MBR at the start of the disk while shadowing is active, and tests check the drive's
// state through it.

#include "sim/opal_drive.h"

#include <cstddef>
#include <cstdint>

namespace sim {

struct OpalDriveStatus {
    bool opal_supported = false;
    bool sid_pin_is_msid = false; // nobody has given SID a password of their own
    bool locking_sp_active = false;
    bool global_range_set_up = false;
    bool mbr_enabled = false;
    bool mbr_done = false;
    bool sid_locked_out = false;
    bool admin1_locked_out = false;
    bool mbr_write_session_open = false;
    // Advances whenever a revert discards the media key: the user data on the disk is gone.
    std::uint32_t media_key_generation = 0;
    // Bytes of the MBR table, which covers the disk from LBA 0 while shadowing is active.
    std::uint64_t mbr_table_size = 0;
    // Bytes up to the end of the last MBR write; the rest of the table reads as zero.
    std::uint64_t mbr_written_size = 0;

    // The host reads the shadow MBR, read-only, instead of the medium.
    bool shadow_mbr_active() const { return locking_sp_active && mbr_enabled && !mbr_done; }
};

// The status of a drive made by make_opal_drive(); any other OpalDrive gives a default status.
OpalDriveStatus opal_drive_status(const OpalDrive& drive);

// Copies the MBR table's bytes [offset, offset + length) into `out` (`length` bytes). Returns
// false, leaving `out` untouched, when the range leaves the table or the drive was not made by
// make_opal_drive().
bool read_shadow_mbr(const OpalDrive& drive, std::uint64_t offset, std::uint8_t* out,
                     std::size_t length);

} // namespace sim
