/*
 * Keeps each simulated bridge's state on disk in its own folder under a state folder, which the
 * store locks for its whole life so that no second process uses it. A device folder holds
 * state.json, flash.bin and efuse.bin. load checks all three and reads them into a SavedBridge.
 * save copies the chip's state inside with_chip, then writes only the flash sectors that need it,
 * and rewrites the eFuse and state files only when their bytes differ from the last save. An
 * unreadable or inconsistent file ends in StateError through damaged, which leaves the file as it
 * is.
 */
#include "sim/state_store.h"

#include "chip.h"
#include "flash.h"

#include "platform/file_lock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace sim {
namespace {

namespace fs = std::filesystem;

constexpr int kFormat = 1;
constexpr const char* kStateFile = "state.json";
constexpr const char* kFlashFile = "flash.bin";
constexpr const char* kEfuseFile = "efuse.bin";

const char* opal_preset_name(OpalPreset p) {
    return p == OpalPreset::NoOpal ? "no-opal" : "factory";
}

std::string hex(std::uint32_t v) {
    char buf[16];
    // Writes lowercase hex with a 0x prefix, such as 0xf8, which load reads back with stoul in
    // base 16.
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Marked noreturn because read_state and field call it from catch blocks and have no return after
// it.
[[noreturn]] void damaged(const fs::path& file, const std::string& what) {
    throw StateError("Damaged simulation state " + file.string() + ": " + what +
                     ". It was left as it is; repair or remove it, or use another state folder.");
}

void check_size(const fs::path& file, std::uint64_t expected_size) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec)
        damaged(file, "cannot be read (" + ec.message() + ")");
    if (size != expected_size)
        damaged(file, "holds " + std::to_string(size) + " bytes instead of " +
                          std::to_string(expected_size));
}

std::vector<std::uint8_t> read_file(const fs::path& file, std::uint64_t expected_size) {
    check_size(file, expected_size);
    std::vector<std::uint8_t> bytes(expected_size);
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        damaged(file, "cannot be read");
    return bytes;
}

// A sector is compared as a whole: a station's start reads every sector of every bridge's
// flash file, and a byte at a time that cost more than reading them.
bool is_sector_erased(const std::vector<std::uint8_t>& sector) {
    // Built once and shared by every call.
    static const std::vector<std::uint8_t> erased(kFlashSectorSize, 0xFF);
    return sector.size() == erased.size() &&
           std::memcmp(sector.data(), erased.data(), erased.size()) == 0;
}

// The sectors of a flash file that hold anything but erased bytes, read a sector at a time so
// that a station of many devices never holds whole flash images.
std::map<std::uint32_t, std::vector<std::uint8_t>> read_flash_sectors(const fs::path& file,
                                                                      std::uint32_t size) {
    check_size(file, size);
    std::ifstream in(file, std::ios::binary);
    std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
    std::vector<std::uint8_t> sector(kFlashSectorSize);
    // Only sectors that hold something are kept, keyed by byte offset, so an erased image costs no
    // memory.
    for (std::uint32_t offset = 0; offset < size; offset += kFlashSectorSize) {
        if (!in.read(reinterpret_cast<char*>(sector.data()), kFlashSectorSize))
            damaged(file, "cannot be read");
        if (!is_sector_erased(sector))
            sectors.emplace(offset, sector);
    }
    return sectors;
}

// A flash file of `size` erased bytes.
void create_erased_flash_file(const fs::path& file, std::uint32_t size) {
    // Writes 64 KiB of 0xFF at a time, so a 1 MiB file takes 16 writes. The loop stops early once
    // the stream fails.
    const std::vector<char> erased(std::size_t{64} * 1024, static_cast<char>(0xFF));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (std::uint32_t done = 0; done < size && out;) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::size_t>(erased.size(), size - done));
        out.write(erased.data(), n);
        done += n;
    }
    out.flush();
    if (!out)
        throw StateError("Cannot write " + file.string());
}

