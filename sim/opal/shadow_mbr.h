#pragma once
// The Locking SP's MBR table: the bytes the host sees at the start of the disk while MBR
// shadowing is active. The table is large (128 MiB) and mostly unused, so only the pages that
// were written are kept; the rest reads as zero.

#include "sha256.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sim::opal {

class ShadowMbr {
public:
    explicit ShadowMbr(std::uint64_t table_size) : table_size_(table_size) {}

    std::uint64_t table_size() const { return table_size_; }
    // Up to the end of the furthest write; the saved file holds this many bytes.
    std::uint64_t written_size() const { return written_size_; }
    // Advances with every change, so a saved copy can tell whether it is still current.
    std::uint64_t revision() const { return revision_; }

    bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= table_size_ && length <= table_size_ - offset;
    }
    // Stores `length` bytes at `offset`; the range must fit the table.
    void write(std::uint64_t offset, const std::uint8_t* data, std::size_t length);
    // Copies [offset, offset + length) into `out`; false when the range leaves the table.
    bool read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;
    // Back to the factory table: all zero.
    void clear();

    Sha256Digest digest() const;

    // Writes the kept bytes to `file` through a temporary file and a rename, so a reader never
    // sees half a table. Throws std::runtime_error naming the file and the cause.
    void save_file(const std::filesystem::path& file) const;
    // Replaces the kept bytes with `file`, which must hold exactly `size` bytes with `digest`.
    // On any mismatch returns false with a reason and leaves the table unchanged.
    bool load_file(const std::filesystem::path& file, std::uint64_t size,
                   const Sha256Digest& digest, std::string* error);

private:
    std::uint64_t table_size_;
    static constexpr std::uint64_t kPageSize = std::uint64_t{64} * 1024;
    using Page = std::vector<std::uint8_t>; // kPageSize bytes

    // Visits [0, written_size) in order, one piece per page, holes as zeros.
    template <typename Visit> void for_each_piece(Visit visit) const;

    std::map<std::uint64_t, Page> pages_; // by page index
    std::uint64_t written_size_ = 0;
    std::uint64_t revision_ = 0;
};

} // namespace sim::opal
