/*
 * Wraps each platform service in a decorator that forwards every call to the real backend and
 * writes a JSON line describing the call and its outcome. All decorators share one TraceWriter.
 * record_services creates the writer, writes a session header first, and builds a Services that
 * wraps only the members inner provides. Device I/O remembers the path each handle was opened
 * with, so later lines name paths rather than handles. Error texts are written once per code, and
 * notices are logged from inside the callback installed on the inner notifier. Opening volumes,
 * registering classes and debug output pass through without being recorded.
 */
#include "platform/replay/record.h"

#include "platform/device_io.h"
#include "platform/device_notifier.h"
#include "platform/disk_formatter.h"
#include "platform/random_source.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"
#include "platform/volume_tree.h"
#include "trace_writer.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace platform::replay {
namespace {

using Writer = std::shared_ptr<TraceWriter>;

// An absent value is written as JSON null, which the replay side turns back into nullopt.
template <typename T> json optional_json(const std::optional<T>& v) {
    return v ? to_json(*v) : json(nullptr);
}

class RecordingDeviceIo final : public DeviceIo {
public:
    RecordingDeviceIo(std::shared_ptr<DeviceIo> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}

    // Only a successful open maps the handle to its path; the line is written whatever the error.
    std::uint32_t open(const std::string& path, os_handle* handle) override {
        const std::uint32_t err = inner_->open(path, handle);
        if (err == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_[*handle] = path;
        }
        w_->write({{"t", "open"}, {"path", path}, {"error", err}});
        return err;
    }

    bool close(os_handle handle) override {
        // The path is read before the handle's entry is erased, so the close line still names it.
        const std::string path = path_of(handle);
        const bool ok = inner_->close(handle);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.erase(handle);
        }
        w_->write({{"t", "close"}, {"path", path}, {"ok", ok}});
        return ok;
    }

    std::uint32_t query_adapter(os_handle handle, AdapterProperties* props) override {
        const std::uint32_t err = inner_->query_adapter(handle, props);
        // The properties are logged even when err is nonzero, so the line holds whatever the inner
        // call left in props.
        w_->write({{"t", "adapter"},
                   {"path", path_of(handle)},
                   {"error", err},
                   {"alignment_mask", props->alignment_mask},
                   {"srb_type", props->srb_type},
                   {"max_transfer_bytes", props->max_transfer_bytes}});
        return err;
    }

    PassThroughResult pass_through(os_handle handle, const PassThroughRequest& req) override {
        const auto* data = static_cast<const std::uint8_t*>(req.data);
        // At most 16 CDB bytes are recorded, whatever cdb_length says.
        json line = {{"t", "scsi"},
                     {"path", path_of(handle)},
                     {"cdb", to_hex(req.cdb, std::min<std::size_t>(req.cdb_length, 16))},
                     {"direction", req.direction},
                     {"length", req.length},
                     {"timeout_s", req.timeout_s}};
        // With direction 0 the buffer is captured before the request as data out. With direction 1
        // it is captured after the request, once the device has filled it.
        if (req.direction == 0 && req.length > 0 && data != nullptr)
            line["data_out"] = to_hex(data, req.length);
        const PassThroughResult r = inner_->pass_through(handle, req);
        line["system_error"] = r.system_error;
        line["status"] = r.scsi_status;
        // Sense is always recorded at its full kSenseLength.
        line["sense"] = to_hex(r.sense, kSenseLength);
        if (req.direction == 1 && req.length > 0 && data != nullptr)
            line["data_in"] = to_hex(data, req.length);
        w_->write(line);
        return r;
    }

    std::string error_text(std::uint32_t code) override {
        std::string text = inner_->error_text(code);
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // insert().second is true only for a code not seen before, so each code's text reaches
            // the trace once per wrapper.
            first = texts_.insert(code).second;
        }
        if (first)
            w_->write({{"t", "error_text"}, {"code", code}, {"text", text}});
        return text;
    }

    void debug_output(const std::string& line) override { inner_->debug_output(line); }

private:
    // An unknown handle yields an empty path.
    std::string path_of(os_handle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = paths_.find(handle);
        return it == paths_.end() ? std::string() : it->second;
    }

    std::shared_ptr<DeviceIo> inner_;
    Writer w_;
    std::mutex mutex_;
    std::map<os_handle, std::string> paths_;
    std::set<std::uint32_t> texts_;
};

// Each query is logged as an op name, an argument array and a result. These are the same op names
// and argument arrays that ReplayUsbTree asks with.
class RecordingUsbTree final : public UsbTreeSource {
public:
    RecordingUsbTree(std::shared_ptr<UsbTreeSource> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}

    std::vector<std::string> host_controllers() override {
        auto r = inner_->host_controllers();
        log("host_controllers", json::array(), r);
        return r;
    }
    std::optional<ControllerInfo> controller(const std::string& path) override {
        auto r = inner_->controller(path);
        log("controller", {path}, optional_json(r));
        return r;
    }
    std::optional<int> hub_port_count(const std::string& hub) override {
        auto r = inner_->hub_port_count(hub);
        // A missing port count or child hub is logged as null.
        log("hub_port_count", {hub}, r ? json(*r) : json(nullptr));
        return r;
    }
    std::optional<PortConnection> port_connection(const std::string& hub, int port) override {
        auto r = inner_->port_connection(hub, port);
        log("port_connection", {hub, port}, optional_json(r));
        return r;
    }
    std::optional<DeviceNode> port_device(const std::string& hub, int port) override {
        auto r = inner_->port_device(hub, port);
        log("port_device", {hub, port}, optional_json(r));
        return r;
    }
    std::optional<std::string> child_hub(const std::string& hub, int port) override {
        auto r = inner_->child_hub(hub, port);
        log("child_hub", {hub, port}, r ? json(*r) : json(nullptr));
        return r;
    }
    std::vector<std::string> descendants(const std::string& instance_id) override {
        auto r = inner_->descendants(instance_id);
        log("descendants", {instance_id}, r);
        return r;
    }
    std::vector<InterfaceNode> interface_nodes() override {
        auto r = inner_->interface_nodes();
        json nodes = json::array();
        for (const InterfaceNode& n : r)
            nodes.push_back(to_json(n));
        // Takes no arguments, so its args are an empty array, as with host_controllers.
        log("interface_nodes", json::array(), nodes);
        return r;
    }
    std::optional<DriveNumber> drive_number(const std::string& interface_path) override {
        auto r = inner_->drive_number(interface_path);
        log("drive_number", {interface_path}, optional_json(r));
        return r;
    }

private:
    void log(const char* op, const json& args, const json& result) {
        w_->write({{"t", "usb"}, {"op", op}, {"args", args}, {"result", result}});
    }
    std::shared_ptr<UsbTreeSource> inner_;
    Writer w_;
};

