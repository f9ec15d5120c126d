#pragma once
// The demo workspace: a working folder laid out as the operator tool expects it, with every file
// a production job needs, built by the project's own image builders.
//
//   configure/            one configuration file per chip family
//   fw_sNN_vA.B.C.bin     a normal firmware image per chip series (01..11)
//   gdfw/gd_sNN_vA.B.C.bin  a golden firmware image per chip series
//   led/*.bin             LED images
//   demo.iso              an ISO 9660 image for the CD-ROM step
//   shadow_mbr.img        a disk image for the shadow MBR step
//   preload/              files (and a subfolder) to copy onto the formatted disk
//   kvlmptool.ini         the tool settings selecting the files above and the demo job

#include <filesystem>
#include <string>
#include <vector>

// The chip the demo job is set up for (its files are the ini's selections).
constexpr const char* kDemoChipModel = "KVL4410B-CG";

// Writes the workspace into `dir`, which must not exist or be empty (nothing is overwritten).
// Returns false with a message naming the cause when it cannot; `written` receives the paths
// written, relative to `dir`, in order.
bool write_demo_workspace(const std::filesystem::path& dir, std::vector<std::string>* written,
                          std::string* error);
