// eFuse reads and byte programming, the IC uuid and the user UUID.
#include "sptiperiph.h"

#include "byte_order.h"
#include "lib_log.h"
#include "op_error.h"
#include "sptiperiph_uuid.h"
#include "sptiusb_p.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

namespace {
// Program lines have always been logged under this name; log readers search for it.
constexpr const char* kProgramLogName = "SptiPeriph::efuse_write::<lambda_1>::operator ()";
} // namespace

// d carries out every command this class sends. The destructor is defaulted here, where SptiUsb_p
// is a complete type, as unique_ptr requires.
SptiPeriph::SptiPeriph() : d(std::make_unique<SptiUsb_p>()) {}
SptiPeriph::~SptiPeriph() = default;

// dst must hold length bytes.
std::int32_t SptiPeriph::efuse_read(dHandle& h, std::uint16_t address, std::uint32_t length,
                                    std::uint8_t* dst) {
    const std::int32_t rc =
        d->read_flash(h, OSK_CMD_EFUSE_READ, address, length, dst, d->timeout_s());
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
    return rc;
}

// The read's return code goes to read_result, and the answer depends only on the byte read
// compared with EFUSE_UNPROGRAMMED.
bool SptiPeriph::efuse_is_written(dHandle& h, std::uint16_t address, std::int32_t* read_result) {
    std::uint8_t value = 0;
    const std::int32_t rc = efuse_read(h, address, 1, &value);
    if (read_result)
        *read_result = rc;
    if (value == EFUSE_UNPROGRAMMED)
        return false;
    LIB_LOG(LOG_CRITICAL, "0x%x was written.(val = 0x%x)", address, value);
    return true;
}

std::int32_t SptiPeriph::efuse_write(dHandle& h, std::uint16_t start, std::uint8_t* data,
                                     std::uint32_t count) {
    // Programs a single byte with one command and logs the outcome under the fixed name, whatever
    // the result.
    const auto program = [&](std::uint16_t address, std::uint8_t value) {
        const std::int32_t rc =
            d->write_flash(h, OSK_CMD_EFUSE_PROGRAM, 0, address, 1, &value, d->timeout_s());
        if (rc == 0)
            lib_log(LOG_CRITICAL, __FILE__, kProgramLogName, __LINE__, "0x%x = 0x%x", address,
                    value);
        else
            lib_log(LOG_CRITICAL, __FILE__, kProgramLogName, __LINE__, "Error writing 0x%x = 0x%x",
                    address, value);
        return rc;
    };

    // Bytes are checked and programmed one at a time. Meeting an already-written byte stops the
    // write with -1, and the bytes programmed before it stay programmed.
    for (std::uint32_t i = 0; i < count; ++i) {
        // The address is cut to 16 bits, so start + i wraps past 0xFFFF.
        const auto address = static_cast<std::uint16_t>(start + i);
        std::int32_t rc = 0;
        if (efuse_is_written(h, address, &rc))
            return -1;
        if (rc != 0)
            return rc;

        std::uint8_t current = 0;
        rc = efuse_read(h, address, 1, &current);
        if (rc != 0)
            return rc;
        // The byte read 0xFF a moment ago, so this alters the request only if the chip changed
        // in between.
        data[i] = static_cast<std::uint8_t>(data[i] | static_cast<std::uint8_t>(~current));

        // The caller's data array is changed in place, so it ends up holding the values actually
        // sent.
        rc = program(address, data[i]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// On a failed read, the function returns the code and text stays empty.
std::int32_t SptiPeriph::efuse_read_user_uuid(dHandle& h, std::string* text) {
    text->clear();
    boost::uuids::uuid uuid{};
    constexpr std::uint32_t kWord = 4;
    // The UUID is read in 4-byte words, straight into the uuid's storage.
    for (std::uint32_t i = 0; i < EFUSE_USER_UUID_LENGTH; i += kWord) {
        const auto address = static_cast<std::uint16_t>(EFUSE_USER_UUID_ADDRESS + i);
        if (const std::int32_t rc = efuse_read(h, address, kWord, uuid.data + i))
            return rc;
    }
    // An all-0xFF area counts as never written: 0 is returned with empty text.
    const bool blank =
        std::all_of(uuid.begin(), uuid.end(), [](std::uint8_t b) { return b == 0xFF; });
    if (!blank)
        *text = uuid_text(uuid);
    return 0;
}

// On any failure, *uuid stays IC_UUID_NONE and the OpError's code is returned. The return of
// get_bootmode is not checked, and any mode other than BOOT_ROM takes the firmware command path.
std::int32_t SptiPeriph::efuse_read_ic_uuid(dHandle& h, std::uint32_t* uuid) {
    *uuid = IC_UUID_NONE;
    try {
        std::uint8_t mode = BOOT_UNKNOWN;
        d->get_bootmode(h, &mode);
        std::uint8_t bytes[EFUSE_IC_UUID_LENGTH] = {};
        if (mode == BOOT_ROM) {
            const std::int32_t rc = efuse_read(h, EFUSE_IC_UUID_ADDRESS, sizeof bytes, bytes);
            if (rc != 0)
                raise_error(rc, "Rom read failed.");
        } else {
            const std::int32_t rc =
                d->read_flash(h, OSK_CMD_IC_UUID, 0, sizeof bytes, bytes, d->timeout_s());
            if (rc != 0)
                raise_error(rc, "Flash read failed.");
        }
        *uuid = get_le32(bytes);
        return 0;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

std::int32_t SptiPeriph::efuse_write_user_uuid(dHandle& h) {
    // Generated before any command: a failing random source leaves the chip untouched.
    const boost::uuids::uuid uuid = generate_user_uuid();
    LIB_LOG(LOG_DEBUG, "Generate UUID = %s", uuid_text(uuid).c_str());

    std::uint8_t bytes[EFUSE_USER_UUID_LENGTH];
    std::copy(uuid.begin(), uuid.end(), bytes);
    // efuse_write may change bytes in place, so the value it programs can differ from the one
    // logged above.
    const std::int32_t rc = efuse_write(h, EFUSE_USER_UUID_ADDRESS, bytes, sizeof bytes);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
    return rc;
}
