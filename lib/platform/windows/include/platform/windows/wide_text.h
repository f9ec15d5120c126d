#pragma once
// UTF-8 inside the tool, UTF-16 at the Win32 boundary.

#include <string>

namespace platform::windows_backend {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// A NUL-terminated UTF-16 text of at most `max_chars` characters (the rest of a fixed buffer).
std::string narrow(const wchar_t* utf16, std::size_t max_chars);

} // namespace platform::windows_backend
