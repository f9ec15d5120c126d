#pragma once
// PG: the parameter-page operations the production job uses. Owns one PG_p for its lifetime.

#include <cstdint>
#include <memory>
#include <string>

class PG_p;

class PG {
public:
    PG();
    virtual ~PG();
    PG(const PG&) = delete;
    PG& operator=(const PG&) = delete;

    // See PG_p::PGParam_Encode_Buf (buffer of *size bytes; callers use 2048).
    int PGParam_Encode_Buf(const std::string& cfg_path, std::uint8_t* buf, std::uint32_t* size,
                           const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c);
    // See PG_p::PGParam_Encode_Buf_Serial: the page with a serial issued elsewhere.
    int PGParam_Encode_Buf_Serial(const std::string& cfg_path, const std::string& serial,
                                  std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                  const std::uint32_t* b, const std::uint32_t* c);
    // See PG_p::PGParam_Encode_Buf_Scanned: the page with a scanned serial, exactly as scanned.
    int PGParam_Encode_Buf_Scanned(const std::string& cfg_path, const std::string& serial,
                                   std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                   const std::uint32_t* b, const std::uint32_t* c);
    // See PG_p::write_inc_serial_str (tag 7); may throw the increment's errors.
    int write_inc_serial_str(const std::string& cfg_path, std::int32_t n);
    // See PG_p::write_inc_serial_encode_buf; may throw the increment's errors.
    int write_inc_serial_encode_buf(const std::string& cfg_path, std::int32_t n, std::uint8_t* buf,
                                    std::uint32_t* size, const std::uint32_t* a,
                                    const std::uint32_t* b, const std::uint32_t* c);
    // See PG_p::PGParam_Verify_Buf: the page read back against the last encode.
    std::string PGParam_Verify_Buf(const std::uint8_t* page, std::int32_t length,
                                   const std::uint32_t* a, const std::uint32_t* b,
                                   const std::uint32_t* c);
    // See PG_p::increment_failed.
    bool increment_failed() const;
    // The SERIAL text of the last encode ("n/a" when it had none), counter markers included.
    std::string Get_Serial_Str() const;

private:
    std::unique_ptr<PG_p> d;
};
