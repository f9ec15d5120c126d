#pragma once
// Flash programming and boot switching: image files checked and written into flash with
// read-back verification, the parameter page read and rewritten inside the configuration page,
// the boot image chosen, and the chip restarted.
//
// Results: 0 success; image-file failures give -1; device failures give the failing command's
// result (see sptiusb_p.h) unless an operation says otherwise. No operation throws; failures are
// logged as CRITICAL library lines under the operation's name.

#include "fw_image.h"
#include "sptiusb_p.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Receives the byte count of every chunk an image write has written.
using ProgressCallback = std::function<void(int)>;
// Run on an image path after its header was read; non-zero refuses the image.
using HeaderCheck = std::function<std::int32_t(const std::string& path)>;

enum class BinForm {
    Firmware, // regions 0 and 1 of the fwsig, CRC checked first
    Led,      // the range the ledheader64 describes
};

// Write attempts per chunk when the read-back differs.
constexpr int WRITE_ATTEMPTS = 3;

// fw_restart's result when the chip refused the restart command (the transport's CHECK
// CONDITION status).
constexpr std::int32_t kRestartRefused = 2;

// Whether `path` names a regular file (or a link to one): images are read only from those, so a
// FIFO or device never blocks a read or feeds it without end.
bool is_regular_image_file(const std::string& path);

class SptiUpdate_p : public virtual SptiUsb_p {
public:
    SptiUpdate_p();
    ~SptiUpdate_p() override;

    // --- image files (no device involved) ---

    // Reads the first `n` bytes of a file (16, 64, 96 or FWSIG_SIZE) into `dst`, then runs
    // `check` on the path when given. 0, or -1 when the file cannot be opened or read whole or
    // the check refuses it.
    std::int32_t get_header_from_bin(const std::string& path, std::uint8_t* dst, std::uint32_t n,
                                     const HeaderCheck& check = {});
    // 0 when the stored CRC-32 matches the CRC range of the file (read whole), else -1.
    std::int32_t fw_checkCRC32(const std::string& path);
    // 0 and the version record of an image header, or -1.
    std::int32_t get_fw_ver_from_bin(const std::string& path, FwVersionRecord* version);
    // Whether the image may be written to the chip (see image_fits_chip); an unreadable image
    // never may.
    bool is_bin_compatible(const std::string& path, const IC& chip, bool golden);
    // Flash bytes the image needs (image_flash_end), or -1 when its header cannot be read.
    std::int32_t get_bin_flash_end(const std::string& path);
    // 0 when the image's regions fit the flash map (flash_map.h) for a flash of `flash_size`
    // bytes (flash_map::kUnknownFlashSize: only the configuration page and the window bound it)
    // and stay clear of the firmware images at `keep_clear`: for an LED image the ones its job
    // writes, for a normal firmware image the golden image (check_normal_over_golden). -1 with
    // the reason otherwise, or when a header cannot be read.
    std::int32_t check_image_regions(const std::string& path, BinForm form,
                                     std::uint32_t flash_size, std::string* reason,
                                     const std::vector<std::string>& keep_clear = {});
    // Size of a file in bytes; 0xFFFFFFFF when it cannot be opened or is 4 GiB or larger.
    std::uint32_t get_file_size(const std::string& path);

    // --- flash programming ---

    // Writes a firmware or LED image. The image is checked whole before the first command (a
    // normal image also against the golden image the chip's signature area names, when it
    // boots one: keep_golden_clear); each region is written backwards, last chunk first, in
    // chunks of the firmware's maximum buffer, and `progress` (may be empty) gets every chunk's
    // byte count. 0 or -1.
    std::int32_t write_bin(dHandle& h, const std::string& path, BinForm form,
                           const ProgressCallback& progress);
    // Writes a whole file forwards at a flash address (cached window). 0 or -1.
    std::int32_t write_bin(dHandle& h, const std::string& path, std::uint32_t address,
                           const ProgressCallback& progress);
    // Writes `length` bytes (at most the firmware's buffer, which the read-back moves in one
    // command) at `address` (cached window; written through the 0xAC window) and reads them back,
    // up to `attempts` times while the read-back differs. 0; a command failure at once; or non-zero
    // (the sign of the last comparison) after `attempts` mismatches.
    std::int32_t update_write_ex(dHandle& h, std::uint32_t address, const std::uint8_t* data,
                                 std::uint32_t length, std::uint32_t max_block, int attempts);

    // --- boot switching and the configuration page ---

    // Makes the image the boot image (BOOT_FLASH, BOOT_GOLDEN: its boot type must be the
    // target, else -1 and nothing is written), or for any other target asks the chip to boot
    // its ROM update mode at the next restart.
    std::int32_t change_boot_to(dHandle& h, std::uint8_t target, const std::string& path);
    // Sets the force-USB-2.0 flag, restarts the chip (`target` is the restart sub-command) and
    // closes the handle; the device must be found again. The restart command's own errors are
    // ignored (the chip drops off the bus while answering), except a refusal: CHECK CONDITION
    // with ILLEGAL REQUEST gives kRestartRefused and leaves the handle open.
    std::int32_t fw_restart(dHandle& h, bool force_usb2, std::uint8_t target);
    // Reads `count` (at most CONF_PG_SIZE) bytes of the parameter page.
    std::int32_t read_pg(dHandle& h, std::uint8_t* dst, std::uint32_t count = CONF_PG_SIZE);
    // Replaces the first `count` (at most CONF_PG_SIZE) bytes of the parameter page, keeping
    // the signature half (taken from two reads that agree), and verifies the whole page by
    // read-back.
    std::int32_t write_pg(dHandle& h, const std::uint8_t* src, std::uint32_t count);
    // The force-USB-2.0 flag (field 0 of the firmware control register); false on failure.
    std::int32_t read_risc_dummy14(dHandle& h, bool* force_usb2);
    // Sets the force-disk field (6) of the firmware control register.
    std::int32_t force_disk(dHandle& h, std::uint8_t value);

private:
    struct WriteRegion {
        std::uint32_t file_offset;
        std::uint32_t flash_address;
        std::uint32_t length;
        bool forwards;
    };
    // The chunk size of image writes: the firmware's maximum buffer (get_fw_max_bufSize, preset
    // 0), asked once per open handle and kept in it; a failed query is asked again next time.
    std::uint32_t write_block_size(dHandle& h);
    // Throws OpError when the signature area cannot be read, or when it holds a golden image's
    // header and the normal image's regions lie over that image.
    void keep_golden_clear(dHandle& h, const FwSig& normal, const std::string& path);
    // The image file, opened once every region was found to lie inside it, so that a truncated
    // image never leaves flash half written. Throws OpError; the callers log.
    static std::ifstream open_regions(const std::string& path,
                                      const std::vector<WriteRegion>& regions);
    // Throws OpError; the callers log.
    void write_regions(dHandle& h, const std::string& path, std::ifstream& file,
                       const std::vector<WriteRegion>& regions, const ProgressCallback& progress);
};
