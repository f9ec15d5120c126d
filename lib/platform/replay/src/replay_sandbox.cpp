/*
 * Creates the replay's private temporary folder, removes it with its contents, and hands out one
 * numbered subfolder per recorded volume place. Outside Windows, mkdtemp makes a uniquely named
 * folder. On Windows, up to 100 random names are tried with create_directory, which fails when a
 * name already exists.
 */
#include "platform/replay/replay.h"

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <cerrno>
#include <cstdlib>
#include <cstring>
#else
#include <random>
#endif

namespace platform::replay {

std::shared_ptr<ReplaySandbox> ReplaySandbox::create(std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) {
        *error = "no folder for temporary files: " + ec.message();
        return nullptr;
    }
#ifndef _WIN32
    // mkdtemp rewrites the trailing XXXXXX in the string's own buffer, so pattern holds the made
    // path afterwards.
    std::string pattern = (base / "kvlmp-replay-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        *error =
            "the replay's folder cannot be made in " + base.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::shared_ptr<ReplaySandbox>(new ReplaySandbox(pattern));
#else
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("kvlmp-replay-" + std::to_string(std::random_device{}()));
        if (fs::create_directory(candidate, ec))
            return std::shared_ptr<ReplaySandbox>(new ReplaySandbox(candidate.string()));
    }
    *error = "the replay's folder cannot be made in " + base.string();
    return nullptr;
#endif
}

ReplaySandbox::~ReplaySandbox() {
    std::error_code ec;
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string ReplaySandbox::folder_for(const std::string& recorded_place) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = folders_.find(recorded_place);
    if (known != folders_.end())
        return known->second;
    // Folders are numbered in order of first request: the first place gets volume1 and the second
    // volume2. The recorded place never becomes part of the name.
    const std::string folder = path_ + "/volume" + std::to_string(folders_.size() + 1);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    folders_.emplace(recorded_place, folder);
    return folder;
}

} // namespace platform::replay