// Only notices are logged; class registration passes straight through.
class RecordingNotifier final : public DeviceNotifier {
public:
    RecordingNotifier(std::shared_ptr<DeviceNotifier> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}

    void set_callback(Callback callback) override {
        Writer w = w_;
        // The writer and the user's callback are captured by value. Each notice is therefore
        // logged even when the user's callback is empty, and is logged before that callback runs.
        inner_->set_callback([w, callback](const DeviceNotice& n) {
            w->write({{"t", "notice"},
                      {"kind", n.kind == NoticeKind::Arrival ? "arrival" : "removal"},
                      {"class", n.device_class},
                      {"interface_path", n.interface_path}});
            if (callback)
                callback(n);
        });
    }
    std::uint32_t register_classes(std::uint32_t mask) override {
        return inner_->register_classes(mask);
    }
    std::uint32_t unregister_classes(std::uint32_t mask) override {
        return inner_->unregister_classes(mask);
    }

private:
    std::shared_ptr<DeviceNotifier> inner_;
    Writer w_;
};

class RecordingVolumes final : public VolumeService {
public:
    RecordingVolumes(std::shared_ptr<VolumeService> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}
    std::vector<VolumeInfo> volumes(int device_type, int device_number) override {
        auto r = inner_->volumes(device_type, device_number);
        json list = json::array();
        for (const VolumeInfo& v : r)
            list.push_back(to_json(v));
        w_->write({{"t", "volumes"},
                   {"device_type", device_type},
                   {"device_number", device_number},
                   {"result", list}});
        return r;
    }
    // The backend's own way to open a volume (Windows: by its name, after proving the disk).
    std::unique_ptr<VolumeTree> open_volume(const std::string& mount_point, int device_type,
                                            int device_number, const DeviceIdentity& device,
                                            std::string* error) override {
        return inner_->open_volume(mount_point, device_type, device_number, device, error);
    }

private:
    std::shared_ptr<VolumeService> inner_;
    Writer w_;
};

class RecordingFormatter final : public DiskFormatter {
public:
    RecordingFormatter(std::shared_ptr<DiskFormatter> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}
    FormatOutcome format(const FormatRequest& request) override {
        const FormatOutcome r = inner_->format(request);
        w_->write({{"t", "format"}, {"request", to_json(request)}, {"result", to_json(r)}});
        return r;
    }

private:
    std::shared_ptr<DiskFormatter> inner_;
    Writer w_;
};

class RecordingRandom final : public RandomSource {
public:
    RecordingRandom(std::shared_ptr<RandomSource> inner, Writer w)
        : inner_(std::move(inner)), w_(std::move(w)) {}
    // The inner error is collected into a local string, so it is recorded even when the caller
    // passes no error pointer. A successful fill records the bytes themselves.
    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override {
        std::string why;
        const bool ok = inner_->fill(out, length, &why);
        json line = {{"t", "random"}, {"length", length}, {"ok", ok}};
        if (ok)
            line["bytes"] = to_hex(out, length);
        else
            line["error"] = why;
        w_->write(line);
        if (!ok && error != nullptr)
            *error = why;
        return ok;
    }

private:
    std::shared_ptr<RandomSource> inner_;
    Writer w_;
};

} // namespace

bool record_services(const Services& inner, const std::string& trace_path, Services* recording,
                     std::string* error) {
    // One writer serves every wrapper, so the lines of all services land in a single file in the
    // order they are written.
    auto writer = std::make_shared<TraceWriter>(trace_path);
    if (!writer->ok()) {
        *error = "cannot create the trace file " + trace_path + ": " + std::strerror(errno);
        return false;
    }
    // The session line is written before any service can be called, so it is the trace's first
    // line.
    writer->write({{"t", "session"}, {"format", kTraceFormat}});
    // Members left empty stay empty: install() gives them its stand-ins, which have nothing
    // worth recording.
    *recording = Services{};
    if (inner.device_io)
        recording->device_io = std::make_shared<RecordingDeviceIo>(inner.device_io, writer);
    if (inner.usb_tree)
        recording->usb_tree = std::make_shared<RecordingUsbTree>(inner.usb_tree, writer);
    if (inner.notifier)
        recording->notifier = std::make_shared<RecordingNotifier>(inner.notifier, writer);
    if (inner.volumes)
        recording->volumes = std::make_shared<RecordingVolumes>(inner.volumes, writer);
    if (inner.formatter)
        recording->formatter = std::make_shared<RecordingFormatter>(inner.formatter, writer);
    if (inner.random)
        recording->random = std::make_shared<RecordingRandom>(inner.random, writer);
    return true;
}

} // namespace platform::replay
