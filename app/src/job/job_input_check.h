#pragma once
// The checks that refuse a production job before any device is touched: everything in the
// job's files and settings that would otherwise fail a device half-way, or worse, pass it with a
// wrong result (a serial cut to the page's width and shared by two devices, a key left out of
// the page, an LED image written over the firmware). The operator tool, kvlmp and the update
// workers run the same checks, so no front end can start what another would refuse.

#include "disklist.h"
#include "tool_settings_record.h"

#include <QString>

#include <cstdint>
#include <vector>

// The flash size of the device in bytes, from its flash ID (read through open_fd / close_fd and
// kept in UDK_FLASH_ID for the next caller); flash_map::kUnknownFlashSize when it cannot be read.
std::uint32_t device_flash_size(Dlist::DEVICE_INF& device);

// The flash sizes the job's image checks need, one per device in selection order: empty when
// the job writes neither firmware nor LED image. The devices are read at once, each on its own
// record, so a station's devices cost about as much as one.
std::vector<std::uint32_t> job_flash_sizes(const ToolSettingsRecord& settings,
                                           const Dlist::DLIST_SEL& devices);

// The flash size of an open device in kB, from its flash ID and the flash product table (0 or
// less when the table does not know the flash). Returns read_flash_id's result (kb 0 unless 0).
std::int32_t read_flash_size_kb(Dlist::DEVICE_INF& device, std::int32_t* kb);

// The same, without writing the record: for callers on a thread other than the ones that may
// read the record at that moment (the file selectors while the information queries run).
// UDK_FLASH_ID is used when present.
std::uint32_t read_device_flash_size(Dlist::DEVICE_INF& device);

// Empty when the job may start on devices with these flash sizes (bytes, or
// flash_map::kUnknownFlashSize); otherwise the first reason it may not, for the operator.
// Covers the configuration file of the PG step (pg_config_check.h, with the SERIAL width of the
// normal firmware image's version), the regions of the firmware, golden and LED images against
// the flash map (the LED image also against the firmware images the job writes, the normal
// image against the golden image the job writes), and the disk format settings of the format
// step.
QString check_job_inputs(const ToolSettingsRecord& settings,
                         const std::vector<std::uint32_t>& flashSizes);

// Empty when the partition style, file system and volume label can be given to the formatter:
// "GPT" or "MBR", "NTFS" or "exFAT", and a label the file system can hold (11 characters on
// exFAT, 32 on NTFS).
QString check_disk_format_settings(const QString& partition, const QString& fileSystem,
                                   const QString& label);
