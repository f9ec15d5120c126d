#pragma once
// Which files fit a chip: configuration files by their names, firmware images by their headers
// and the device's flash size, LED images by their magic. Shared by the file selectors and by
// kvlmp run.

#include "disklist.h"
#include "flash_map.h"
#include "ic.h"

#include <QFileInfo>
#include <QFileInfoList>
#include <QString>

#include <cstdint>

namespace file_fit {

// The flash size that rejects no image: no device, or its flash ID could not be read.
constexpr std::uint32_t kUnknownFlashSize = flash_map::kUnknownFlashSize;

// Orders a configuration folder's listing for a chip (an unidentified chip when `chip` is
// null): the chip family's default file first, then the family's other files in reverse
// listing order, then files named after no family in listing order. Files of another family
// are dropped.
QFileInfoList order_cfg_files(const QFileInfoList& listing, const IC* chip);

// True when the file name marks a configuration file of a family other than the chip's.
bool cfg_of_other_family(const QString& fileName, const IC& chip);

// Whether a firmware image's header fits the chip (golden or normal image kind) and, for a
// normal image, the image ends within `flashBytes`. An unreadable image fits no chip.
bool firmware_fits(const QString& path, const IC& chip, bool golden, std::uint32_t flashBytes);

// True when the file starts with an LED image header.
bool is_led_image(const QString& path);

// The chip of a record; unidentified when the record has none.
IC chip_of(const Dlist::DEVICE_INF* device);

} // namespace file_fit
