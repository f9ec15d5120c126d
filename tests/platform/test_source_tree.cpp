// The preload source is read from a held root, never through a link, and nothing in it is left
// out without a word.

#include "platform/source_tree.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class SourceTreeTest : public ::testing::Test {
protected:
    // Builds base_/src with one file at each of three depths, plus base_/outside, which holds a
    // file that must never be read through src.
    SourceTreeTest() {
        char pattern[] = "/tmp/kvl-source-tree-XXXXXX";
        base_ = ::mkdtemp(pattern);
        fs::create_directories(base_ / "src/docs/deep");
        fs::create_directories(base_ / "outside");
        write(base_ / "src/a.txt", "alpha");
        write(base_ / "src/docs/b.txt", "beta");
        write(base_ / "src/docs/deep/c.txt", "gamma");
        write(base_ / "outside/secret.txt", "secret");
    }
    ~SourceTreeTest() override {
        std::error_code ec;
        // One test removes all rights from docs/deep. Adding the owner's rights back lets
        // remove_all descend into it.
        fs::permissions(base_ / "src/docs/deep", fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base_, ec);
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Opening is expected to succeed in every test. A failure is reported with its error text, and
    // the null pointer is still returned.
    std::unique_ptr<platform::SourceTree> open_source() {
        std::string error;
        auto tree = platform::SourceTree::open((base_ / "src").string(), &error);
        EXPECT_TRUE(tree) << error;
        return tree;
    }

    // Collects a file through read_file's chunk callback, which returns true to keep reading. Any
    // refusal yields the marker "<refused>", so tests compare a single string.
    static std::string read(platform::SourceTree& tree, const std::string& relative,
                            std::string* error) {
        std::string text;
        const bool ok = tree.read_file(
            relative,
            [&text](const char* data, std::size_t size, std::string*) {
                text.append(data, size);
                return true;
            },
            error);
        return ok ? text : std::string("<refused>");
    }

    fs::path base_;
};

TEST_F(SourceTreeTest, ListsFoldersBeforeTheirContentsAndReadsEachFile) {
    auto tree = open_source();
    std::vector<platform::SourceTree::Entry> entries;
    std::string error;
    ASSERT_TRUE(tree->entries(&entries, &error)) << error;
    std::vector<std::string> listed;
    listed.reserve(entries.size());
    for (const auto& e : entries)
        listed.push_back(e.relative + (e.folder ? "/" : ""));
    // Each folder is listed before the entries inside it, and the entries come out in exactly this
    // order.
    EXPECT_EQ(listed, (std::vector<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/deep/",
                                                "docs/deep/c.txt"}));
    EXPECT_EQ(read(*tree, "docs/deep/c.txt", &error), "gamma") << error;
}

// A folder that passed the walk and is a link by the time its file is copied: the copy reads
// nothing through it.
TEST_F(SourceTreeTest, AFolderSwappedForALinkAfterTheWalkIsRefusedWhenItsFileIsRead) {
    auto tree = open_source();
    std::vector<platform::SourceTree::Entry> entries;
    std::string error;
    ASSERT_TRUE(tree->entries(&entries, &error)) << error;
    // The walk has already run. Now docs becomes a link to outside, which gets its own b.txt, so a
    // read that followed the link would find a file to return.
    fs::rename(base_ / "src/docs", base_ / "docs-moved");
    fs::create_directory_symlink(base_ / "outside", base_ / "src/docs");
    fs::copy_file(base_ / "outside/secret.txt", base_ / "outside/b.txt");

    EXPECT_EQ(read(*tree, "docs/b.txt", &error), "<refused>");
    EXPECT_NE(error.find("is a link; links are not copied."), std::string::npos) << error;
    // The same refusal must hold for a single file replaced by a link after the walk.
    fs::remove(base_ / "src/a.txt");
    fs::create_symlink(base_ / "outside/secret.txt", base_ / "src/a.txt");
    EXPECT_EQ(read(*tree, "a.txt", &error), "<refused>");
    EXPECT_NE(error.find("is a link; links are not copied."), std::string::npos) << error;
    // A relative path that climbs out of the root is refused as well.
    EXPECT_EQ(read(*tree, "../outside/secret.txt", &error), "<refused>");
}

// Each case plants one entry and opens a new tree. The walk must fail with a message naming that
// entry's path.
TEST_F(SourceTreeTest, LinksDevicesAndPipesInTheTreeFailTheWalkByName) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> plant;
        const char* says;
    } cases[] = {
        {"a link to a file",
         [this](const fs::path& src) {
             fs::create_symlink(base_ / "outside/secret.txt", src / "docs/s.txt");
         },
         "docs/s.txt is a link; links are not copied."},
        {"a link to a folder",
         [this](const fs::path& src) {
             fs::create_directory_symlink(base_ / "outside", src / "o");
         },
         "/o is a link; links are not copied."},
        {"a pipe", [](const fs::path& src) { ::mkfifo((src / "docs/deep/p").c_str(), 0600); },
         "docs/deep/p is not a file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path src = base_ / "src";
        c.plant(src);
        auto tree = open_source();
        std::vector<platform::SourceTree::Entry> entries;
        std::string error;
        EXPECT_FALSE(tree->entries(&entries, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Rebuilding src with just its folders gives the next case a tree without the previous
        // plant.
        fs::remove_all(src);
        fs::create_directories(src / "docs/deep");
    }
}

// Another user's file or folder the tool may not read is an error, not a file left out. As root,
// the check runs with the file-system rights of an ordinary user on this thread.
TEST_F(SourceTreeTest, AnUnreadableFileOrFolderIsAnErrorNotASkip) {
    // The user id that this thread's file-system identity is switched to for the check.
    const uid_t nobody = 65534;
    // src, docs and base_ gain all rights so the other user can reach docs. Only b.txt and
    // docs/deep lose all rights.
    fs::permissions(base_ / "src", fs::perms::all, fs::perm_options::add);
    fs::permissions(base_ / "src/docs", fs::perms::all, fs::perm_options::add);
    fs::permissions(base_ / "src/docs/b.txt", fs::perms::none);
    fs::permissions(base_ / "src/docs/deep", fs::perms::none);
    fs::permissions(base_, fs::perms::all, fs::perm_options::add);
    // setfsuid returns the previous fsuid. Restore sets it back when the test body ends, including
    // on an early return from ASSERT_TRUE.
    const auto before = static_cast<uid_t>(::setfsuid(nobody));
    struct Restore {
        uid_t uid;
        ~Restore() { ::setfsuid(uid); }
    } restore{before};
    auto tree = open_source();
    ASSERT_TRUE(tree);
    std::vector<platform::SourceTree::Entry> entries;
    std::string error;
    // The walk fails at the unreadable folder instead of leaving it out. Reading the unreadable
    // file is likewise refused with the system's reason.
    EXPECT_FALSE(tree->entries(&entries, &error));
    EXPECT_NE(error.find("docs/deep: Permission denied"), std::string::npos) << error;
    EXPECT_EQ(read(*tree, "docs/b.txt", &error), "<refused>");
    EXPECT_NE(error.find("docs/b.txt: Permission denied"), std::string::npos) << error;
}

} // namespace
