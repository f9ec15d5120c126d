// The resources every Windows program of the tool carries: the manifest that asks for
// administrator rights, the icon and the version information.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string resource_bytes(LPCWSTR name, LPCWSTR type) {
    const HRSRC found = FindResourceW(nullptr, name, type);
    if (found == nullptr)
        return {};
    const HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(nullptr, found)) : std::string();
}

std::string utf16_bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

} // namespace

TEST(WindowsProgram, TheManifestAsksForAdministratorRights) {
    // The programs carry it as their manifest; this test program as data, so it starts unelevated.
    const std::string manifest = resource_bytes(L"KVL_MANIFEST", MAKEINTRESOURCEW(10)); // RT_RCDATA
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
}

TEST(WindowsProgram, IconAndVersionAreThere) {
    EXPECT_FALSE(resource_bytes(L"IDI_ICON1", MAKEINTRESOURCEW(14)).empty()); // RT_GROUP_ICON
    const std::string version = resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    ASSERT_FALSE(version.empty());
    EXPECT_NE(version.find(utf16_bytes(L"KVL MP Tool")), std::string::npos);
    EXPECT_NE(version.find(utf16_bytes(std::to_wstring(KVL_VERSION_MAJOR) + L"." +
                                       std::to_wstring(KVL_VERSION_MINOR) + L".")),
              std::string::npos);
}
