// Chip identification from the hardware id, internal id and package-type registers.
#include "sptiusb_p.h"

#include "lib_log.h"
#include "op_error.h"

namespace {
// Only chips with this hardware id have their package type read.
constexpr std::uint32_t kHwidWithPackage = 0xA001;
} // namespace

void SptiUsb_p::read_hwid(dHandle& h, IcAttributes& attrs) {
    if (get_misc_reg_base(h) != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", -1);
        raise_error(-1, "Get hwid fail.");
    }
    std::uint32_t value = 0;
    const std::int32_t rc = read_misc_reg(h, REG_HWID, &value);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        raise_error(-1, "Get hwid fail.");
    }
    // For a register value of 0xA0010002, HWID is 0xA001 and HWREV is 2.
    attrs[IC_ATTR_HWID] = value >> 16;
    attrs[IC_ATTR_HWREV] = value & 0xFFFF;
}

void SptiUsb_p::read_intID(dHandle& h, IcAttributes& attrs) {
    if (get_misc_reg_base(h) != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", -1);
        raise_error(-1, "Get intid fail.");
    }
    std::uint32_t value = 0;
    const std::int32_t rc = read_misc_reg(h, REG_INTID, &value);
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        raise_error(-1, "Get intid fail.");
    }
    // Only bits 16 to 23 are kept.
    attrs[IC_ATTR_INTID] = (value >> 16) & 0xFF;
}

// Unlike the two readers above, this one relies on read_misc_reg to resolve the base, so it must
// run after read_hwid.
void SptiUsb_p::read_pkgtype(dHandle& h, IcAttributes& attrs) {
    std::uint32_t value = 0;
    if (read_misc_reg(h, REG_PKGTYPE, &value) != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", 1);
        raise_error(-1, "Get pkgtype fail.");
    }
    // The package field is narrower on the later register block.
    attrs[IC_ATTR_PKGTYPE] =
        h.register_base() == MISC_REG_BASE_V1 ? (value >> 27) & 0x7 : (value >> 28) & 0x3;
}

// Reads the ids in order and returns -2 when no chip matches them. A failed register read returns
// -1 from raise_error.
std::int32_t SptiUsb_p::get_IC_p(dHandle& h, IC& ic) {
    try {
        IcAttributes attrs;
        read_hwid(h, attrs);
        read_intID(h, attrs);
        if (attrs[IC_ATTR_HWID] == kHwidWithPackage)
            read_pkgtype(h, attrs);
        return ic.match_chip(attrs) ? 0 : -2;
    } catch (const OpError& e) {
        LIB_LOG(LOG_CRITICAL, "%s", e.what());
        return e.code();
    }
}

// ic is overwritten even on failure, so callers must check rc before using it.
std::int32_t SptiUsb_p::get_IC(dHandle& h, IC& ic) {
    IC found;
    const std::int32_t rc = get_IC_p(h, found);
    ic = found;
    return rc;
}
