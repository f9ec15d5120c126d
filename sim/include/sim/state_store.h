#pragma once
// A state folder: each bridge keeps its state there across runs.
//
//     <state>/dev<k>/state.json   model, chip id, registers, boot mode, track id, link, Opal, disk
//     <state>/dev<k>/flash.bin    the raw flash, exactly the flash size
//     <state>/dev<k>/efuse.bin    the eFuse bytes
//     <state>/dev<k>/volume/      the files of the formatted volume
//
// One process at a time: the folder's lock file keeps a second one out. A damaged state is
// reported and left as it is, never replaced.

#include "sim/bridge.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class FileLock;
}

namespace sim {

// Why a state folder cannot be used: in use by another process, unreadable, or damaged.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a saved bridge is made of.
struct SavedBridge {
    BridgeConfig config;
    ResumeState resume;
    std::uint32_t flash_size = 0;
    // The flash sectors that are not erased, by offset; every other sector reads 0xFF.
    std::map<std::uint32_t, std::vector<std::uint8_t>> flash_sectors;
    std::vector<std::uint8_t> efuse;
    std::map<std::uint32_t, std::uint32_t> registers; // writable register offsets
    nlohmann::json opal;                              // null: no Opal drive
};

class StateStore {
public:
    static constexpr const char* kLockFileName = "sim.lock";

    // Opens `dir`, creating it when missing, and locks it. Throws StateError.
    explicit StateStore(const std::filesystem::path& dir);
    ~StateStore();
    StateStore(const StateStore&) = delete;
    StateStore& operator=(const StateStore&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path device_dir(const std::string& key) const { return dir_ / key; }
    // Throws StateError when something other than a folder stands where the device's folder
    // belongs.
    bool has_device(const std::string& key) const;
    // The chip id a saved device holds, without reading the rest. Throws StateError when
    // damaged.
    std::uint16_t saved_chip_id(const std::string& key) const;

    // Reads a saved bridge. Throws StateError naming the file and what is wrong.
    SavedBridge load(const std::string& key) const;
    // Writes a bridge's state: state.json and efuse.bin whole (replaced atomically) unless they
    // hold what this store wrote last, flash.bin where it changed since the last save. Throws
    // StateError when a file cannot be written.
    void save(Bridge& bridge);

private:
    // What a save wrote into a device's folder, so that the next one skips what is unchanged.
    struct Written {
        std::vector<std::uint8_t> efuse;
        std::string state;
    };

    // One device's saves go one after the other, so its sectors land in the order they
    // changed; different devices are saved at the same time.
    struct DeviceSaves {
        std::mutex mutex;
        Written written; // under mutex
    };
    DeviceSaves& saves_of(const std::string& key);

    std::filesystem::path dir_;
    std::unique_ptr<platform::FileLock> lock_;
    std::mutex mutex_;                                          // guards the map only
    std::map<std::string, std::unique_ptr<DeviceSaves>> saves_; // by device key
};

} // namespace sim
