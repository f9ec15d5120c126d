// kvl-usbfront: offers each virtual bridge of a state folder as a USB mass-storage device to a
// virtual machine, one Unix socket per bridge speaking the usbredir protocol as the side that
// owns the device (QEMU: -chardev socket,path=SOCKET,id=c1 -device usb-redir,chardev=c1).
//
//     kvl-usbfront --sim-state DIR --socket-dir DIR [--bridges SPEC] [--disk-size SIZE]
//                  [--restart-delay-ms N] [--sim-faults SPEC] [--verbose]
//
// --bridges takes a count or a comma list of chip models as --simulate does (default: the
// bridges the folder holds, at least one). A bridge's restart is a USB disconnect, and a
// connect once it is back, with the descriptors its parameter page gives then. The drive behind
// each bridge is <state>/dev<k>/disk.img (sparse; SIZE in bytes, or with K, M or G).

#include "sim/bus.h"
#include "sim/simulate_options.h"
#include "sim/state_store.h"
#include "usbfront/bot.h"
#include "usbfront/bridge_target.h"
#include "usbfront/descriptors.h"

#include <usbredirparser.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool g_verbose = false;
// Self-pipe: the signal handler and the bus subscriber write a byte to g_wake[1] so that poll on
// g_wake[0] returns at once; the main loop drains it each round.
int g_wake[2] = {-1, -1};
std::atomic<bool> g_stop{false};

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "kvl-usbfront: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
}

// Holds all the state of one bridge and its socket. Members are built in declaration order, so
// bridge must come before target, which is built from it, and target before bot, which is built
// from target.
struct Front {
    Front(std::string k, std::shared_ptr<sim::Bridge> b, std::shared_ptr<usbfront::DiskImage> d)
        : key(std::move(k)), bridge(std::move(b)), target(bridge, std::move(d)), bot(target) {}

    std::string key;
    std::shared_ptr<sim::Bridge> bridge;
    usbfront::BridgeTarget target;
    usbfront::BulkOnlyTarget bot;
    usbfront::Descriptors desc;
    std::string socket_path;
    // listen_fd stays open for the whole run; fd is the one accepted client, or -1.
    int listen_fd = -1;
    int fd = -1;
    usbredirparser* parser = nullptr;
    // peer_hello means the peer's hello has arrived. connected means a device connect was sent and
    // not withdrawn.
    bool peer_hello = false;
    bool connected = false;
    // Set after a disconnect to a peer that acknowledges them; no connect may be sent until
    // cb_disconnect_ack clears it.
    bool awaiting_ack = false;
    // Defers a bridge removal until the status of the current command has gone out, or until
    // disconnect_deadline passes.
    bool pending_disconnect = false;
    std::chrono::steady_clock::time_point disconnect_deadline;
    std::uint8_t configuration = 0;
    // Set on each bulk IN packet; the main loop flushes the bridge's state for such fronts at most
    // once a second.
    bool dirty = false;
};

void send_connect(Front& f);

void send_disconnect(Front& f) {
    // Cleared first, so a deferred removal ends here even when no device is connected. Without the
    // ack capability a new connect may follow at once.
    f.pending_disconnect = false;
    if (!f.connected)
        return;
    usbredirparser_send_device_disconnect(f.parser);
    f.connected = false;
    f.awaiting_ack =
        usbredirparser_peer_has_cap(f.parser, usb_redir_cap_device_disconnect_ack) != 0;
    say("%s: disconnected", f.key.c_str());
}