// Writes a whole file through a temporary one, so a crash never leaves half a file.
void replace_file(const fs::path& file, const void* data, std::size_t size) {
    // The inner scope flushes and closes the stream before the rename, so the file only takes its
    // real name once complete.
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out)
            throw StateError("Cannot write " + tmp.string());
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (ec)
        throw StateError("Cannot replace " + file.string() + ": " + ec.message());
}

nlohmann::json read_state(const fs::path& file) {
    std::ifstream in(file);
    if (!in)
        damaged(file, "cannot be opened");
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        // Parse errors become a StateError naming the file instead of escaping as json exceptions.
        damaged(file, std::string("is not valid JSON (") + e.what() + ")");
    }
}

template <typename T> T field(const nlohmann::json& j, const char* name, const fs::path& file) {
    try {
        // A missing key and a value of the wrong type both throw a json exception, and both give
        // the same message.
        return j.at(name).get<T>();
    } catch (const nlohmann::json::exception&) {
        damaged(file, std::string("lacks a valid \"") + name + "\"");
    }
}

nlohmann::json disk_to_json(const DiskState& d) {
    nlohmann::json j = {{"size", d.size_bytes}, {"partition_style", d.partition_style}};
    if (d.volume)
        j["volume"] = {{"file_system", d.volume->file_system},
                       {"label", d.volume->label},
                       {"read_only", d.volume->read_only}};
    else
        j["volume"] = nullptr;
    return j;
}

DiskState disk_from_json(const nlohmann::json& j, const fs::path& file) {
    DiskState d;
    d.size_bytes = field<std::uint64_t>(j, "size", file);
    d.partition_style = field<std::string>(j, "partition_style", file);
    if (d.partition_style != "MBR" && d.partition_style != "GPT" && d.partition_style != "RAW")
        damaged(file, "names an unknown partition style");
    const nlohmann::json& v = j.at("volume");
    if (!v.is_null())
        d.volume = Volume{field<std::string>(v, "file_system", file),
                          field<std::string>(v, "label", file), field<bool>(v, "read_only", file)};
    return d;
}

} // namespace

// The path is made absolute at once, so later messages and device folders do not depend on the
// working folder.
StateStore::StateStore(const fs::path& dir) : dir_(fs::absolute(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec)
        throw StateError("Cannot create the simulation state folder " + dir_.string() + ": " +
                         ec.message());
    const fs::path lock_file = dir_ / kLockFileName;
    platform::FileLock::Outcome outcome{};
    std::string error;
    lock_ = platform::FileLock::try_acquire(lock_file.string(), &outcome, &error);
    // Another process holding the lock gets its own message; any other failure to lock reports the
    // platform's error text.
    if (outcome == platform::FileLock::Outcome::HeldElsewhere)
        throw StateError("The simulation state folder " + dir_.string() +
                         " is in use by another process (lock file " + lock_file.string() +
                         "). Close that process or choose another folder with --sim-state.");
    if (!lock_)
        throw StateError("Cannot lock the simulation state folder: " + error);
}

StateStore::~StateStore() = default;

bool StateStore::has_device(const std::string& key) const {
    // Something else where a device's folder belongs would make every save fail unseen.
    const fs::path dir = device_dir(key);
    std::error_code ec;
    // symlink_status sees a link even when its target is gone. status then follows the link, so a
    // link to a folder is accepted and anything else in that place is refused.
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (fs::exists(status) && !fs::is_directory(fs::status(dir, ec)))
        throw StateError("The simulation state of " + key + " cannot be kept: " + dir.string() +
                         " is not a folder. Remove it or choose another folder with --sim-state.");
    // A folder without state.json counts as no saved device.
    return fs::exists(dir / kStateFile, ec);
}

std::uint16_t StateStore::saved_chip_id(const std::string& key) const {
    const fs::path file = device_dir(key) / kStateFile;
    // Reads only chip_id, without the format check that load makes.
    return field<std::uint16_t>(read_state(file), "chip_id", file);
}

