/*
 * Builds a whole backend from a loaded TraceSession, with every service answering from the
 * recording. Device I/O gives out its own handle numbers and asks the session to serve each
 * request by path. It passes any notices recorded behind a request through a NoticeHub it shares
 * with the notifier. The notifier also delivers the session's initial notices on registration. USB
 * tree, volume, format and random queries are looked up by a key made of the operation and its
 * arguments. load_replay loads the trace, makes the sandbox and wires the services together.
 */
#include "platform/device_io.h"
#include "platform/device_notifier.h"
#include "platform/disk_formatter.h"
#include "platform/random_source.h"
#include "platform/replay/replay.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"
#include "replay_session.h"

#include <cstring>
#include <map>

namespace platform::replay {
namespace {

using Session = std::shared_ptr<TraceSession>;

// Where replayed notices go: the notifier's callback, shared with the device I/O that finds
// them behind the requests it serves.
class NoticeHub {
public:
    void set(DeviceNotifier::Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = std::move(callback);
    }
    // The callback is copied under the lock and called outside it. When no callback is set, the
    // notices are dropped.
    void deliver(const std::vector<DeviceNotice>& notices) {
        DeviceNotifier::Callback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = callback_;
        }
        for (const DeviceNotice& n : notices) {
            if (callback)
                callback(n);
        }
    }

private:
    std::mutex mutex_;
    DeviceNotifier::Callback callback_;
};

class ReplayDeviceIo final : public DeviceIo {
public:
    ReplayDeviceIo(Session s, std::shared_ptr<NoticeHub> hub)
        : s_(std::move(s)), hub_(std::move(hub)) {}

    // nullopt from next_open means this open is not the recorded one. A recorded error is returned
    // as it was, with the handle left invalid.
    std::uint32_t open(const std::string& path, os_handle* handle) override {
        *handle = kInvalidHandle;
        const auto err = s_->next_open(path);
        if (!err)
            return kReplayMismatch;
        if (*err != 0)
            return *err;
        std::lock_guard<std::mutex> lock(mutex_);
        *handle = next_handle_++;
        paths_[*handle] = path;
        return 0;
    }
    bool close(os_handle handle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Closing an unknown or already closed handle reports false.
        return paths_.erase(handle) == 1;
    }
    std::uint32_t query_adapter(os_handle handle, AdapterProperties* props) override {
        const std::string path = path_of(handle);
        if (path.empty())
            return error::kInvalidHandle;
        std::uint32_t err = 0;
        // The recorded error comes back through err together with the recorded properties.
        const auto recorded = s_->adapter(path, &err);
        if (!recorded)
            return kReplayMismatch;
        *props = *recorded;
        return err;
    }
    PassThroughResult pass_through(os_handle handle, const PassThroughRequest& req) override {
        const std::string path = path_of(handle);
        if (path.empty()) {
            PassThroughResult r;
            r.system_error = error::kInvalidHandle;
            return r;
        }
        std::vector<DeviceNotice> notices;
        // Notices recorded behind this request are delivered before its result returns to the
        // caller.
        const PassThroughResult r = s_->serve(path, req, &notices);
        hub_->deliver(notices);
        return r;
    }
    std::string error_text(std::uint32_t code) override { return s_->error_text(code); }
    void debug_output(const std::string&) override {}

private:
    std::string path_of(os_handle handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = paths_.find(handle);
        return it == paths_.end() ? std::string() : it->second;
    }

    Session s_;
    std::shared_ptr<NoticeHub> hub_;
    std::mutex mutex_;
    os_handle next_handle_ = 100;
    std::map<os_handle, std::string> paths_;
};

class ReplayUsbTree final : public UsbTreeSource {
public:
    explicit ReplayUsbTree(Session s) : s_(std::move(s)) {}

