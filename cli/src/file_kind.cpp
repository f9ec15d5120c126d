/*
 * Classifies a path with fs::status and turns its type into the end of a refusal sentence, empty
 * when it can be used as a regular file.
 */
#include "file_kind.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string kind_text(const fs::file_status& status) {
    switch (status.type()) {
    case fs::file_type::regular:
        return {};
    case fs::file_type::not_found:
        return "does not exist";
    case fs::file_type::directory:
        return "is a folder, not a regular file";
    case fs::file_type::fifo:
        return "is a FIFO, not a regular file";
    case fs::file_type::character:
    case fs::file_type::block:
        return "is a device node, not a regular file";
    case fs::file_type::socket:
        return "is a socket, not a regular file";
    default:
        return "is not a regular file";
    }
}

} // namespace

std::string not_a_regular_file(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(path), ec);
    // A missing path comes back from status as an error code, but it is reported as the "does not
    // exist" kind; only other failures, such as a permission error, give the system message.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return "cannot be used: " + ec.message();
    return kind_text(status);
}

std::string not_writable_as_file(const std::string& path) {
    const std::string kind = not_a_regular_file(path);
    if (kind != "does not exist")
        return kind;
    fs::path folder = fs::u8path(path).parent_path();
    // A bare file name has an empty parent, which means the working directory.
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "is in a folder that does not exist";
    return {};
}
