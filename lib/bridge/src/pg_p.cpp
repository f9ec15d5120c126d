/*
 * PG_p keeps a parser and a row table. It also keeps read_book_, the items encoded from a
 * configuration file, and decoded_, the items decoded from a page. The encode calls fill
 * read_book_ from the file and lay its items end to end in a caller's buffer. PGParam_Decode_Buf
 * fills decoded_, and PGParam_Verify_Buf compares the two lists in order, so an encode must come
 * before a verify. The serial-increment calls rewrite the file's counter while holding a process
 * mutex and a file lock. write_inc_serial_encode_buf batches concurrent requests through
 * SerialBatcher, then encodes the page with the serial its request was given.
 */
#include "pg_p.h"

#include "cfg_file_lock.h"
#include "cfg_locks.h"
#include "lib_log.h"
#include "pg_element.h"
#include "pg_page.h"
#include "serial_batcher.h"
#include "serial_increment.h"
#include "serial_section_hook.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

constexpr const char* kNotAvailable = "n/a";
// At most 7 payload bytes of a bytes item are folded into a number.
constexpr std::size_t kMaxBytesAsNumber = 7;

// A null word reads as 0. A first word of 0 leaves the widths alone in read_items and gives the
// short widths in PGParam_Decode_Buf.
std::uint32_t version_word(const std::uint32_t* word) {
    return word ? *word : 0;
}

// The path in the wide log messages: decoded in the current locale, byte for byte where it is
// not valid there.
std::wstring widen(const std::string& text) {
    std::wstring out;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < text.size()) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
        // -1 means an invalid sequence and -2 an incomplete one. The byte is kept as its own code,
        // and the conversion state is reset because it is undefined after -1.
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
            state = std::mbstate_t{};
            ++i;
        } else {
            out.push_back(wc);
            // n == 0 means a NUL was decoded; step over its one byte.
            i += n == 0 ? 1 : n;
        }
    }
    return out;
}

// Runs `body` while the counter of `cfg_path` is this caller's alone: the threads of this
// process and other processes take turns. -1 (logged) when the file cannot be locked.
template <typename Body> int with_counter_locked(const std::string& cfg_path, Body body) {
    // The process mutex is always taken before the file lock, in the same order for every caller.
    std::lock_guard<std::mutex> lock(cfg_serial_lock());
    const CfgFileLock file_lock(cfg_path);
    if (!file_lock.locked()) {
        LIB_LOG(LOG_CRITICAL, "[Error]Lock %s failed. %s", cfg_path.c_str(),
                file_lock.error().c_str());
        return -1;
    }
    return body();
}

} // namespace

// Both encoders report under the name the log's readers know.
#define ENCODE_LOG(level, ...)                                                                     \
    lib_log((level), __FILE__, "PG_p::PGParam_Encode_Buf", __LINE__, __VA_ARGS__)

PG_p::PG_p() = default;

PG_p::~PG_p() = default;

// Reads the file with its own serial, in configured form.
int PG_p::PGParam_Read(const std::string& cfg_path, const std::uint32_t* a, const std::uint32_t* b,
                       const std::uint32_t* c) {
    return read_items(cfg_path, nullptr, SerialText::Configured, a, b, c);
}

// Returns -1 when the file cannot be read, -3 when the serial cannot be set in the parser, and -4
// when a scanned serial is too long; otherwise it returns 0, even when some rows were left out.
// With a zero or null first word, the widths set by any earlier call on table_ stay.
int PG_p::read_items(const std::string& cfg_path, const std::string* serial, SerialText form,
                     const std::uint32_t* a, const std::uint32_t* b, const std::uint32_t* c) {
    read_book_.clear();
    if (!parser_.Read_CfgFile(cfg_path))
        return -1;
    // Only the parser's copy changes: the file keeps its own serial.
    if (serial && !parser_.Set_ParserNode(table_.key_of(pg_tag::kSerial), *serial))
        return -3;
    if (version_word(a) != 0)
        table_.apply_fw_version_widths(version_word(a), version_word(b), version_word(c));
    // Only a scanned serial is rejected for its length; a configured serial is cut by the encoder
    // instead.
    if (serial && form == SerialText::Scanned &&
        serial->size() > table_.width_of(pg_tag::kSerial) / pg_page::kUsbCharSize)
        return -4;
    for (const PGParamEntry& row : table_.rows()) {
        PGParamItem item;
        // Rows whose value is missing or in another form are left out of the page.
        if (encode_pg_element(row, parser_, &item, form))
            read_book_.push_back(std::move(item));
    }
    return 0;
}

