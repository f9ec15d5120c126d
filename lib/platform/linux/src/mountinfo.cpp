/*
 * Parses the kernel's mountinfo text into MountEntry records and reads the swap list, undoing the
 * kernel's octal escapes in paths. Malformed lines are skipped rather than failing the whole read.
 * Only a file that cannot be opened, or a read error on mountinfo, gives nullopt.
 */
#include "platform/linux/mountinfo.h"

#include <fstream>
#include <sstream>

namespace platform::linux_backend {
namespace {

// The kernel writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash is converted only when three octal digits follow, so "\040" becomes a blank;
        // otherwise the backslash is copied literally.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool has_option(const std::string& options, const std::string& option) {
    std::stringstream in(options);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Items must match whole, so "ro" is not found in "errors=remount-ro".
        if (item == option)
            return true;
    }
    return false;
}

} // namespace

bool MountEntry::read_only() const {
    return has_option(mount_options, "ro") || has_option(super_options, "ro");
}

std::vector<MountEntry> parse_mountinfo(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional fields...] - type source super
        std::istringstream fields(line);
        std::string id, parent, numbers, root, mount_point, options;
        if (!(fields >> id >> parent >> numbers >> root >> mount_point >> options))
            continue;
        // The number of optional fields varies, so the parser skips ahead to the "-" separator;
        // lines without it are dropped.
        std::string field;
        bool separator = false;
        while (fields >> field) {
            if (field == "-") {
                separator = true;
                break;
            }
        }
        MountEntry entry;
        if (!separator || !(fields >> entry.fs_type >> entry.source))
            continue;
        // The superblock options may be absent, which leaves them empty.
        fields >> entry.super_options;
        const std::size_t colon = numbers.find(':');
        if (colon == std::string::npos)
            continue;
        // "8:1" gives major 8 and minor 1; a non-numeric part throws, and the line is skipped.
        try {
            entry.major = std::stoi(numbers.substr(0, colon));
            entry.minor = std::stoi(numbers.substr(colon + 1));
        } catch (const std::exception&) {
            continue;
        }
        // Only the mount point and the source are unescaped; the options and the type are kept as
        // written.
        entry.mount_point = unescape(mount_point);
        entry.mount_options = options;
        entry.source = unescape(entry.source);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<MountEntry>> read_mountinfo(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return parse_mountinfo(text.str());
}

std::optional<std::vector<std::string>> read_swaps(const std::string& path) {
    std::vector<std::string> names;
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // The first line is always treated as a header and skipped; each further line contributes
        // its first field, the swap file or device name.
        if (header) { // "Filename Type Size Used Priority"
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        if (fields >> name)
            names.push_back(unescape(name));
    }
    return names;
}

} // namespace platform::linux_backend
