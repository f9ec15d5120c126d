/*
 * Converts the seam's record types to and from the trace's JSON and checks each recorded answer as
 * a trace is read. The readers throw on a missing key or wrong type through nlohmann's at and get,
 * and route integers through in_range, which refuses fractional, out-of-sign and too-large values
 * instead of letting the conversion wrap. The validate functions call these readers or range
 * checks only to throw and discard what they return. dump_line gives the compact one-line text
 * used for query keys.
 */
#include "trace_json.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace platform::replay {

namespace {

// nlohmann converts a number of the wrong sign or size silently, and a fractional one of any
// size, which is undefined when it does not fit; an answer the system could never have given is
// an error of the trace. `high` is at least 0.
template <typename T> T in_range(const json& j, const char* what, T low, T high) {
    if (!j.is_number_integer())
        throw std::runtime_error(std::string(what) + " is not a whole number");
    // Compared in the width the value was read in, so that nothing wraps on the way.
    bool fits = false;
    // A non-negative value is read as uint64 and compared with low floored at 0 and with high: for
    // int with low -1 and high 1<<20, 5 is compared with 0 and 1048576.
    if (j.is_number_unsigned() || j.get<std::int64_t>() >= 0) {
        const std::uint64_t v = j.get<std::uint64_t>();
        fits = v >= static_cast<std::uint64_t>(std::max<T>(low, 0)) &&
               v <= static_cast<std::uint64_t>(high);
    } else {
        // A negative value fits only a signed T and needs no upper check because high is at least
        // 0; an unsigned T refuses -3 here.
        const std::int64_t v = j.get<std::int64_t>();
        fits = std::is_signed<T>::value && v >= static_cast<std::int64_t>(low);
    }
    if (!fits)
        throw std::runtime_error(std::string(what) + " " + j.dump() + " is out of range");
    // The value is known to fit T, so this conversion is exact.
    return j.get<T>();
}

// Accepts any whole number T can hold.
template <typename T> T whole(const json& j, const char* what) {
    return in_range<T>(j, what, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
}

} // namespace

// Each to_json uses the same keys as the matching reader below, so a record written by one is read
// by the other.
json to_json(const ControllerInfo& v) {
    return {{"description", v.description}, {"root_hub", v.root_hub}};
}
json to_json(const PortConnection& v) {
    return {{"connected", v.connected}, {"is_hub", v.is_hub}};
}
json to_json(const DeviceNode& v) {
    return {{"instance_id", v.instance_id},
            {"description", v.description},
            {"hardware_id", v.hardware_id},
            {"service", v.service},
            {"device_class", v.device_class}};
}
json to_json(const InterfaceNode& v) {
    return {{"instance_id", v.instance_id},
            {"parent_instance_id", v.parent_instance_id},
            {"disk_interface", v.disk_interface},
            {"cdrom_interface", v.cdrom_interface},
            {"disk_sequence", v.disk_sequence}};
}
json to_json(const DriveNumber& v) {
    return {{"device_type", v.device_type}, {"device_number", v.device_number}};
}
json to_json(const VolumeInfo& v) {
    return {{"drive_letter", v.drive_letter},
            {"label", v.label},
            {"file_system", v.file_system},
            {"partition_style", v.partition_style},
            {"read_only", v.read_only}};
}
// The device block is always written, though format_request_from also accepts a request without
// one.
json to_json(const FormatRequest& v) {
    return {{"disk_number", v.disk_number},
            {"partition_type", v.partition_type},
            {"file_system", v.file_system},
            {"label", v.label},
            {"device",
             {{"ic_uuid", v.device.ic_uuid},
              {"track_id", v.device.track_id},
              {"usb_instance_id", v.device.usb_instance_id},
              {"disk_sequence", v.device.disk_sequence}}}};
}
json to_json(const FormatOutcome& v) {
    return {{"format_output", v.format_output}, {"label_output", v.label_output}};
}

// nlohmann's at and get throw its own exception, derived from std::exception, on a missing key or
// wrong type, which read reports with the line.
ControllerInfo controller_from(const json& j) {
    return {j.at("description").get<std::string>(), j.at("root_hub").get<std::string>()};
}
PortConnection connection_from(const json& j) {
    return {j.at("connected").get<bool>(), j.at("is_hub").get<bool>()};
}
DeviceNode device_node_from(const json& j) {
    return {j.at("instance_id").get<std::string>(), j.at("description").get<std::string>(),
            j.at("hardware_id").get<std::string>(), j.at("service").get<std::string>(),
            j.at("device_class").get<std::string>()};
}
// disk_sequence is optional and stays 0 when absent.
InterfaceNode interface_node_from(const json& j) {
    InterfaceNode node{
        j.at("instance_id").get<std::string>(), j.at("parent_instance_id").get<std::string>(),
        j.at("disk_interface").get<std::string>(), j.at("cdrom_interface").get<std::string>(), 0};
    if (j.contains("disk_sequence"))
        node.disk_sequence = whole<std::uint64_t>(j.at("disk_sequence"), "a disk sequence");
    return node;
}
DriveNumber drive_number_from(const json& j) {
    return {whole<int>(j.at("device_type"), "a device type"),
            whole<int>(j.at("device_number"), "a drive number")};
}
VolumeInfo volume_from(const json& j) {
    return {j.at("drive_letter").get<std::string>(), j.at("label").get<std::string>(),
            j.at("file_system").get<std::string>(), j.at("partition_style").get<std::string>(),
            j.at("read_only").get<bool>()};
}
// Without a device block, request.device keeps its default values.
FormatRequest format_request_from(const json& j) {
    FormatRequest request;
    request.disk_number = whole<int>(j.at("disk_number"), "a disk number");
    request.partition_type = j.at("partition_type").get<std::string>();
    request.file_system = j.at("file_system").get<std::string>();
    request.label = j.at("label").get<std::string>();
    if (j.contains("device")) {
        const json& d = j.at("device");
        request.device.ic_uuid = whole<std::uint32_t>(d.at("ic_uuid"), "an IC uuid");
        request.device.track_id = whole<std::uint32_t>(d.at("track_id"), "a track id");
        request.device.usb_instance_id = d.at("usb_instance_id").get<std::string>();
        request.device.disk_sequence =
            whole<std::uint64_t>(d.at("disk_sequence"), "a disk sequence");
    }
    return request;
}
FormatOutcome format_outcome_from(const json& j) {
    return {j.at("format_output").get<std::string>(), j.at("label_output").get<std::string>()};
}

namespace {

// Every element must be a string; an empty array passes.
void check_strings(const json& j, const char* what) {
    if (!j.is_array())
        throw std::runtime_error(std::string(what) + " is not a list");
    for (const json& e : j) {
        if (!e.is_string())
            throw std::runtime_error(std::string(what) + " holds a value that is not a text");
    }
}

// A null answer passes unchecked.
template <typename F> void nullable(const json& j, F check) {
    if (!j.is_null())
        check(j);
}

} // namespace

// Unknown ops are refused rather than stored, so replay can never be asked for an answer of an
// unchecked form.
void validate_usb_answer(const std::string& op, const json& result) {
    if (op == "host_controllers" || op == "descendants") {
        check_strings(result, op.c_str());
    } else if (op == "controller") {
        nullable(result, [](const json& j) { controller_from(j); });
    } else if (op == "hub_port_count") {
        nullable(result, [](const json& j) { in_range<int>(j, "a hub's port count", 0, 255); });
    } else if (op == "port_connection") {
        nullable(result, [](const json& j) { connection_from(j); });
    } else if (op == "port_device") {
        nullable(result, [](const json& j) { device_node_from(j); });
    } else if (op == "child_hub") {
        nullable(result, [](const json& j) {
            if (!j.is_string())
                throw std::runtime_error("a child hub is not a text");
        });
    } else if (op == "interface_nodes") {
        // Unlike the other answers, null is refused here; an empty list passes.
        if (!result.is_array())
            throw std::runtime_error("interface_nodes is not a list");
        for (const json& n : result)
            interface_node_from(n);
    } else if (op == "drive_number") {
        nullable(result, [](const json& j) {
            in_range<int>(j.at("device_type"), "a device type", 0, 0xFFFF);
            // -1 is the only negative drive number accepted.
            in_range<int>(j.at("device_number"), "a drive number", -1, 1 << 20);
        });
    } else {
        throw std::runtime_error("unknown USB tree query \"" + op + "\"");
    }
}

void validate_volumes(const json& result) {
    if (!result.is_array())
        throw std::runtime_error("volumes is not a list");
    for (const json& v : result)
        volume_from(v);
}

// length must be 0 to 65536; with ok true the bytes must be hex, otherwise error must be a string.
void validate_random(const json& line) {
    in_range<std::size_t>(line.at("length"), "a random length", 0, 1 << 16);
    if (line.at("ok").get<bool>()) {
        std::vector<std::uint8_t> bytes;
        if (!from_hex(line.at("bytes").get<std::string>(), &bytes))
            throw std::runtime_error("random bytes are not hex");
    } else {
        line.at("error").get<std::string>();
    }
}

// 64u << 20 is 67108864 bytes.
std::uint32_t checked_length(const json& j) {
    // The largest transfer a chunk of the tool ever asks for, with room to spare.
    return in_range<std::uint32_t>(j, "a transfer length", 0, 64u << 20);
}

// Indent -1 gives one line, ensure_ascii false keeps non-ASCII text as UTF-8, and replace puts
// U+FFFD for invalid UTF-8 instead of throwing.
std::string dump_line(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace platform::replay
