/*
 * PG is a thin front: each method passes its arguments unchanged to the same-named method of d,
 * which the constructor creates once. The serial helpers fix the tag as pg_tag::kSerial, so
 * callers never name it.
 */
#include "pg.h"

#include "pg_p.h"
#include "pgparam_table.h"

PG::PG() : d(std::make_unique<PG_p>()) {}

// Defaulted here, where PG_p is a complete type, because std::unique_ptr needs a complete type to
// delete it.
PG::~PG() = default;

int PG::PGParam_Encode_Buf(const std::string& cfg_path, std::uint8_t* buf, std::uint32_t* size,
                           const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c) {
    return d->PGParam_Encode_Buf(cfg_path, buf, size, a, b, c);
}

int PG::PGParam_Encode_Buf_Serial(const std::string& cfg_path, const std::string& serial,
                                  std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                  const std::uint32_t* b, const std::uint32_t* c) {
    return d->PGParam_Encode_Buf_Serial(cfg_path, serial, buf, size, a, b, c);
}

int PG::PGParam_Encode_Buf_Scanned(const std::string& cfg_path, const std::string& serial,
                                   std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                   const std::uint32_t* b, const std::uint32_t* c) {
    return d->PGParam_Encode_Buf_Scanned(cfg_path, serial, buf, size, a, b, c);
}

// Passes on the file path and count n, with pg_tag::kSerial as the tag to change.
int PG::write_inc_serial_str(const std::string& cfg_path, std::int32_t n) {
    return d->write_inc_serial_str(cfg_path, n, pg_tag::kSerial);
}

int PG::write_inc_serial_encode_buf(const std::string& cfg_path, std::int32_t n, std::uint8_t* buf,
                                    std::uint32_t* size, const std::uint32_t* a,
                                    const std::uint32_t* b, const std::uint32_t* c) {
    return d->write_inc_serial_encode_buf(cfg_path, n, buf, size, a, b, c);
}

std::string PG::PGParam_Verify_Buf(const std::uint8_t* page, std::int32_t length,
                                   const std::uint32_t* a, const std::uint32_t* b,
                                   const std::uint32_t* c) {
    return d->PGParam_Verify_Buf(page, length, a, b, c);
}

// Reads the text stored under pg_tag::kSerial.
std::string PG::Get_Serial_Str() const {
    return d->PGParam_Get_Text(pg_tag::kSerial);
}

bool PG::increment_failed() const {
    return d->increment_failed();
}
