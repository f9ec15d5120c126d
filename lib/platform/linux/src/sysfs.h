#pragma once
// Small file-system helpers for reading sysfs-like trees.

#include <optional>
#include <string>
#include <vector>

namespace platform::linux_backend::sysfs {

// The attribute's first line, without trailing white space; nullopt when it cannot be read.
std::optional<std::string> read_attribute(const std::string& path);
// The attribute as a decimal integer; nullopt when unreadable or not a number.
std::optional<long long> read_number(const std::string& path);

bool exists(const std::string& path);
// A real directory (a symbolic link to one does not count).
bool is_real_dir(const std::string& path);
// Entry names of a directory, in natural order; empty when it cannot be read.
std::vector<std::string> list_dir(const std::string& path);
// The path with every symbolic link resolved; empty when it does not exist.
std::string canonical(const std::string& path);

std::string basename(const std::string& path);
std::string dirname(const std::string& path);
// "<dir>/<name>".
std::string join(const std::string& dir, const std::string& name);
std::string to_lower(std::string s);

// Compares with runs of digits taken as numbers, so "usb2" < "usb10" and "2-1.9" < "2-1.10".
bool natural_less(const std::string& a, const std::string& b);

// The existing path that equals `path` when both are compared without regard to case, looked
// up component by component below `root` (which must exist as given); empty when none does.
std::string resolve_ignoring_case(const std::string& root, const std::string& path);

} // namespace platform::linux_backend::sysfs
