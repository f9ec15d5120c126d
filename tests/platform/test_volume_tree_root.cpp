// The preload writes below a folder only when it is still the root of the formatted volume's
// mount: a mount point whose volume went away is a folder of the station's own file system.

#include "platform/volume_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

std::uint64_t device_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_dev;
}

TEST(VolumeTreeRoot, OnlyTheRootOfTheVolumesMountIsOpened) {
    char pattern[] = "/tmp/kvl-volume-root-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    struct Remove {
        std::string path;
        ~Remove() { ::rmdir(path.c_str()); }
    } remove{folder};
    const std::uint64_t root = device_of("/");
    const std::uint64_t folderDevice = device_of(folder);
    const std::uint64_t other = makedev(major(root) + 1, minor(root) + 7);
    const struct {
        std::string path;
        std::uint64_t device;
        const char* says; // nullptr: opened
    } cases[] = {
        {"/", root, nullptr},
        {folder, 0, nullptr}, // no device known: not proven, as for a replayed volume
        {"/", other, "is not on the formatted volume"},
        {folder, other, "is not on the formatted volume"},
        // A folder of the right file system that is not the root of its mount.
        {folder, folderDevice, "not its root"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto tree = platform::VolumeTree::open(c.path, c.device, &error);
        if (c.says == nullptr) {
            EXPECT_TRUE(tree) << c.path << ": " << error;
        } else {
            EXPECT_FALSE(tree) << c.path;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

} // namespace
