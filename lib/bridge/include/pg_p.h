#pragma once
// PG_p: the parameter-page encoder and decoder. It owns a configuration parser, its own copy of
// the parameter table, the encoded items of the last read ("Read_Book") and the decoded items of
// the last decode. One instance serves one thread at a time; instances share nothing but the
// process-wide configuration-file locks and the serial batcher.
//
// Firmware versions are passed as pointers to the three numbers a.b.c (major, minor, third) of
// the firmware that will run the page; a null pointer counts as 0.
// Results: 0 success, negative failure (each operation lists its codes).

#include "generalparser.h"
#include "pg_element.h"
#include "pgparam_item.h"
#include "pgparam_table.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class PG_p {
public:
    PG_p();
    virtual ~PG_p();

    // Reads the configuration file and builds one encoded item per table row whose key is
    // present with the form the row needs, in table order. With a != 0 the SERIAL and PRODUCT
    // widths follow the version first. 0 (also when no item was made); -1 when the file cannot
    // be read.
    int PGParam_Read(const std::string& cfg_path, const std::uint32_t* a, const std::uint32_t* b,
                     const std::uint32_t* c);

    // Encodes the page of the configuration file into buf: the first *size bytes are zeroed and
    // the items copied from offset 0 (the zero after the last item is the end tag). -1 (logged)
    // for a null buffer or size, a file that cannot be read, a configuration without any table
    // key, or a page that does not fit into *size bytes (nothing is written past *size).
    int PGParam_Encode_Buf(const std::string& cfg_path, std::uint8_t* buf, std::uint32_t* size,
                           const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c);

    // Decodes a page read from a device into the decoded list (emptied first); the SERIAL and
    // PRODUCT widths always follow the version. Decoding stops at the end tag, at a tag without
    // a row, at a tag equal to the one before it ("PG read garbage page.", warning), and at an
    // element that does not lie whole inside `length` bytes or a USB string whose bLength is
    // below 2; items decoded before the stop stay. Never reads outside buf[0..length).
    // 0, or -1 for a null buffer or a negative length.
    int PGParam_Decode_Buf(const std::uint8_t* buf, std::int32_t length, const std::uint32_t* a,
                           const std::uint32_t* b, const std::uint32_t* c);

    // PGParam_Encode_Buf with `serial` in place of the file's SERIAL text (markers included, as
    // the file would hold it); the file is not changed. -3 (logged) when the file has no SERIAL
    // string to replace, else as PGParam_Encode_Buf.
    int PGParam_Encode_Buf_Serial(const std::string& cfg_path, const std::string& serial,
                                  std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                  const std::uint32_t* b, const std::uint32_t* c);

    // PGParam_Encode_Buf with a scanned `serial` in place of the file's SERIAL text, written
    // into the page exactly as scanned (no counter markers are taken out); the file is not
    // changed. -4 (logged) when the serial is longer than the SERIAL width of this firmware
    // holds: a cut serial could repeat. Otherwise as PGParam_Encode_Buf_Serial.
    int PGParam_Encode_Buf_Scanned(const std::string& cfg_path, const std::string& serial,
                                   std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                   const std::uint32_t* b, const std::uint32_t* c);

    // Empty when `page` (read back from a device after writing the last encode) decodes to
    // exactly the elements that encode made, in the same order; otherwise the first element that
    // does not, for the operator. Replaces the decoded list.
    std::string PGParam_Verify_Buf(const std::uint8_t* page, std::int32_t length,
                                   const std::uint32_t* a, const std::uint32_t* b,
                                   const std::uint32_t* c);

    // Adds n to the first counter of the SERIAL text (the key of `tag`, always 7) and writes the
    // file back, all under the process-wide serial lock and the file's cross-process lock
    // (CfgFileLock), so that two processes on one file never hand out the same serial. Only the
    // SERIAL value changes; every other line stays as it was. 0; -1 file not locked, not read or
    // not written; -3 no string value for the key; -2 value not replaced. An invalid counter
    // throws std::invalid_argument / std::out_of_range, a counter without room for the next
    // serial SerialCounterExhausted (see serial_increment.h); the file is then not written.
    int write_inc_serial_str(const std::string& cfg_path, std::int32_t n, std::int32_t tag);

    // Takes the next serial (n steps) of the file's counter and encodes the page with it, as
    // PGParam_Encode_Buf_Serial does. Threads that call this at once are served together by
    // the process's SerialBatcher: one of them reads the file under the serial lock and the
    // file's cross-process lock (CfgFileLock), steps the counter for each caller in the order
    // they came and writes the file once; only after that write succeeded does each caller
    // encode its own page with its own serial. The file then holds the last serial given out, so
    // no thread or process gives out any of these again. A failed read or write fails every
    // caller of the batch with its code and the file stays as it was; a counter that refuses a
    // caller's step throws to that caller only (the others of the batch get theirs). Gives the
    // take's result when it is not 0, else the encode's.
    int write_inc_serial_encode_buf(const std::string& cfg_path, std::int32_t n, std::uint8_t* buf,
                                    std::uint32_t* size, const std::uint32_t* a,
                                    const std::uint32_t* b, const std::uint32_t* c);
    // After a failed write_inc_serial_encode_buf: true when the increment failed (or threw), so
    // the file's serial did not move; false when the encode after it failed.
    bool increment_failed() const { return increment_failed_; }

    // Look-ups in Read_Book (the last PGParam_Read).
    std::string PGParam_Get_Text(std::int32_t tag) const; // "n/a" when there is no item
    // A PGP_NUMBER item's number, or a PGP_BYTES item's first payload bytes (at most 7, least
    // significant first). false for no item or another type.
    bool PGParam_Get_Number(std::int32_t tag, std::uint64_t& number) const;
    // The payload (tag byte removed) of the first item with the tag.
    bool PGParam_Get_Bytes(std::int32_t tag, std::vector<std::uint8_t>& bytes) const;
    // A copy of the decoded item with the tag (the last PGParam_Decode_Buf).
    bool PGParam_Get_Decoded(std::int32_t tag, PGParamItem& item) const;

    // Change the nodes left in the parser by the last PGParam_Read, then write them back.
    int PGParam_Set_Number(std::int32_t tag, std::int32_t value);    // 0, -2 no number node
    int PGParam_Set_Text(std::int32_t tag, const std::string& text); // 0, -2 no string node
    int PGParam_Write_Cfg(const std::string& cfg_path);              // 0, -1

    const PGParamTable& table() const { return table_; }
    const std::vector<PGParamItem>& read_book() const { return read_book_; }
    const std::vector<PGParamItem>& decoded() const { return decoded_; }

private:
    // PGParam_Read, with the SERIAL value replaced when `serial` is given (-3: no SERIAL string;
    // -4: a scanned serial wider than the page).
    int read_items(const std::string& cfg_path, const std::string* serial, SerialText form,
                   const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c);
    int encode_items(const std::string& cfg_path, const std::string* serial, SerialText form,
                     std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                     const std::uint32_t* b, const std::uint32_t* c);
    // The new SERIAL text from the one in the file.
    using CounterStep = std::function<std::string(const std::string&)>;
    // Reads the file, replaces the value of `tag` with step(value) and writes the file back; the
    // caller holds the counter's locks. step's exceptions leave the file unwritten.
    int increment_serial_locked(const std::string& cfg_path, std::int32_t tag,
                                const CounterStep& step);
    const PGParamItem* find_read_item(std::int32_t tag) const;

    GeneralParser parser_;
    PGParamTable table_;
    std::vector<PGParamItem> read_book_;
    std::vector<PGParamItem> decoded_;
    bool increment_failed_ = false;
};
