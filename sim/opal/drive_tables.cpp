#include "drive_tables.h"

namespace sim::opal {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;

} // namespace

DriveIdentity factory_opal_identity() {
    DriveIdentity identity;
    identity.opal_supported = true;
    identity.serial = "KVS0OPAL00000001";
    identity.firmware = "OP2.1SIM";
    identity.model = "Virtual Opal SSD 512GB";
    const std::string msid = "4B56534F50414C303030303030303031";
    identity.msid.assign(msid.begin(), msid.end());
    // Below 64 KiB, as on most drives, so a full 64 KiB bridge buffer sends unframed chunks.
    identity.max_com_packet_size = 61440;
    identity.max_response_com_packet_size = 61440;
    identity.max_packet_size = 61420;
    identity.max_ind_token_size = 61384;
    // The smallest MBR table the Opal SSC allows.
    identity.mbr_table_size = 128 * kMiB;
    return identity;
}

DriveIdentity plain_drive_identity() {
    DriveIdentity identity;
    identity.serial = "KVS0PLAIN0000001";
    identity.firmware = "PL1.0SIM";
    identity.model = "Virtual SSD 512GB";
    return identity;
}

TperTables factory_tables(const DriveIdentity& identity) {
    return TperTables(PinDigest::of(identity.msid));
}

} // namespace sim::opal