void send_connect(Front& f) {
    // Returns early before the hello, while a connect is out, while a disconnect is
    // unacknowledged, or while the bridge is absent, so callers can call it after any change.
    if (!f.parser || !f.peer_hello || f.connected || f.awaiting_ack || !f.bridge->present())
        return;
    const sim::UsbIdentity id = f.bridge->usb_identity();
    // Descriptors are rebuilt from the identity the bridge gives now, since a restart can change
    // it.
    f.desc = usbfront::make_descriptors(id);
    // Records the current generation so that BridgeTarget::drive_reachable accepts block commands
    // again.
    f.target.set_generation(f.bridge->generation());
    f.target.power_on();
    // reset must come before clear_halt, because clear_halt does nothing while the Bulk-Only state
    // is NeedsReset.
    f.bot.reset();
    f.bot.clear_halt(usbfront::kBulkIn);
    f.bot.clear_halt(usbfront::kBulkOut);
    f.configuration = 0;

    usb_redir_interface_info_header interfaces{};
    interfaces.interface_count = 1;
    interfaces.interface_class[0] = 0x08;
    interfaces.interface_subclass[0] = 0x06;
    interfaces.interface_protocol[0] = 0x50;
    usbredirparser_send_interface_info(f.parser, &interfaces);

    usb_redir_ep_info_header eps{};
    std::memset(eps.type, usb_redir_type_invalid, sizeof eps.type);
    const std::uint16_t ep0 = id.super_speed ? 512 : 64;
    // The endpoint tables hold OUT endpoints at 0 to 15 and IN endpoints at 16 to 31 by endpoint
    // number. Endpoint 0 fills both slots 0 and 16, and the bulk IN endpoint lands at 16 plus its
    // number.
    eps.type[0] = eps.type[16] = usb_redir_type_control;
    eps.max_packet_size[0] = eps.max_packet_size[16] = ep0;
    const int in = 16 + (usbfront::kBulkIn & 0x0F);
    const int out = usbfront::kBulkOut & 0x0F;
    eps.type[in] = eps.type[out] = usb_redir_type_bulk;
    eps.max_packet_size[in] = eps.max_packet_size[out] = f.desc.bulk_max_packet;
    usbredirparser_send_ep_info(f.parser, &eps);

    // Interface and endpoint info are sent before the connect, so the peer has them when the
    // device appears.
    usb_redir_device_connect_header connect{};
    connect.speed = id.super_speed ? usb_redir_speed_super : usb_redir_speed_high;
    connect.vendor_id = id.vid;
    connect.product_id = id.pid;
    connect.device_version_bcd = id.bcd_device;
    usbredirparser_send_device_connect(f.parser, &connect);
    f.connected = true;
    say("%s: connected %04x:%04x at %s speed", f.key.c_str(), id.vid, id.pid,
        id.super_speed ? "super" : "high");
}

// --- usbredir callbacks ---

void cb_log(void* priv, int level, const char* msg) {
    auto* f = static_cast<Front*>(priv);
    // Warnings and anything more severe are always logged; info messages only with --verbose.
    if (level <= usbredirparser_warning || (g_verbose && level <= usbredirparser_info))
        say("%s: usbredir: %s", f->key.c_str(), msg);
}

int cb_read(void* priv, std::uint8_t* data, int count) {
    auto* f = static_cast<Front*>(priv);
    // Returning 0 on EAGAIN or EINTR means there is nothing yet. -1 on end of file or error makes
    // usbredirparser_do_read report an I/O error, and the main loop then closes the client.
    const ssize_t n = ::read(f->fd, data, static_cast<std::size_t>(count));
    if (n > 0)
        return static_cast<int>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1; // closed or failed
}

