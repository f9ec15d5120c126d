/*
 * Builds command blocks: the first byte holds osk_cdb::kLength, followed by the CDB with op code,
 * command, subcommand, and a little-endian address and transfer length at fixed offsets.
 * osk_direction gives the data direction for an op.
 */
#include "osk_cmd.h"

#include "byte_order.h"

CdbBlock make_osk_cdb(std::uint8_t op, OskCommand command, std::uint32_t address,
                      std::uint32_t length) {
    CdbBlock block;
    block.bytes[0] = osk_cdb::kLength;
    std::uint8_t* cdb = block.bytes + 1;
    cdb[osk_cdb::kOpCode] = op;
    cdb[osk_cdb::kCommand] = command.cmd;
    cdb[osk_cdb::kSubCommand] = command.subcmd;
    put_le32(cdb + osk_cdb::kAddress, address);
    put_le32(cdb + osk_cdb::kTransferLength, length);
    return block;
}

// Only OSK_OP_READ reads from the device; every other op sends data.
std::uint8_t osk_direction(std::uint8_t op) {
    return op == OSK_OP_READ ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
}