int PG_p::PGParam_Encode_Buf(const std::string& cfg_path, std::uint8_t* buf, std::uint32_t* size,
                             const std::uint32_t* a, const std::uint32_t* b,
                             const std::uint32_t* c) {
    return encode_items(cfg_path, nullptr, SerialText::Configured, buf, size, a, b, c);
}

// The given serial replaces the file's serial in the parser only. It is still treated as
// configured, so its counter markers are removed in the page.
int PG_p::PGParam_Encode_Buf_Serial(const std::string& cfg_path, const std::string& serial,
                                    std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                    const std::uint32_t* b, const std::uint32_t* c) {
    return encode_items(cfg_path, &serial, SerialText::Configured, buf, size, a, b, c);
}

// A scanned serial goes into the page as typed, without marker removal, and is rejected rather
// than cut when too long.
int PG_p::PGParam_Encode_Buf_Scanned(const std::string& cfg_path, const std::string& serial,
                                     std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                                     const std::uint32_t* b, const std::uint32_t* c) {
    return encode_items(cfg_path, &serial, SerialText::Scanned, buf, size, a, b, c);
}

// The size check comes before the memset, so a buffer too small is left untouched. Otherwise the
// whole buffer is zeroed, the items are copied back to back, and bytes past the page stay 0.
int PG_p::encode_items(const std::string& cfg_path, const std::string* serial, SerialText form,
                       std::uint8_t* buf, std::uint32_t* size, const std::uint32_t* a,
                       const std::uint32_t* b, const std::uint32_t* c) {
    if (!buf || !size) {
        ENCODE_LOG(LOG_CRITICAL, "Invalid Buffer.");
        return -1;
    }
    const int read = read_items(cfg_path, serial, form, a, b, c);
    // -4 can only come with a non-null serial, so the dereference has a value.
    if (read == -4) {
        ENCODE_LOG(LOG_CRITICAL, "[Error]Serial %s is wider than the page's %zu characters.",
                   serial->c_str(), table_.width_of(pg_tag::kSerial) / pg_page::kUsbCharSize);
        return -4;
    }
    if (read == -3) {
        ENCODE_LOG(LOG_CRITICAL, "[Error]Extract_KeyValue %d Failed.", pg_tag::kSerial);
        return -3;
    }
    if (read != 0) {
        ENCODE_LOG(LOG_CRITICAL, L"PGParam_Read %ls Failed.", widen(cfg_path).c_str());
        return -1;
    }
    if (read_book_.empty()) {
        ENCODE_LOG(LOG_CRITICAL, "Read_Book is Empty.");
        return -1;
    }
    std::size_t page_size = 0;
    for (const PGParamItem& item : read_book_)
        page_size += item.raw.size();
    if (page_size > *size) {
        ENCODE_LOG(LOG_CRITICAL, "Page of %zu bytes does not fit the buffer of %u bytes.",
                   page_size, *size);
        return -1;
    }
    std::memset(buf, 0, *size);
    std::size_t offset = 0;
    for (const PGParamItem& item : read_book_) {
        std::memcpy(buf + offset, item.raw.data(), item.raw.size());
        offset += item.raw.size();
    }
    return 0;
}

