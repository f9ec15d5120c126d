#pragma once
// A scratch folder for configuration-file tests, removed with everything in it.

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace testing_support {

class CfgTestDir {
public:
    // Tests that write a file thousands of times ask for memory-backed storage where the system
    // has one, so that flushing to disk costs nothing; the behaviour under test is the same.
    enum Storage { Disk, MemoryIfAvailable };

    explicit CfgTestDir(Storage storage = Disk) {
        std::random_device rd;
        std::error_code ec;
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path base =
            storage == MemoryIfAvailable && std::filesystem::is_directory(shm, ec)
                ? shm
                : std::filesystem::temp_directory_path();
        path_ = base / ("kvl_cfg_test_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~CfgTestDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    CfgTestDir(const CfgTestDir&) = delete;
    CfgTestDir& operator=(const CfgTestDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << content;
        return file(name);
    }

    std::string read(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Names in the folder, to find left-over temporary files. The lock file a writer keeps
    // beside a configuration file ("<name>.lock") stays by design and is not counted.
    std::size_t entry_count() const {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            n += e.path().extension() == ".lock" ? 0 : 1;
        return n;
    }

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace testing_support
