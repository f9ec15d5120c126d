#include "trace_json.h"

namespace platform::replay {

std::string to_hex(const std::uint8_t* data, std::size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
    }
    return out;
}

bool from_hex(const std::string& text, std::vector<std::uint8_t>* out) {
    if (text.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out->clear();
    out->reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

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
            {"cdrom_interface", v.cdrom_interface}};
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
json to_json(const FormatRequest& v) {
    return {{"disk_number", v.disk_number},
            {"partition_type", v.partition_type},
            {"file_system", v.file_system},
            {"label", v.label}};
}
json to_json(const FormatOutcome& v) {
    return {{"format_output", v.format_output}, {"label_output", v.label_output}};
}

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
InterfaceNode interface_node_from(const json& j) {
    return {j.at("instance_id").get<std::string>(), j.at("parent_instance_id").get<std::string>(),
            j.at("disk_interface").get<std::string>(), j.at("cdrom_interface").get<std::string>()};
}
DriveNumber drive_number_from(const json& j) {
    return {j.at("device_type").get<int>(), j.at("device_number").get<int>()};
}
VolumeInfo volume_from(const json& j) {
    return {j.at("drive_letter").get<std::string>(), j.at("label").get<std::string>(),
            j.at("file_system").get<std::string>(), j.at("partition_style").get<std::string>(),
            j.at("read_only").get<bool>()};
}
FormatRequest format_request_from(const json& j) {
    return {j.at("disk_number").get<int>(), j.at("partition_type").get<std::string>(),
            j.at("file_system").get<std::string>(), j.at("label").get<std::string>()};
}
FormatOutcome format_outcome_from(const json& j) {
    return {j.at("format_output").get<std::string>(), j.at("label_output").get<std::string>()};
}

std::string dump_line(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace platform::replay
