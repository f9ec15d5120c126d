/*
 * Turns a device record into one text line or one JSON object, and a FLASH_INF into JSON. Both
 * device forms read the record through facts_of, so the line and the object carry the same values.
 * A missing track id or uuid prints as "none" in text and as null in JSON, and an unidentified
 * chip's model and type as "unknown" or null.
 */
#include "device_text.h"

#include "ic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <cstdio>

namespace {

// A device record's fields read once; the has_ flags say whether track_id and ic_uuid carry a real
// value.
struct DeviceFacts {
    std::string path;
    std::string name;
    IC ic;
    bool has_track_id = false;
    std::uint32_t track_id = 0;
    bool has_ic_uuid = false;
    std::uint32_t ic_uuid = Dlist::kNoIcUuid;
    std::int32_t drive_number = -1;
    std::string interface_path;
};

DeviceFacts facts_of(const Dlist::DEVICE_INF& device) {
    DeviceFacts f;
    f.path = device.string_data(Dlist::UDK_PATH);
    f.name = device.string_data(Dlist::UDK_NAME);
    device.userData(Dlist::UDK_IC, f.ic);
    f.track_id = device.track_id();
    // A track id of zero is taken to mean the device gave none.
    f.has_track_id = f.track_id != 0;
    f.ic_uuid = device.unsigned_data(Dlist::UDK_IC_UUID, Dlist::kNoIcUuid);
    // kNoIcUuid is both the fallback passed in and the marker for "no uuid".
    f.has_ic_uuid = f.ic_uuid != Dlist::kNoIcUuid;
    device.userData(Dlist::UDK_DRIVE_NUMBER, f.drive_number);
    f.interface_path = device.string_data(Dlist::UDK_INTERFACE_PATH);
    return f;
}

std::string hex32(bool present, std::uint32_t value) {
    if (!present)
        return "none";
    char text[16];
    // The format always gives ten characters, e.g. 0x0000002a for 42, which fits the 16-byte
    // buffer with its terminator.
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QJsonValue number_or_null(bool present, std::uint32_t value) {
    // Widened to qint64 so that a value above the int32 range, e.g. 0xffffffff, keeps its value in
    // JSON instead of turning negative.
    return present ? QJsonValue(static_cast<qint64>(value)) : QJsonValue(QJsonValue::Null);
}

} // namespace

std::string device_line(std::size_t index, const Dlist::DEVICE_INF& device) {
    const DeviceFacts f = facts_of(device);
    char chip[16];
    // At least four hex digits, e.g. 0x000a for 10.
    std::snprintf(chip, sizeof chip, "0x%04x", f.ic.get_id());
    return std::to_string(index) + "  " + f.path + "  " + f.name + "  chip=" + chip +
           " model=" + (f.ic.is_identified() ? f.ic.get_name() : std::string("unknown")) +
           " type=" + (f.ic.is_identified() ? f.ic.get_type() : std::string("unknown")) +
           " track=" + hex32(f.has_track_id, f.track_id) +
           " uuid=" + hex32(f.has_ic_uuid, f.ic_uuid) + " drive=" + std::to_string(f.drive_number) +
           " interface=" + f.interface_path + "\n";
}

QJsonObject device_json(std::size_t index, const Dlist::DEVICE_INF& device) {
    const DeviceFacts f = facts_of(device);
    QJsonObject o;
    o[QStringLiteral("index")] = static_cast<qint64>(index);
    o[QStringLiteral("path")] = q(f.path);
    o[QStringLiteral("name")] = q(f.name);
    o[QStringLiteral("chip_id")] = static_cast<int>(f.ic.get_id());
    o[QStringLiteral("model")] =
        f.ic.is_identified() ? QJsonValue(q(f.ic.get_name())) : QJsonValue();
    o[QStringLiteral("interface_type")] =
        f.ic.is_identified() ? QJsonValue(q(f.ic.get_type())) : QJsonValue();
    o[QStringLiteral("track_id")] = number_or_null(f.has_track_id, f.track_id);
    o[QStringLiteral("ic_uuid")] = number_or_null(f.has_ic_uuid, f.ic_uuid);
    o[QStringLiteral("drive_number")] = f.drive_number;
    o[QStringLiteral("interface_path")] = q(f.interface_path);
    return o;
}

QJsonObject flash_info_json(const FLASH_INF& info) {
    QJsonObject o;
    o[QStringLiteral("device_name")] = q(info.device_name);
    o[QStringLiteral("boot_mode")] = q(info.boot_mode);
    o[QStringLiteral("ic_package_type")] = q(info.ic_package_type);
    o[QStringLiteral("ic_model")] = q(info.ic_model);
    o[QStringLiteral("fw_version")] = q(info.fw_version);
    o[QStringLiteral("fw_build_date")] = q(info.fw_build_date);
    // These three fields are wide strings, hence fromStdWString; the others go through q from
    // std::string.
    o[QStringLiteral("partition_style")] = QString::fromStdWString(info.partition_style);
    o[QStringLiteral("file_system")] = QString::fromStdWString(info.file_system);
    o[QStringLiteral("volume_label")] = QString::fromStdWString(info.volume_label);
    o[QStringLiteral("drive_letter")] = q(info.drive_letter);
    o[QStringLiteral("uuid")] = q(info.uuid);
    o[QStringLiteral("usb_link_speed")] = q(info.usb_link_speed);
    o[QStringLiteral("force_usb2")] = q(info.force_usb2);
    QJsonArray items;
    // One object per parameter item, in the order FLASH_INF holds them.
    for (const PGParamItem& item : info.items) {
        QJsonObject i;
        i[QStringLiteral("tag")] = item.tag;
        i[QStringLiteral("key")] = q(item.key);
        i[QStringLiteral("text")] = q(item.text);
        items.append(i);
    }
    o[QStringLiteral("items")] = items;
    return o;
}

std::string json_line(const QJsonObject& object) {
    // Compact output keeps the whole object on one line, so each device is one line for line-based
    // readers.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}