SavedBridge StateStore::load(const std::string& key) const {
    const fs::path dir = device_dir(key);
    const fs::path file = dir / kStateFile;
    const nlohmann::json j = read_state(file);
    // The format is checked before any other field, so a file of another format is reported as
    // such rather than as lacking a field.
    if (!j.is_object() || field<int>(j, "format", file) != kFormat)
        damaged(file, "is not of format " + std::to_string(kFormat));

    SavedBridge s;
    s.config.chip_id = field<std::uint16_t>(j, "chip_id", file);
    const ChipPreset* preset = find_preset_by_chip_id(s.config.chip_id);
    // The chip id must name a preset, and the stored model must match that preset, so a file whose
    // model and chip id disagree is refused.
    if (!preset || field<std::string>(j, "model", file) != preset->model)
        damaged(file, "names no chip of the chip table");
    s.config.model = preset->model;
    s.config.flash_id = field<std::uint32_t>(j, "flash_id", file);
    s.config.max_buffer = field<std::uint32_t>(j, "max_buffer", file);
    s.config.link_state = field<std::uint8_t>(j, "link_state", file);
    s.config.disk = disk_from_json(j.at("disk"), file);
    const std::uint32_t flash_size = flash_size_for_id(s.config.flash_id);
    // The flash size comes from the flash id, not from the stored flash_size field. An id that
    // flash_size_for_id does not know gives 0 and is refused.
    if (flash_size == 0 || s.config.max_buffer < 4096 || s.config.max_buffer > 65536)
        damaged(file, "holds a flash id or buffer size no chip has");
    if (!parse_boot_mode(field<std::string>(j, "boot_mode", file), &s.resume.mode))
        damaged(file, "names an unknown boot mode");
    s.resume.rom_update_pending = field<bool>(j, "rom_update_pending", file);
    s.resume.hw_dma = field<bool>(j, "hw_dma", file);
    const auto registers = field<nlohmann::json>(j, "registers", file);
    if (!registers.is_object())
        damaged(file, "lacks a valid \"registers\"");
    for (const auto& [offset, value] : registers.items()) {
        try {
            // Keys are the hex strings that save writes, so "0xf8" becomes offset 248. A key or
            // value that does not parse counts as damage.
            s.registers[static_cast<std::uint32_t>(std::stoul(offset, nullptr, 16))] =
                value.get<std::uint32_t>();
        } catch (const std::exception&) {
            damaged(file, "holds a register that cannot be read: " + offset);
        }
    }
    // An absent opal entry loads as a null json value.
    s.opal = j.contains("opal") ? j.at("opal") : nlohmann::json();
    s.flash_size = flash_size;
    s.flash_sectors = read_flash_sectors(dir / kFlashFile, flash_size);
    s.efuse = read_file(dir / kEfuseFile, kEfuseSize);
    // The config's uuid is what the eFuse holds.
    s.config.ic_uuid =
        static_cast<std::uint32_t>(s.efuse[0xFC] | s.efuse[0xFD] << 8 | s.efuse[0xFE] << 16 |
                                   static_cast<std::uint32_t>(s.efuse[0xFF]) << 24);
    return s;
}

StateStore::DeviceSaves& StateStore::saves_of(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The store mutex guards only the map. Entries sit behind unique_ptr and are not removed here,
    // so the returned reference stays usable after the lock is released.
    std::unique_ptr<DeviceSaves>& saves = saves_[key];
    if (!saves)
        saves = std::make_unique<DeviceSaves>();
    return *saves;
}

