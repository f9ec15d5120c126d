#pragma once
// How kvlmp prints devices: the text line and JSON object of a list entry, and the JSON object
// of a device's information.

#include "disklist.h"
#include "flashinf.h"

#include <QJsonObject>

#include <cstddef>
#include <string>

// "<index>  <path>  <display name>  chip=0x000a model=... type=... track=0x... uuid=0x...
// drive=<n> interface=<path>"; "none" for a track id or uuid the device did not give.
std::string device_line(std::size_t index, const Dlist::DEVICE_INF& device);
QJsonObject device_json(std::size_t index, const Dlist::DEVICE_INF& device);

// The FLASH_INF fields and the decoded parameter items.
QJsonObject flash_info_json(const FLASH_INF& info);

// One compact JSON object and a line end.
std::string json_line(const QJsonObject& object);