// Walks the elements from offset 0 and stops at the end tag, a repeated tag, an unknown tag, or an
// element that decodes to 0. After the argument checks it returns 0 even when nothing decoded.
int PG_p::PGParam_Decode_Buf(const std::uint8_t* buf, std::int32_t length, const std::uint32_t* a,
                             const std::uint32_t* b, const std::uint32_t* c) {
    if (!buf || length < 0)
        return -1;
    decoded_.clear();
    // The widths are applied on every call. Example: a null or zero first word sets SERIAL and
    // PRODUCT to 30 bytes.
    table_.apply_fw_version_widths(version_word(a), version_word(b), version_word(c));

    const auto len = static_cast<std::size_t>(length);
    std::size_t offset = 0;
    std::int32_t previous_tag = -1;
    while (offset < len) {
        const std::int32_t tag = buf[offset + pg_page::kTagOffset];
        if (tag == pg_page::kEndTag)
            break;
        // The same tag twice in a row is taken as garbage.
        if (tag == previous_tag) {
            LIB_LOG(LOG_WARNING, "PG read garbage page.");
            break;
        }
        previous_tag = tag;
        if (!table_.has_tag(tag))
            break;
        PGParamItem item;
        const std::size_t element = decode_pg_element(table_.row_of(tag), buf, len, offset, &item);
        if (element == 0)
            break; // runs past the page or is malformed: what came before stays
        decoded_.push_back(std::move(item));
        offset += element;
    }
    return 0;
}

// Compares each written item with the decoded item at the same index, so the page must hold the
// elements in read_book_'s order. Decoded items beyond read_book_'s count are not looked at.
std::string PG_p::PGParam_Verify_Buf(const std::uint8_t* page, std::int32_t length,
                                     const std::uint32_t* a, const std::uint32_t* b,
                                     const std::uint32_t* c) {
    if (PGParam_Decode_Buf(page, length, a, b, c) != 0)
        return "no page to decode";
    for (std::size_t i = 0; i < read_book_.size(); ++i) {
        const PGParamItem& written = read_book_[i];
        if (i >= decoded_.size())
            return written.key + " does not decode from the page read back";
        const PGParamItem& read = decoded_[i];
        // A decoded item holds the payload alone; a USB string without its descriptor header.
        const std::size_t skip = pg_page::kPayloadOffset +
                                 (written.type == PGP_USB_STRING ? pg_page::kUsbCharsOffset : 0);
        // The size test keeps begin() + skip inside the written bytes.
        const bool same = read.tag == written.tag && written.raw.size() >= skip &&
                          std::equal(written.raw.begin() + static_cast<std::ptrdiff_t>(skip),
                                     written.raw.end(), read.raw.begin(), read.raw.end());
        if (!same)
            return written.key + " decodes from the page read back as " + read.key + " \"" +
                   read.text + "\", not as written";
    }
    return {};
}

// Must run inside with_counter_locked. Returns -1 when the file cannot be read, -3 when the key is
// missing, -2 when the new text cannot be set, or the result of the locked write.
int PG_p::increment_serial_locked(const std::string& cfg_path, std::int32_t tag,
                                  const CounterStep& step) {
    if (!parser_.Read_CfgFile(cfg_path)) {
        LIB_LOG(LOG_CRITICAL, L"[Error]Read_CfgFile %ls Failed.", widen(cfg_path).c_str());
        return -1;
    }
    const std::string key = table_.key_of(tag);
    std::string text;
    if (!parser_.Extract_KeyValue(key, text)) {
        LIB_LOG(LOG_CRITICAL, "[Error]Extract_KeyValue %d Failed.", tag);
        return -3;
    }
    const std::string next = step(text);
    if (!parser_.Set_ParserNode(key, next)) {
        LIB_LOG(LOG_CRITICAL, "[Error]Set_ParserNode %d Failed.", tag);
        return -2;
    }
    return parser_.Write_CfgFile_Locked(cfg_path);
}

int PG_p::write_inc_serial_str(const std::string& cfg_path, std::int32_t n, std::int32_t tag) {
    // n is signed: a negative increment counts down, modulo 2^64.
    const CounterStep step = [n](const std::string& text) {
        return increment_serial_text(text, n);
    };
    return with_counter_locked(cfg_path,
                               [&] { return increment_serial_locked(cfg_path, tag, step); });
}

