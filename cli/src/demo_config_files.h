#pragma once
// The configuration files of the demo workspace: one per chip family, named by the family's
// default file name, holding the parameter keys that family's firmware reads.

#include <cstdint>
#include <string>
#include <vector>

struct DemoConfigFile {
    std::string file_name; // the family's default file name ("KVL4410B_CG.cfg")
    std::string text;      // the configuration file, CR LF line ends
    bool shows_cdrom;      // holds an enabled CDROM_CFG
};

// The flash address (cached window) the demo's CD-ROM image is burnt to; the CDROM_CFG of
// every family that shows a CD-ROM points there.
constexpr std::uint32_t kDemoCdromAddress = 0x8C100000;

// One file per chip family, in the family table's order.
std::vector<DemoConfigFile> demo_config_files();