int cb_write(void* priv, std::uint8_t* data, int count) {
    auto* f = static_cast<Front*>(priv);
    int done = 0;
    // Writes the whole buffer before returning, waiting up to a second at a time for the
    // non-blocking socket to drain. A slow peer therefore holds up the loop for every bridge.
    while (done < count) {
        const ssize_t n = ::write(f->fd, data + done, static_cast<std::size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{f->fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return -1;
    }
    return done;
}

void cb_hello(void* priv, usb_redir_hello_header* hello) {
    auto* f = static_cast<Front*>(priv);
    say("%s: peer %s", f->key.c_str(), hello->version);
    // A device connect may be sent only after the hello.
    f->peer_hello = true;
    send_connect(*f);
}

void cb_reset(void* priv) {
    auto* f = static_cast<Front*>(priv);
    // A USB reset from the peer returns the Bulk-Only state to waiting for a CBW, clears both
    // halts (reset first, as in send_connect) and unconfigures. Descriptors and sense stay.
    f->bot.reset();
    f->bot.clear_halt(usbfront::kBulkIn);
    f->bot.clear_halt(usbfront::kBulkOut);
    f->configuration = 0;
}

void cb_set_configuration(void* priv, std::uint64_t id, usb_redir_set_configuration_header* h) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_configuration_status_header s{};
    // Only configurations 0 and 1 exist. Any other value stalls, and the reply reports the current
    // configuration unchanged.
    if (h->configuration <= 1) {
        f->configuration = h->configuration;
        s.status = usb_redir_success;
    } else {
        s.status = usb_redir_stall;
    }
    s.configuration = f->configuration;
    usbredirparser_send_configuration_status(f->parser, id, &s);
}

void cb_get_configuration(void* priv, std::uint64_t id) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_configuration_status_header s{};
    s.status = usb_redir_success;
    s.configuration = f->configuration;
    usbredirparser_send_configuration_status(f->parser, id, &s);
}

void cb_set_alt_setting(void* priv, std::uint64_t id, usb_redir_set_alt_setting_header* h) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_alt_setting_status_header s{};
    // Only interface 0 with alternate setting 0 exists.
    s.status = (h->interface == 0 && h->alt == 0) ? usb_redir_success : usb_redir_stall;
    s.interface = h->interface;
    s.alt = 0;
    usbredirparser_send_alt_setting_status(f->parser, id, &s);
}

void cb_get_alt_setting(void* priv, std::uint64_t id, usb_redir_get_alt_setting_header* h) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_alt_setting_status_header s{};
    s.status = h->interface == 0 ? usb_redir_success : usb_redir_stall;
    s.interface = h->interface;
    // The reported alternate setting stays 0 from the value-initialised header.
    usbredirparser_send_alt_setting_status(f->parser, id, &s);
}

void cb_cancel(void*, std::uint64_t) {
    // Every packet is answered before the next is read: nothing is ever pending to cancel.
}

void cb_disconnect_ack(void* priv) {
    auto* f = static_cast<Front*>(priv);
    // Once the peer acknowledges, a connect follows at once if the bridge is back.
    f->awaiting_ack = false;
    send_connect(*f);
}

void cb_control(void* priv, std::uint64_t id, usb_redir_control_packet_header* h,
                std::uint8_t* data, int data_len) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_control_packet_header reply = *h;
    reply.status = usb_redir_success; // QEMU leaves the request's status field unset
    std::vector<std::uint8_t> in;
    bool ok = true;
    const bool dir_in = (h->requesttype & 0x80) != 0;
    // With no device connected, or a disconnect unacknowledged, every request fails with an I/O
    // error instead of a stall.
    if (!f->connected || f->awaiting_ack) {
        ok = false;
        reply.status = usb_redir_ioerror;
    } else if (h->requesttype == 0x80 && h->request == 6) { // GET_DESCRIPTOR
        if (auto d = usbfront::find_descriptor(f->desc, h->value))
            in = *d;
        else
            ok = false;
    } else if ((h->requesttype & 0x9F) == 0x80 && h->request == 0) { // GET_STATUS
        in = {0, 0};
        if ((h->requesttype & 0x1F) == 2 && f->bot.halted(static_cast<std::uint8_t>(h->index)))
            in[0] = 1;
    } else if (h->requesttype == 0x02 && h->request == 1) { // CLEAR_FEATURE(ENDPOINT_HALT)
        // wIndex carries the endpoint address; clear_halt ignores it while the Bulk-Only state
        // needs a reset.
        f->bot.clear_halt(static_cast<std::uint8_t>(h->index));
    } else if ((h->requesttype & 0x9F) == 0x00 &&
               (h->request == 1 || h->request == 3 || h->request == 0x30 || h->request == 0x31)) {
        // Device and interface features, SET_SEL, SET_ISOCH_DELAY: accepted.
    } else if (h->requesttype == 0xA1 && h->request == 0xFE) { // Get Max LUN
        in = {f->bot.max_lun()};
    } else if (h->requesttype == 0x21 && h->request == 0xFF) { // Bulk-Only Mass Storage Reset
        // Only the Bulk-Only state is reset here; halted endpoints stay halted until the host
        // clears them.
        f->bot.reset();
    } else {
        ok = false;
    }
    // A refused request stalls, unless an I/O error was already chosen.
    if (!ok && reply.status == usb_redir_success)
        reply.status = usb_redir_stall;
    if (g_verbose)
        say("%s: control %02x %02x %04x %04x %u -> %s %zu", f->key.c_str(), h->requesttype,
            h->request, h->value, h->index, h->length, ok ? "ok" : "stall", in.size());
    if (dir_in) {
        // An IN answer is cut to wLength; a stall carries no data and a zero length.
        if (in.size() > h->length)
            in.resize(h->length);
        reply.length = ok ? static_cast<std::uint16_t>(in.size()) : 0;
        usbredirparser_send_control_packet(f->parser, id, &reply,
                                           ok && !in.empty() ? in.data() : nullptr,
                                           ok ? static_cast<int>(in.size()) : 0);
    } else {
        // An OUT request reports its received length as accepted.
        reply.length = ok ? static_cast<std::uint16_t>(data_len) : 0;
        usbredirparser_send_control_packet(f->parser, id, &reply, nullptr, 0);
    }
    // The parser hands the packet data to this callback, which must free it.
    if (data)
        usbredirparser_free_packet_data(f->parser, data);
}