int PG_p::write_inc_serial_encode_buf(const std::string& cfg_path, std::int32_t n,
                                      std::uint8_t* buf, std::uint32_t* size,
                                      const std::uint32_t* a, const std::uint32_t* b,
                                      const std::uint32_t* c) {
    // Stays true unless the batcher hands this call a serial.
    increment_failed_ = true;
    // This thread's parser does the file's rewrite when this call leads the batch.
    const SerialBatcher::Commit commit = [&](std::vector<SerialRequest*>& batch) {
        const CounterStep step = [&](const std::string& text) {
            return SerialBatcher::advance(text, batch);
        };
        return with_counter_locked(
            cfg_path, [&] { return increment_serial_locked(cfg_path, pg_tag::kSerial, step); });
    };
    std::string serial;
    // A non-zero result is returned unchanged; on success, serial holds this call's own value.
    const int inc = SerialBatcher::instance().take(cfg_path, n, commit, &serial);
    if (inc != 0)
        return inc;
    increment_failed_ = false;
    // The hook runs after the counter is committed and before the page is encoded.
    run_serial_section_hook();
    // Later batches may have moved the file's counter on by now: the page gets this call's own.
    // The file is read under the counter's locks: on Windows a file that is being replaced
    // cannot be opened, and the next batch's rewrite may be under way.
    return with_counter_locked(
        cfg_path, [&] { return PGParam_Encode_Buf_Serial(cfg_path, serial, buf, size, a, b, c); });
}

// Returns the first item with the tag, or null; it searches only read_book_, so only items from
// the last read count.
const PGParamItem* PG_p::find_read_item(std::int32_t tag) const {
    for (const PGParamItem& item : read_book_) {
        if (item.tag == tag)
            return &item;
    }
    return nullptr;
}

// Gives "n/a" for a tag that was not read.
std::string PG_p::PGParam_Get_Text(std::int32_t tag) const {
    const PGParamItem* item = find_read_item(tag);
    return item ? item->text : std::string(kNotAvailable);
}

// A bytes item folds up to 7 payload bytes, little-endian, after the tag header. Example: payload
// 01 02 gives 0x0201. Other types give false and a number of 0.
bool PG_p::PGParam_Get_Number(std::int32_t tag, std::uint64_t& number) const {
    number = 0;
    const PGParamItem* item = find_read_item(tag);
    if (!item)
        return false;
    if (item->type == PGP_NUMBER) {
        number = item->number;
        return true;
    }
    if (item->type == PGP_BYTES) {
        const std::size_t count =
            std::min(item->raw.size() - pg_page::kPayloadOffset, kMaxBytesAsNumber);
        for (std::size_t i = 0; i < count; ++i)
            number |= std::uint64_t{item->raw[pg_page::kPayloadOffset + i]} << (8 * i);
        return true;
    }
    return false;
}

// Returns the payload without the tag header, for any type.
bool PG_p::PGParam_Get_Bytes(std::int32_t tag, std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    const PGParamItem* item = find_read_item(tag);
    if (!item)
        return false;
    bytes.assign(item->raw.begin() + pg_page::kPayloadOffset, item->raw.end());
    return true;
}

// Searches decoded_, not read_book_, and copies the first match.
bool PG_p::PGParam_Get_Decoded(std::int32_t tag, PGParamItem& out) const {
    for (const PGParamItem& item : decoded_) {
        if (item.tag == tag) {
            out = item;
            return true;
        }
    }
    return false;
}

int PG_p::PGParam_Set_Number(std::int32_t tag, std::int32_t value) {
    // Sign-extends the value. Example: -1 becomes 0xFFFFFFFFFFFFFFFF. Only the parser's copy
    // changes until PGParam_Write_Cfg.
    const auto widened = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    return parser_.Set_ParserNode(table_.key_of(tag), widened) ? 0 : -2;
}

int PG_p::PGParam_Set_Text(std::int32_t tag, const std::string& text) {
    return parser_.Set_ParserNode(table_.key_of(tag), text) ? 0 : -2;
}

int PG_p::PGParam_Write_Cfg(const std::string& cfg_path) {
    return parser_.Write_CfgFile(cfg_path);
}
