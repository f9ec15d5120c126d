/*
 * ImageDir owns a uniquely named temporary folder for image files and removes it with its contents
 * on destruction. write stores bytes through imagegen::write_image_file and firmware builds the
 * bytes from a spec first; both return the full path.
 */
#pragma once
// A scratch folder for image files, removed with the test.

#include "imagegen/image_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>

class ImageDir {
public:
    ImageDir() {
        // Tests run as parallel processes: a random part keeps their folders apart.
        static std::atomic<int> counter{0};
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("kvl_images_" + std::to_string(random()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~ImageDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    ImageDir(const ImageDir&) = delete;
    ImageDir& operator=(const ImageDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const std::string p = file(name);
        std::string error;
        // A failed write is recorded as a non-fatal failure with the writer's message, and the
        // path is returned either way.
        EXPECT_TRUE(imagegen::write_image_file(p, bytes, &error)) << error;
        return p;
    }

    std::string firmware(const std::string& name, const imagegen::FirmwareImageSpec& spec) const {
        return write(name, imagegen::build_firmware_image(spec));
    }

private:
    std::filesystem::path path_;
};