void cb_bulk(void* priv, std::uint64_t id, usb_redir_bulk_packet_header* h, std::uint8_t* data,
             int data_len) {
    auto* f = static_cast<Front*>(priv);
    usb_redir_bulk_packet_header reply = *h;
    reply.status = usb_redir_success;
    // The 32-bit transfer length joins length_high and length, as the 32-bit bulk length
    // capability offered in open_parser allows.
    const std::uint32_t length = static_cast<std::uint32_t>(h->length_high) << 16 | h->length;
    std::vector<std::uint8_t> in;
    bool ok = false;
    if (!f->connected || f->awaiting_ack) {
        reply.status = usb_redir_ioerror;
    } else if (h->endpoint == usbfront::kBulkIn) {
        // For IN, the requested length is the most the Bulk-Only layer may return in this packet.
        ok = f->bot.on_in(length, &in);
        f->dirty = true;
    } else if (h->endpoint == usbfront::kBulkOut) {
        ok = f->bot.on_out(data, static_cast<std::size_t>(data_len));
    } else {
        reply.status = usb_redir_inval;
    }
    if (!ok && reply.status == usb_redir_success)
        reply.status = usb_redir_stall;
    if (g_verbose)
        say("%s: bulk %02x %u (%d out) -> status %d, %zu in", f->key.c_str(), h->endpoint, length,
            data_len, reply.status, in.size());
    std::uint32_t n = 0;
    // An OUT reply reports all the host's bytes as taken, and an IN reply reports the bytes it
    // carries; a failed packet reports zero.
    if (h->endpoint & 0x80)
        n = ok ? static_cast<std::uint32_t>(in.size()) : 0;
    else
        n = ok ? static_cast<std::uint32_t>(data_len) : 0;
    // The length is split back into its low and high 16-bit halves.
    reply.length = static_cast<std::uint16_t>(n);
    reply.length_high = static_cast<std::uint16_t>(n >> 16);
    usbredirparser_send_bulk_packet(f->parser, id, &reply,
                                    (h->endpoint & 0x80) && ok && !in.empty() ? in.data() : nullptr,
                                    (h->endpoint & 0x80) && ok ? static_cast<int>(in.size()) : 0);
    if (data)
        usbredirparser_free_packet_data(f->parser, data);
    // The status of a restart command is out: now the device leaves.
    if (f->pending_disconnect && !f->bot.status_pending())
        send_disconnect(*f);
}

