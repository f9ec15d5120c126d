#pragma once
// What a front end runs with --simulate: virtual bridges from a state folder, installed as the
// platform backend for as long as the Simulation lives.

#include "sim/bus.h"
#include "sim/simulate_options.h"

#include <functional>
#include <memory>
#include <string>

namespace platform_sim {

class Simulation {
public:
    // Uninstalls the backend; the bus saves what changed as it goes.
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    sim::Bus& bus() { return *bus_; }
    std::shared_ptr<sim::Bus> shared_bus() { return bus_; }
    // The faults the bridges have been given so far, by kind.
    sim::FaultCounts faults_given() const;

private:
    friend std::unique_ptr<Simulation>
    start_simulation(const sim::SimulateOptions&,
                     std::function<std::unique_ptr<sim::OpalDrive>(sim::OpalPreset)>, std::string*);
    explicit Simulation(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}
    std::shared_ptr<sim::Bus> bus_;
};

// Opens the state folder, plugs one bridge per requested model (saved devices come back as they
// were) and installs the simulation backend. `opal_factory` makes the drive behind each bridge
// (empty: none). Returns null and a message for the user when the folder is in use or damaged,
// or a saved device is of another model than asked.
std::unique_ptr<Simulation>
start_simulation(const sim::SimulateOptions& options,
                 std::function<std::unique_ptr<sim::OpalDrive>(sim::OpalPreset)> opal_factory,
                 std::string* error);

} // namespace platform_sim