    std::vector<std::string> host_controllers() override {
        const auto a = ask("host_controllers", json::array());
        return a ? a->get<std::vector<std::string>>() : std::vector<std::string>();
    }
    std::optional<ControllerInfo> controller(const std::string& path) override {
        return optional(ask("controller", {path}), controller_from);
    }
    std::optional<int> hub_port_count(const std::string& hub) override {
        const auto a = ask("hub_port_count", {hub});
        return a && !a->is_null() ? std::optional<int>(a->get<int>()) : std::nullopt;
    }
    std::optional<PortConnection> port_connection(const std::string& hub, int port) override {
        return optional(ask("port_connection", {hub, port}), connection_from);
    }
    std::optional<DeviceNode> port_device(const std::string& hub, int port) override {
        return optional(ask("port_device", {hub, port}), device_node_from);
    }
    std::optional<std::string> child_hub(const std::string& hub, int port) override {
        const auto a = ask("child_hub", {hub, port});
        return a && !a->is_null() ? std::optional<std::string>(a->get<std::string>())
                                  : std::nullopt;
    }
    std::vector<std::string> descendants(const std::string& instance_id) override {
        const auto a = ask("descendants", {instance_id});
        return a ? a->get<std::vector<std::string>>() : std::vector<std::string>();
    }
    std::vector<InterfaceNode> interface_nodes() override {
        std::vector<InterfaceNode> nodes;
        if (const auto a = ask("interface_nodes", json::array())) {
            for (const json& n : *a)
                nodes.push_back(interface_node_from(n));
        }
        return nodes;
    }
    std::optional<DriveNumber> drive_number(const std::string& interface_path) override {
        return optional(ask("drive_number", {interface_path}), drive_number_from);
    }

private:
    // Answers are keyed by "usb." plus the op and its arguments; the second argument describes the
    // query in words.
    std::optional<json> ask(const std::string& op, const json& args) {
        return s_->answer(query_key("usb." + op, args),
                          "The USB tree query " + op + " " + dump_line(args));
    }
    // Turns a missing or null answer into nullopt and converts any other with from; the return
    // type follows from's result.
    template <typename F>
    static auto optional(const std::optional<json>& a, F from)
        -> std::optional<decltype(from(json()))> {
        if (!a || a->is_null())
            return std::nullopt;
        return from(*a);
    }
    Session s_;
};

class ReplayNotifier final : public DeviceNotifier {
public:
    ReplayNotifier(Session s, std::shared_ptr<NoticeHub> hub)
        : s_(std::move(s)), hub_(std::move(hub)) {}
    void set_callback(Callback callback) override { hub_->set(std::move(callback)); }
    std::uint32_t register_classes(std::uint32_t) override {
        // Each registration delivers what the session's take_initial_notices returns, through the
        // hub, to whatever callback is set at that moment.
        hub_->deliver(s_->take_initial_notices());
        return 0;
    }
    std::uint32_t unregister_classes(std::uint32_t) override { return 0; }

private:
    Session s_;
    std::shared_ptr<NoticeHub> hub_;
};

// A recorded volume's place is a folder of the machine that recorded it, and any edit of the
// trace can name another: what is written to a replayed volume goes to a folder of the replay's
// own sandbox instead, one per recorded place.
class ReplayVolumes final : public VolumeService {
public:
    ReplayVolumes(Session s, std::shared_ptr<ReplaySandbox> sandbox)
        : s_(std::move(s)), sandbox_(std::move(sandbox)) {}
    std::vector<VolumeInfo> volumes(int device_type, int device_number) override {
        std::vector<VolumeInfo> out;
        const auto a = s_->answer(query_key("volumes", {device_type, device_number}),
                                  "The volumes of drive type " + std::to_string(device_type) +
                                      " number " + std::to_string(device_number));
        if (a) {
            for (const json& v : *a) {
                VolumeInfo volume = volume_from(v);
                // The recorded drive letter is replaced with a sandbox folder, so writes land
                // inside the sandbox. The same recorded place maps to the same folder on every
                // query.
                volume.drive_letter = sandbox_->folder_for(volume.drive_letter);
                out.push_back(volume);
            }
        }
        return out;
    }

private:
    Session s_;
    std::shared_ptr<ReplaySandbox> sandbox_;
};

class ReplayFormatter final : public DiskFormatter {
public:
    explicit ReplayFormatter(Session s) : s_(std::move(s)) {}
    FormatOutcome format(const FormatRequest& request) override {
        const auto a = s_->answer(query_key("format", to_json(request)),
                                  "Formatting disk " + std::to_string(request.disk_number) +
                                      " as " + dump_line(to_json(request)));
        // An unrecorded format run returns an outcome that carries this error text.
        if (!a)
            return {"Replay: this format run is not in the recording.", {}};
        return format_outcome_from(*a);
    }

private:
    Session s_;
};

class ReplayRandom final : public RandomSource {
public:
    explicit ReplayRandom(Session s) : s_(std::move(s)) {}
    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override {
        // The key is the length alone, so recorded answers for one length are served in order.
        const auto a = s_->answer(query_key("random", json::array({length})),
                                  "A request for " + std::to_string(length) + " random bytes");
        if (!a) {
            *error = "Replay: " + s_->mismatch();
            return false;
        }
        // A recorded failure is replayed with its recorded error text.
        if (!a->at("ok").get<bool>()) {
            *error = a->at("error").get<std::string>();
            return false;
        }
        std::vector<std::uint8_t> bytes;
        from_hex(a->at("bytes").get<std::string>(), &bytes);
        // A decoded length that differs from the request is refused before copying, so out is
        // never partly filled.
        if (bytes.size() != length) {
            *error = "Replay: the recorded random bytes are damaged.";
            return false;
        }
        std::memcpy(out, bytes.data(), length);
        return true;
    }

private:
    Session s_;
};

} // namespace

bool load_replay(const std::string& trace_path, Replay* replay, std::string* error) {
    // A failed load or sandbox returns before replay is touched, leaving it as the caller passed
    // it.
    auto session = std::make_shared<TraceSession>();
    if (!session->load(trace_path, error))
        return false;
    auto sandbox = ReplaySandbox::create(error);
    if (!sandbox)
        return false;
    // One hub is shared by device I/O and the notifier, so notices found behind requests reach the
    // callback set on the notifier.
    auto hub = std::make_shared<NoticeHub>();
    replay->session = session;
    replay->sandbox = sandbox;
    replay->services.device_io = std::make_shared<ReplayDeviceIo>(session, hub);
    replay->services.usb_tree = std::make_shared<ReplayUsbTree>(session);
    replay->services.notifier = std::make_shared<ReplayNotifier>(session, hub);
    replay->services.volumes = std::make_shared<ReplayVolumes>(session, sandbox);
    replay->services.formatter = std::make_shared<ReplayFormatter>(session);
    replay->services.random = std::make_shared<ReplayRandom>(session);
    return true;
}

} // namespace platform::replay
