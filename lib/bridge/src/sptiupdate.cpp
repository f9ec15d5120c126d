/*
 * SptiUpdate is the public face of firmware and image operations. Every call forwards to the
 * SptiUpdate_p held in d. Boot targets are the only values translated, between the public enum and
 * the chip's boot values, in both directions. get_fw_ver_from_bin is the only call that unpacks a
 * result, splitting the private version record into three outputs. Return codes pass through
 * unchanged.
 */
#include "sptiupdate.h"

namespace {
// Public and chip boot values are the same numbers; anything else is unknown.
SptiUpdate::BootTarget to_public(std::uint8_t mode) {
    switch (mode) {
    case BOOT_ROM:
        return SptiUpdate::BOOT_TARGET_ROM;
    case BOOT_FLASH:
        return SptiUpdate::BOOT_TARGET_FLASH;
    case BOOT_GOLDEN:
        return SptiUpdate::BOOT_TARGET_GOLDEN;
    default:
        return SptiUpdate::BOOT_TARGET_UNKNOWN;
    }
}

// An unlisted target becomes BOOT_UNKNOWN and is still handed to change_boot_to, so the private
// side decides what happens with it.
std::uint8_t to_private(SptiUpdate::BootTarget target) {
    switch (target) {
    case SptiUpdate::BOOT_TARGET_ROM:
        return BOOT_ROM;
    case SptiUpdate::BOOT_TARGET_FLASH:
        return BOOT_FLASH;
    case SptiUpdate::BOOT_TARGET_GOLDEN:
        return BOOT_GOLDEN;
    default:
        return BOOT_UNKNOWN;
    }
}
} // namespace

// The destructor is defaulted here, where SptiUpdate_p is a complete type, as unique_ptr requires.
SptiUpdate::SptiUpdate() : d(std::make_unique<SptiUpdate_p>()) {}
SptiUpdate::~SptiUpdate() = default;

// Plans the flash regions from the image's own header according to form.
std::int32_t SptiUpdate::write_bin(dHandle& h, const std::string& path, BinForm form,
                                   const ProgressCallback& progress) {
    return d->write_bin(h, path, form, progress);
}

// Writes the whole file forwards, starting at the given flash address.
std::int32_t SptiUpdate::write_bin(dHandle& h, const std::string& path, std::uint32_t address,
                                   const ProgressCallback& progress) {
    return d->write_bin(h, path, address, progress);
}

// Writes one range and reads it back, making up to attempts tries.
std::int32_t SptiUpdate::update_write_ex(dHandle& h, std::uint32_t address,
                                         const std::uint8_t* data, std::uint32_t length,
                                         std::uint32_t max_block, int attempts) {
    return d->update_write_ex(h, address, data, length, max_block, attempts);
}

std::int32_t SptiUpdate::fw_checkCRC32(const std::string& path) {
    return d->fw_checkCRC32(path);
}

// The three outputs are written only when rc is 0; otherwise the caller's values stay as they
// were.
std::int32_t SptiUpdate::get_fw_ver_from_bin(const std::string& path, std::uint32_t* major,
                                             std::uint32_t* minor, std::uint32_t* third) {
    FwVersionRecord version;
    const std::int32_t rc = d->get_fw_ver_from_bin(path, &version);
    if (rc == 0) {
        *major = version.major;
        *minor = version.minor;
        *third = version.third;
    }
    return rc;
}

bool SptiUpdate::is_bin_compatible(const std::string& path, const IC& chip, bool golden) {
    return d->is_bin_compatible(path, chip, golden);
}

std::int32_t SptiUpdate::check_image_regions(const std::string& path, BinForm form,
                                             std::uint32_t flash_size, std::string* reason,
                                             const std::vector<std::string>& keep_clear) {
    return d->check_image_regions(path, form, flash_size, reason, keep_clear);
}

std::int32_t SptiUpdate::get_bin_flash_end(const std::string& path) {
    return d->get_bin_flash_end(path);
}

std::uint32_t SptiUpdate::get_file_size(const std::string& path) {
    return d->get_file_size(path);
}

// The public target is translated to the chip's boot value before it is passed on.
std::int32_t SptiUpdate::change_boot_to(dHandle& h, BootTarget target, const std::string& path) {
    return d->change_boot_to(h, to_private(target), path);
}

std::int32_t SptiUpdate::fw_restart(dHandle& h, bool force_usb2, std::uint8_t restart_target) {
    return d->fw_restart(h, force_usb2, restart_target);
}

std::int32_t SptiUpdate::read_pg(dHandle& h, std::uint8_t* dst, std::uint32_t count) {
    return d->read_pg(h, dst, count);
}

std::int32_t SptiUpdate::write_pg(dHandle& h, const std::uint8_t* src, std::uint32_t count) {
    return d->write_pg(h, src, count);
}

std::int32_t SptiUpdate::read_risc_dummy14(dHandle& h, bool* force_usb2) {
    return d->read_risc_dummy14(h, force_usb2);
}

std::int32_t SptiUpdate::force_disk(dHandle& h, std::uint8_t value) {
    return d->force_disk(h, value);
}

// The return code of get_bootmode is not checked. If it leaves mode untouched, the result is
// BOOT_TARGET_UNKNOWN.
SptiUpdate::BootTarget SptiUpdate::get_bootmode(dHandle& h) {
    std::uint8_t mode = BOOT_UNKNOWN;
    d->get_bootmode(h, &mode);
    return to_public(mode);
}

std::int32_t SptiUpdate::hwdma_set_enable(dHandle& h, bool enable) {
    return d->hwdma_set_enable(h, enable);
}

std::int32_t SptiUpdate::get_fw_max_bufSize(dHandle& h, std::uint32_t* size) {
    return d->get_fw_max_bufSize(h, size);
}

std::int32_t SptiUpdate::read_flash_id(dHandle& h, std::uint8_t* id) {
    return d->read_flash_id(h, id);
}

std::int32_t SptiUpdate::fw_write_unlock(dHandle& h) {
    return d->fw_write_unlock(h);
}

std::int32_t SptiUpdate::get_fw_ver(dHandle& h, FwVersionRecord* version, bool from_flash) {
    return d->get_fw_ver(h, version, from_flash);
}
