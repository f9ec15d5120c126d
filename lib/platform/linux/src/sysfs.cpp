/*
 * Small file-system helpers for sysfs-style trees: they read one-line attributes and numbers, test
 * and list paths, split and join path strings, and compare names in natural order. list_dir sorts
 * with natural_less, so every listing puts entries such as usb2 before usb10.
 * resolve_ignoring_case builds on exists and list_dir to find a path one component at a time when
 * its letter case differs from what is on disk.
 */
#include "sysfs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace platform::linux_backend::sysfs {

std::optional<std::string> read_attribute(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string line;
    // An empty file sets eof, and that case still returns an empty string; only a real read
    // failure returns nullopt.
    if (!std::getline(in, line) && !in.eof())
        return std::nullopt;
    // Trailing white space such as a carriage return or space is stripped, so "5 " can still be
    // parsed as a number.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

std::optional<long long> read_number(const std::string& path) {
    const auto text = read_attribute(path);
    if (!text || text->empty())
        return std::nullopt;
    try {
        std::size_t used = 0;
        // stoll skips leading white space and accepts a sign. For "12abc", used is 2, so the size
        // check rejects it. Text that is not a number or is out of range throws, and the catch
        // below turns that into nullopt.
        const long long value = std::stoll(*text, &used, 10);
        if (used != text->size())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_real_dir(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link that points to a directory returns false
    // here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be opened gives an empty list.
    fs::directory_iterator it(path, ec);
    if (ec)
        return names;
    for (const fs::directory_entry& entry : it)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end(), natural_less);
    return names;
}

std::string canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    // Returns an empty string on failure, for example when the path does not exist.
    return ec ? std::string() : p.string();
}

std::string basename(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // "a/b" gives "b"; a path ending in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirname(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // "/sys" gives "/", "a/b" gives "a", and "name" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    path += '/';
    path += name;
    return path;
}

std::string to_lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool natural_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Compare the numbers without converting them: strip leading zeros, then length.
            std::size_t si = i;
            std::size_t sj = j;
            // Leading zeros are skipped but the last digit is always kept, so "000" is compared as
            // "0". Equal-length runs then compare as text, which matches numeric order; "007" and
            // "7" tie, and the comparison moves past both runs.
            while (si + 1 < ei && a[si] == '0')
                ++si;
            while (sj + 1 < ej && b[sj] == '0')
                ++sj;
            // For "usb2" against "usb10", the runs are "2" and "10"; length 1 is less than 2, so
            // the result is true.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int cmp = a.compare(si, ei - si, b, sj, ej - sj);
            if (cmp != 0)
                return cmp < 0;
            i = ei;
            j = ej;
            continue;
        }
        // Non-digit characters compare as unsigned bytes, so case matters: "B" sorts before "a".
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // When the loop ends because one string ran out, the string with fewer characters left is the
    // lesser one, so "sd" < "sda".
    return a.size() - i < b.size() - j;
}

std::string resolve_ignoring_case(const std::string& root, const std::string& path) {
    // A path that exists exactly as given is returned unchanged, without listing any directory.
    if (exists(path))
        return path;
    // Only paths that start with root are searched, and root itself is used exactly as given, not
    // case-folded.
    if (path.compare(0, root.size(), root) != 0)
        return {};
    std::string current = root;
    std::size_t pos = root.size();
    while (pos < path.size()) {
        // Runs of slashes between components are skipped.
        while (pos < path.size() && path[pos] == '/')
            ++pos;
        if (pos >= path.size())
            break;
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string wanted = to_lower(path.substr(pos, end - pos));
        std::string found;
        // The first case-insensitive match in natural order is taken, so when two entries differ
        // only in case, the earlier one wins.
        for (const std::string& name : list_dir(current)) {
            if (to_lower(name) == wanted) {
                found = name;
                break;
            }
        }
        // If any component is missing, the whole lookup fails.
        if (found.empty())
            return {};
        current += "/" + found;
        pos = end;
    }
    return current;
}

} // namespace platform::linux_backend::sysfs