// priv points at the Front, which sits behind a unique_ptr, so its address survives growth of the
// fronts vector. Every callback above is registered, and the listed capabilities are offered.
void open_parser(Front& f) {
    f.parser = usbredirparser_create();
    f.parser->priv = &f;
    f.parser->log_func = cb_log;
    f.parser->read_func = cb_read;
    f.parser->write_func = cb_write;
    f.parser->hello_func = cb_hello;
    f.parser->reset_func = cb_reset;
    f.parser->set_configuration_func = cb_set_configuration;
    f.parser->get_configuration_func = cb_get_configuration;
    f.parser->set_alt_setting_func = cb_set_alt_setting;
    f.parser->get_alt_setting_func = cb_get_alt_setting;
    f.parser->cancel_data_packet_func = cb_cancel;
    f.parser->control_packet_func = cb_control;
    f.parser->bulk_packet_func = cb_bulk;
    f.parser->device_disconnect_ack_func = cb_disconnect_ack;
    std::uint32_t caps[USB_REDIR_CAPS_SIZE] = {};
    usbredirparser_caps_set_cap(caps, usb_redir_cap_connect_device_version);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_device_disconnect_ack);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_ep_info_max_packet_size);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_64bits_ids);
    usbredirparser_caps_set_cap(caps, usb_redir_cap_32bits_bulk_length);
    usbredirparser_init(f.parser, "kvl-usbfront", caps, USB_REDIR_CAPS_SIZE,
                        usbredirparser_fl_usb_host);
}

// Destroys the parser and socket and clears the connection flags, so the next accept starts a
// fresh usbredir session. Bulk-Only and SCSI state are left for the next send_connect to reset.
void close_client(Front& f) {
    if (f.parser)
        usbredirparser_destroy(f.parser);
    f.parser = nullptr;
    if (f.fd >= 0)
        ::close(f.fd);
    f.fd = -1;
    f.peer_hello = f.connected = f.awaiting_ack = f.pending_disconnect = false;
    say("%s: peer gone", f.key.c_str());
}

// A path too long for sun_path gives -1, and an old socket file at the path is removed before
// bind. The backlog is 1, and the main loop does not poll this socket while a client is connected.
int listen_on(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path)
        return -1;
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes a decimal count with an optional single K, M or G suffix in powers of 1024. Any other
// trailing text, or a zero value, is rejected. Example: "64M" gives 64 × 2^20 = 67108864; "1.5G"
// stops at '.' and fails.
bool parse_size(const std::string& text, std::uint64_t* out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    std::uint64_t mult = 1;
    if (*end == 'K' || *end == 'k')
        mult = 1ull << 10;
    else if (*end == 'M' || *end == 'm')
        mult = 1ull << 20;
    else if (*end == 'G' || *end == 'g')
        mult = 1ull << 30;
    else if (*end != 0)
        return false;
    if (*end && end[1])
        return false;
    *out = v * mult;
    return v > 0;
}

void on_signal(int) {
    // Only sets the flag and writes one byte; the pipe is non-blocking, so a full pipe drops the
    // byte instead of blocking the handler.
    g_stop = true;
    const char c = 's';
    [[maybe_unused]] ssize_t n = ::write(g_wake[1], &c, 1);
}

