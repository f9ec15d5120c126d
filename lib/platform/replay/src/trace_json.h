#pragma once
// The trace's JSON forms of the seam's records.

#include "hex_bytes.h"

#include "platform/device_io.h"
#include "platform/disk_formatter.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::replay {

using json = nlohmann::json;

constexpr int kTraceFormat = 1;

using ::from_hex;
using ::to_hex;

json to_json(const ControllerInfo& v);
json to_json(const PortConnection& v);
json to_json(const DeviceNode& v);
json to_json(const InterfaceNode& v);
json to_json(const DriveNumber& v);
json to_json(const VolumeInfo& v);
json to_json(const FormatRequest& v);
json to_json(const FormatOutcome& v);

ControllerInfo controller_from(const json& j);
PortConnection connection_from(const json& j);
DeviceNode device_node_from(const json& j);
InterfaceNode interface_node_from(const json& j);
DriveNumber drive_number_from(const json& j);
VolumeInfo volume_from(const json& j);
FormatRequest format_request_from(const json& j);
FormatOutcome format_outcome_from(const json& j);

// Each answer of a trace is checked when the trace is read, so that a damaged trace is refused
// with its line instead of failing (or hanging the walk) when the answer is served. They throw
// std::exception with what is wrong.
void validate_usb_answer(const std::string& op, const json& result);
void validate_volumes(const json& result);
void validate_random(const json& line);
// A recorded transfer length, refused when no request of the tool could have had it.
std::uint32_t checked_length(const json& j);

// One line of text; invalid UTF-8 in texts from the system is replaced, never thrown about.
std::string dump_line(const json& j);

} // namespace platform::replay
