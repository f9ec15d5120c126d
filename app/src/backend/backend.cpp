/*
 * Picks the platform services that device code talks to and wraps them in a Backend whose lifetime
 * keeps them in place. start_backend tries a replay file first and ignores the other options when
 * one is given. Otherwise start_device_backend starts either the simulation or the native services
 * compiled in. A record file then wraps whatever started: recording services are built around the
 * services installed at that moment and installed over them. The native and replay backends
 * install an empty Services in their destructors, so device access ends when they are destroyed.
 */
#include "backend.h"

#include <iostream>

#include "platform/replay/record.h"
#include "platform/replay/replay.h"
#include "platform/services.h"
#include "platform/sim/simulation.h"
#include "sim/opal_drive.h"

#if defined(KVLMP_NATIVE_LINUX)
#include "platform/linux/device_access.h"
#include "platform/linux/linux_services.h"
#elif defined(KVLMP_NATIVE_WINDOWS)
#include "platform/windows/backend.h"
#endif

namespace {

// Owns the running simulation, so the virtual bridges live exactly as long as this backend.
class SimulatedBackend : public Backend {
public:
    SimulatedBackend(std::unique_ptr<platform_sim::Simulation> simulation, bool report_faults)
        : simulation_(std::move(simulation)), report_faults_(report_faults) {}
    ~SimulatedBackend() override {
        // report_faults_ comes from whether the simulate options carried a fault spec, so a run
        // without faults prints nothing here.
        if (report_faults_)
            std::cerr << "faults injected: " << simulation_->faults_given().text() << '\n';
    }
    // The pointer stays valid only while this backend, which owns the simulation, is alive.
    sim::Bus* simulated_bus() override { return &simulation_->bus(); }

private:
    std::unique_ptr<platform_sim::Simulation> simulation_;
    bool report_faults_;
};

#if defined(KVLMP_NATIVE_LINUX) || defined(KVLMP_NATIVE_WINDOWS)
class NativeBackend : public Backend {
public:
    // The services are installed for this object's lifetime: installed on construction and
    // replaced by an empty set on destruction.
    explicit NativeBackend(platform::Services services) { platform::install(std::move(services)); }
    ~NativeBackend() override { platform::install(platform::Services{}); }
    std::string nothing_found_hint() const override {
        return platform::linux_backend::device_access_hint();
    }
};
#endif

// Serves a recorded session; a request that strays from it fails with a text that says where.
class ReplayBackend : public Backend {
public:
    // The session and sandbox pointers are copied out before the services are moved, so both stay
    // reachable after the replay is consumed.
    explicit ReplayBackend(platform::replay::Replay replay)
        : session_(replay.session), sandbox_(replay.sandbox) {
        platform::install(std::move(replay.services));
    }
    std::string replay_sandbox() const override { return sandbox_->path(); }
    ~ReplayBackend() override {
        // session_ keeps the session alive after the replay services are dropped here, so its
        // mismatch can still be read below.
        platform::install(platform::Services{});
        const std::string mismatch = session_->mismatch();
        if (!mismatch.empty())
            std::cerr << "kvlmp: the session left the recording: " << mismatch << '\n';
    }

private:
    std::shared_ptr<platform::replay::ReplaySession> session_;
    std::shared_ptr<platform::replay::ReplaySandbox> sandbox_;
};

// Keeps another backend installed behind a recorder.
class RecordingBackend : public Backend {
public:
    // The recorder is installed by start_backend, not here. The inner backend is kept so its
    // services and resources stay alive beneath it. replay_sandbox is not forwarded because the
    // inner backend is never a replay backend.
    explicit RecordingBackend(std::unique_ptr<Backend> inner) : inner_(std::move(inner)) {}
    sim::Bus* simulated_bus() override { return inner_->simulated_bus(); }
    std::string nothing_found_hint() const override { return inner_->nothing_found_hint(); }

private:
    std::unique_ptr<Backend> inner_;
};

std::unique_ptr<Backend> start_device_backend(const BackendOptions& options, std::string* error) {
    if (options.simulate.enabled) {
        // Every virtual bridge has an Opal drive behind it, as the demo enclosures do.
        auto simulation =
            platform_sim::start_simulation(options.simulate, sim::make_opal_drive, error);
        // start_simulation has already written the reason into error.
        if (!simulation)
            return nullptr;
        // The bridges' arrival notices of start-up go out before anyone listens, so that they
        // are not taken for hot-plug once the enumeration controller registers.
        simulation->bus().wait_idle();
        // wait_idle must come before the Backend is returned, so callers only register listeners
        // after the start-up arrivals have drained.
        return std::make_unique<SimulatedBackend>(std::move(simulation),
                                                  options.simulate.faults.has_value());
    }
#if defined(KVLMP_NATIVE_LINUX)
    return std::make_unique<NativeBackend>(platform::linux_backend::make_linux_services());
#elif defined(KVLMP_NATIVE_WINDOWS)
    return std::make_unique<NativeBackend>(platform_windows::make_services());
#else
    *error = "no native backend built for this system; use --simulate SPEC for virtual bridges";
    return nullptr;
#endif
}

} // namespace

std::unique_ptr<Backend> start_backend(const BackendOptions& options, std::string* error) {
    // A replay file takes precedence over both --simulate and --record.
    if (!options.replay_file.empty()) {
        platform::replay::Replay replay;
        if (!platform::replay::load_replay(options.replay_file, &replay, error))
            return nullptr;
        return std::make_unique<ReplayBackend>(std::move(replay));
    }
    auto backend = start_device_backend(options, error);
    // Recording wraps only a backend that started. Without a record file, the device backend is
    // returned as is.
    if (!backend || options.record_file.empty())
        return backend;
    platform::Services recording;
    // platform::services() here are the ones the device backend has just installed, so this has to
    // follow start_device_backend. On failure, the local backend is destroyed; for a native
    // backend that uninstalls its services again.
    if (!platform::replay::record_services(platform::services(), options.record_file, &recording,
                                           error))
        return nullptr;
    platform::install(std::move(recording));
    return std::make_unique<RecordingBackend>(std::move(backend));
}