void StateStore::save(Bridge& bridge) {
    DeviceSaves& saves = saves_of(bridge.key());
    // Saves of one device are serialised by its own mutex, while other devices can save at the
    // same time.
    std::lock_guard<std::mutex> guard(saves.mutex);
    const fs::path dir = device_dir(bridge.key());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        throw StateError("Cannot create " + dir.string() + ": " + ec.message());

    // json, vector and map move and free without throwing; the check cannot prove it through
    // json's internals.
    struct Snapshot { // NOLINT(bugprone-exception-escape)
        nlohmann::json state;
        std::vector<std::uint8_t> efuse;
        std::map<std::uint32_t, Flash::Sector> sectors;
        std::uint32_t flash_size = 0;
    };
    const fs::path flash_file = dir / kFlashFile;
    // A flash file that is missing, cannot be sized or has the wrong size is recreated erased
    // further down.
    const bool flash_file_ok =
        fs::exists(flash_file) && fs::file_size(flash_file, ec) == bridge.flash_size();
    const ResumeState run = bridge.run_state();
    const DiskState disk = bridge.disk();
    const auto preset = bridge.opal_preset();
    nlohmann::json unattached = bridge.unattached_opal_state();

    // Everything the files need is copied out inside with_chip, so all file writes happen after it
    // returns.
    Snapshot snap = bridge.with_chip([&](Chip& chip) {
        Snapshot s;
        s.flash_size = chip.flash().size();
        s.efuse = chip.efuse().bytes();
        nlohmann::json regs = nlohmann::json::object();
        for (const auto& [offset, value] : chip.registers().writable())
            regs[hex(offset)] = value;
        s.state = {{"format", kFormat},
                   {"model", chip.config().preset->model},
                   {"chip_id", chip.config().preset->chip_id},
                   {"flash_id", chip.config().flash_id},
                   {"flash_size", chip.flash().size()},
                   {"max_buffer", chip.config().max_buffer},
                   {"link_state", chip.config().link_state},
                   {"link", chip.registers().link_state()},
                   {"registers", regs},
                   {"track_id", chip.registers().track_id()},
                   {"ic_uuid", chip.efuse().ic_uuid()},
                   {"boot_mode", boot_mode_name(run.mode)},
                   {"rom_update_pending", run.rom_update_pending},
                   {"hw_dma", run.hw_dma}};
        if (OpalDrive* opal = chip.opal_drive())
            s.state["opal"] = {{"preset", opal_preset_name(preset.value_or(OpalPreset::Factory))},
                               {"state", opal->save(dir)}};
        else
            s.state["opal"] = unattached;
        // A missing or short flash file is created erased; then it needs every programmed
        // sector, otherwise only those changed since the last save.
        std::set<std::uint32_t> dirty = chip.flash().take_dirty_sectors();
        if (!flash_file_ok) {
            dirty.clear();
            for (std::uint32_t o = 0; o < s.flash_size; o += kFlashSectorSize)
                if (chip.flash().sector(o))
                    dirty.insert(o);
        }
        // A dirty sector that is no longer programmed is written as 0xFF, so a sector erased since
        // the last save is erased in the file too.
        for (std::uint32_t o : dirty) {
            if (const Flash::Sector* sector = chip.flash().sector(o))
                s.sectors[o] = *sector;
            else
                s.sectors[o].fill(0xFF);
        }
        return s;
    });
    snap.state["disk"] = disk_to_json(disk);

    if (!flash_file_ok)
        create_erased_flash_file(flash_file, snap.flash_size);
    if (!snap.sectors.empty()) {
        // Opening for both input and output keeps the file from being truncated, so each sector
        // overwrites only its own place: a sector at offset 0x2000 lands at byte 0x2000.
        std::fstream out(flash_file, std::ios::binary | std::ios::in | std::ios::out);
        for (const auto& [offset, bytes] : snap.sectors) {
            out.seekp(offset);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        out.flush();
        if (!out)
            throw StateError("Cannot write " + flash_file.string());
    }
    // The eFuse rarely changes and the state seldom does: a save on every handle closed would
    // otherwise rewrite both each time.
    Written& written = saves.written;
    // written starts empty, so the first save of each device in a process always writes both
    // files.
    if (written.efuse != snap.efuse) {
        replace_file(dir / kEfuseFile, snap.efuse.data(), snap.efuse.size());
        written.efuse = std::move(snap.efuse);
    }
    // The whole text is compared, so a change to any field, register or the disk rewrites the
    // file.
    std::string text = snap.state.dump(2) + "\n";
    if (written.state != text) {
        replace_file(dir / kStateFile, text.data(), text.size());
        written.state = std::move(text);
    }
}

} // namespace sim