int usage(const char* error) {
    std::cerr << "kvl-usbfront: " << error
              << "\nusage: kvl-usbfront --sim-state DIR --socket-dir DIR [--bridges SPEC] "
                 "[--disk-size SIZE] [--restart-delay-ms N] [--sim-faults SPEC] [--verbose]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string state_dir, socket_dir, bridges_spec, faults_spec;
    std::uint64_t disk_size = 0;
    int restart_delay_ms = 1500;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value and moves i past it; returns false when the option
        // is the last argument.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        std::string* text_option = a == "--sim-state"    ? &state_dir
                                   : a == "--socket-dir" ? &socket_dir
                                   : a == "--bridges"    ? &bridges_spec
                                   : a == "--sim-faults" ? &faults_spec
                                                         : nullptr;
        if (text_option) {
            if (!value(text_option))
                return usage(("no value after " + a).c_str());
        } else if (a == "--disk-size" && value(&v)) {
            if (!parse_size(v, &disk_size))
                return usage("bad --disk-size");
        } else if (a == "--restart-delay-ms" && value(&v)) {
            // atoi gives 0 for text that is not a number.
            restart_delay_ms = std::atoi(v.c_str());
        } else if (a == "--verbose") {
            g_verbose = true;
        } else {
            return usage(("unknown or incomplete option " + a).c_str());
        }
    }
    if (state_dir.empty() || socket_dir.empty())
        return usage("--sim-state and --socket-dir are needed");
    std::optional<sim::FaultSpec> faults;
    if (!faults_spec.empty()) {
        sim::FaultSpec spec;
        std::string error;
        if (!sim::parse_fault_spec(faults_spec, &spec, &error))
            return usage(error.c_str());
        faults = spec;
    }

    // The wake pipe must exist before the handlers are installed, because on_signal writes to it.
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::shared_ptr<sim::Bus> bus;
    std::vector<std::unique_ptr<Front>> fronts;
    std::mutex events_mutex;
    std::deque<sim::BusEvent> events;
    try {
        sim::BusOptions options;
        options.state = std::make_shared<sim::StateStore>(state_dir);
        options.restart_delay = std::chrono::milliseconds(restart_delay_ms);
        std::vector<std::optional<std::string>> models;
        if (!bridges_spec.empty()) {
            std::string error;
            if (!sim::parse_simulate_spec(bridges_spec, &models, &error))
                return usage(error.c_str());
        } else {
            // Without --bridges, the saved devices dev1, dev2 and so on are counted up to the
            // first gap, and at least one bridge is made.
            for (int k = 1; options.state->has_device("dev" + std::to_string(k)); ++k)
                models.emplace_back();
            if (models.empty())
                models.emplace_back();
        }
        // The bus gets at least 10 root ports, and more only when there are more bridges.
        options.root_ports = std::max<int>(10, static_cast<int>(models.size()));
        bus = std::make_shared<sim::Bus>(options);
        for (std::size_t i = 0; i < models.size(); ++i) {
            sim::BridgeConfig config;
            const std::string key = bus->next_bridge_key();
            // An explicit model wins. Otherwise a saved device keeps its saved chip, and a new one
            // gets the default model for its position.
            if (models[i])
                config.model = *models[i];
            else if (options.state->has_device(key))
                config.chip_id = options.state->saved_chip_id(key);
            else
                config.model = sim::default_model(i);
            auto bridge = bus->add_bridge(config);
            // Each bridge's fault seed is derived from the shared seed and its index.
            if (faults)
                bridge->faults().set_random(faults->rates, sim::device_fault_seed(faults->seed, i));
            // --disk-size overrides the size the bridge's own disk gives.
            const std::uint64_t size = disk_size ? disk_size : bridge->disk().size_bytes;
            bus->save();
            std::filesystem::create_directories(options.state->device_dir(bridge->key()));
            auto disk = std::make_shared<usbfront::DiskImage>(
                options.state->device_dir(bridge->key()) / "disk.img", size);
            auto front = std::make_unique<Front>(bridge->key(), bridge, disk);
            front->socket_path = socket_dir + "/" + bridge->key() + ".sock";
            front->listen_fd = listen_on(front->socket_path);
            if (front->listen_fd < 0) {
                say("cannot listen on %s: %s", front->socket_path.c_str(), std::strerror(errno));
                return 1;
            }
            // Prints the key, socket path and model of each bridge, then "ready" once every socket
            // listens; std::endl flushes each line.
            std::cout << bridge->key() << " " << front->socket_path << " " << config.model
                      << std::endl;
            fronts.push_back(std::move(front));
        }
        // Only disk-interface notices are queued. Each is pushed under events_mutex and followed
        // by a wake byte, so the main loop handles it on its next round instead of after the 200
        // ms timeout.
        bus->subscribe([&](const sim::BusEvent& e) {
            if (e.interface != sim::Interface::Disk)
                return;
            {
                std::lock_guard<std::mutex> lock(events_mutex);
                events.push_back(e);
            }
            const char c = 'e';
            [[maybe_unused]] ssize_t n = ::write(g_wake[1], &c, 1);
        });
    } catch (const std::exception& e) {
        say("%s", e.what());
        return 1;
    }
    std::cout << "ready" << std::endl;

    auto last_save = std::chrono::steady_clock::now();
    while (!g_stop) {
        std::vector<pollfd> fds;
        // fds[0] is the wake pipe and fds[i + 1] belongs to fronts[i]: the client socket when one
        // is connected, else the listening socket. The per-front loop below relies on this order.
        fds.push_back({g_wake[0], POLLIN, 0});
        for (auto& f : fronts) {
            if (f->fd >= 0) {
                short ev = POLLIN;
                if (f->parser && usbredirparser_has_data_to_write(f->parser))
                    ev |= POLLOUT;
                fds.push_back({f->fd, ev, 0});
            } else {
                fds.push_back({f->listen_fd, POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), 200);
        if (fds[0].revents & POLLIN) {
            char buf[64];
            // The pipe is non-blocking, so the read loop empties it and then stops.
            while (::read(g_wake[0], buf, sizeof buf) > 0) {
            }
        }
        // Bus notices: a bridge left or came back.
        std::deque<sim::BusEvent> pending;
        {
            std::lock_guard<std::mutex> lock(events_mutex);
            // Swapping empties the shared queue under the lock, so the notices are handled without
            // holding it.
            pending.swap(events);
        }
        for (const auto& e : pending) {
            for (auto& f : fronts) {
                if (f->key != e.device_key || !f->parser)
                    continue;
                // A removal while a command status is still owed is deferred up to two seconds so
                // the CSW can reach the host; cb_bulk disconnects as soon as it is out. Any other
                // notice tries a connect.
                if (e.kind == platform::NoticeKind::Removal) {
                    if (f->bot.status_pending()) {
                        f->pending_disconnect = true;
                        f->disconnect_deadline =
                            std::chrono::steady_clock::now() + std::chrono::seconds(2);
                    } else {
                        send_disconnect(*f);
                    }
                } else {
                    send_connect(*f);
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < fronts.size(); ++i) {
            Front& f = *fronts[i];
            const pollfd& p = fds[i + 1];
            if (f.fd < 0) {
                if (p.revents & POLLIN) {
                    // The accepted socket is non-blocking, which cb_read and cb_write handle
                    // through EAGAIN.
                    f.fd = ::accept4(f.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (f.fd >= 0) {
                        say("%s: peer connected", f.key.c_str());
                        open_parser(f);
                    }
                }
            } else if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                // POLLHUP and POLLERR also go to do_read, where cb_read returns -1 for a closed or
                // failed socket and the client is closed.
                if (usbredirparser_do_read(f.parser) == usbredirparser_read_io_error) {
                    close_client(f);
                    continue;
                }
            }
            // A deferred removal whose status never went out is forced once the deadline passes.
            if (f.pending_disconnect && now > f.disconnect_deadline)
                send_disconnect(f);
            // Retries a connect that an earlier notice or acknowledgement could not send, but not
            // while a removal is deferred.
            if (f.parser && !f.connected && !f.awaiting_ack && f.peer_hello &&
                f.bridge->present() && !f.pending_disconnect)
                send_connect(f);
            // Output the parser has queued is written here; a failed write closes the client.
            if (f.parser && usbredirparser_has_data_to_write(f.parser) &&
                usbredirparser_do_write(f.parser) != 0)
                close_client(f);
        }
        // Bridge state is flushed at most once a second, and only for fronts that served bulk IN
        // data since the last flush.
        if (now - last_save > std::chrono::seconds(1)) {
            last_save = now;
            for (auto& f : fronts) {
                if (f->dirty)
                    bus->flush(*f->bridge);
                f->dirty = false;
            }
        }
    }
    // On shutdown each client is closed and each socket file removed, so the next start binds
    // cleanly.
    for (auto& f : fronts) {
        if (f->fd >= 0)
            close_client(*f);
        ::close(f->listen_fd);
        ::unlink(f->socket_path.c_str());
    }
    // The bus state is saved once more before exit.
    bus->save();
    say("stopped");
    return 0;
}
