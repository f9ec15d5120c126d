/*
 * Keeps the MBR table sparse: 64 KiB pages in a map keyed by page index. written_size_ marks the
 * end of the furthest write, and revision_ advances on each change. write allocates zero-filled
 * pages on demand, and read returns zeros for pages that are absent. for_each_piece streams [0,
 * written_size_) one page at a time for digest and save_file. load_file builds a separate table
 * from the file, checks its size and digest, and only then moves its pages in.
 */
#include "shadow_mbr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim::opal {

namespace fs = std::filesystem;

// Absent pages are visited as kZeroPage, and the last piece is trimmed. For example, a
// written_size_ of 70000 gives pieces of 65536 and 4464 bytes.
template <typename Visit> void ShadowMbr::for_each_piece(Visit visit) const {
    static const Page kZeroPage(kPageSize, 0);
    for (std::uint64_t start = 0; start < written_size_; start += kPageSize) {
        const auto it = pages_.find(start / kPageSize);
        const Page& page = it != pages_.end() ? it->second : kZeroPage;
        visit(page.data(), std::size_t(std::min(kPageSize, written_size_ - start)));
    }
}

// An empty write returns before touching written_size_ or revision_, so it does not count as a
// change.
void ShadowMbr::write(std::uint64_t offset, const std::uint8_t* data, std::size_t length) {
    if (length == 0)
        return;
    written_size_ = std::max(written_size_, offset + length);
    while (length > 0) {
        // Copies stop at page boundaries. Writing 100 bytes at offset 65500 puts 36 bytes into
        // page 0 at 65500 and 64 bytes into page 1 at 0.
        const std::uint64_t within = offset % kPageSize;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(length, kPageSize - within));
        Page& page = pages_[offset / kPageSize];
        // operator[] inserts an empty vector for a new index. It is sized to a full page of zeros
        // so the bytes around the copy read as zero.
        if (page.empty())
            page.assign(kPageSize, 0);
        std::memcpy(page.data() + within, data, take);
        offset += take;
        data += take;
        length -= take;
    }
    ++revision_;
}

bool ShadowMbr::read(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    // A range outside the table returns false before anything is copied into out. Ranges inside
    // the table but past written_size_ read as zeros.
    if (!fits(offset, length))
        return false;
    while (length > 0) {
        const std::uint64_t within = offset % kPageSize;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(length, kPageSize - within));
        const auto it = pages_.find(offset / kPageSize);
        if (it != pages_.end())
            std::memcpy(out, it->second.data() + within, take);
        else
            std::memset(out, 0, take);
        offset += take;
        out += take;
        length -= take;
    }
    return true;
}

void ShadowMbr::clear() {
    pages_.clear();
    written_size_ = 0;
    // Advancing the revision marks any saved copy of the old contents as stale.
    ++revision_;
}

Sha256Digest ShadowMbr::digest() const {
    Sha256 hash;
    for_each_piece(
        [&hash](const std::uint8_t* piece, std::size_t size) { hash.update(piece, size); });
    return hash.finish();
}

void ShadowMbr::save_file(const fs::path& file) const {
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for_each_piece([&out](const std::uint8_t* piece, std::size_t size) {
            if (out)
                out.write(reinterpret_cast<const char*>(piece), std::streamsize(size));
        });
        out.close();
        // Checking the stream after close catches failures from both the writes and the flush. The
        // partial temporary file is removed before throwing.
        if (!out) {
            const std::string cause = std::strerror(errno);
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw std::runtime_error("cannot write " + temporary.string() + ": " + cause);
        }
    }
    std::error_code error;
    // The finished temporary replaces file in one rename. On failure the temporary is removed and
    // file is not replaced.
    fs::rename(temporary, file, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw std::runtime_error("cannot replace " + file.string() + ": " + error.message());
    }
}

bool ShadowMbr::load_file(const fs::path& file, std::uint64_t size, const Sha256Digest& digest,
                          std::string* error) {
    // The size is checked against the table before any file access.
    if (size > table_size_) {
        *error = "shadow MBR size " + std::to_string(size) + " exceeds the MBR table (" +
                 std::to_string(table_size_) + " bytes)";
        return false;
    }
    // The file is loaded into a separate table, so every failure path returns with this table
    // unchanged.
    ShadowMbr loaded(table_size_);
    // A size of 0 skips the file entirely. The check then compares against the digest of empty
    // input.
    if (size > 0) {
        std::error_code status;
        const std::uintmax_t on_disk = fs::file_size(file, status);
        if (status) {
            *error = "cannot read " + file.string() + ": " + status.message();
            return false;
        }
        if (on_disk != size) {
            *error = file.string() + " holds " + std::to_string(on_disk) + " bytes, expected " +
                     std::to_string(size);
            return false;
        }
        std::ifstream in(file, std::ios::binary);
        Page piece(kPageSize);
        for (std::uint64_t start = 0; start < size; start += kPageSize) {
            const std::size_t take = std::size_t(std::min(kPageSize, size - start));
            if (!in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(take))) {
                *error = "cannot read " + file.string() + ": " + std::strerror(errno);
                return false;
            }
            // All-zero pieces are not written, so they stay holes and cost no memory.
            if (std::any_of(piece.begin(), piece.begin() + std::ptrdiff_t(take),
                            [](auto b) { return b != 0; }))
                loaded.write(start, piece.data(), take);
        }
        // Set explicitly because skipped trailing zero pieces would otherwise shorten it. A
        // 131072-byte file with an all-zero second page would leave 65536, and the digest would
        // cover only half the file.
        loaded.written_size_ = size;
    }
    if (loaded.digest() != digest) {
        *error = file.string() + " does not match the digest in the state";
        return false;
    }
    // Commits the loaded pages. Advancing the revision marks any earlier saved copy as stale.
    pages_ = std::move(loaded.pages_);
    written_size_ = loaded.written_size_;
    ++revision_;
    return true;
}

} // namespace sim::opal
