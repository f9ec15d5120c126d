/*
 * Maps a chip id to a file-name pattern and a default configuration file by scanning a fixed
 * family table in order; an id in no row gets a generic pair.
 */
#include "cfg_per_chip.h"

#include <algorithm>
#include <vector>

namespace {

struct FamilyRow {
    std::vector<int> chip_ids;
    const char* name_pattern;
    const char* default_file;
};

// Tried in order; the id sets do not overlap.
const FamilyRow kFamilies[] = {
    {{2, 5, 8, 16}, R"(.*4400[_\.].*)", "KVL4400.cfg"},
    {{1, 3, 7, 15}, R"(.*4410[_\.].*)", "KVL4410.cfg"},
    {{6, 12}, ".*6680.*", "KM6680.cfg"},
    {{4, 9}, ".*4410_PD.*", "KVL4410_PD.cfg"},
    {{10}, ".*4410.*CG.*", "KVL4410B_CG.cfg"},
    {{11}, ".*4410.*CG.*PD.*", "KVL4410B_CG_PD.cfg"},
    {{13}, ".*4411DS.*", "KVL4411DS_CG.cfg"},
    {{14}, ".*4400.*CG.*", "KVL4400B_CG.cfg"},
    {{17, 26, 18, 22}, ".*4420.*", "KVL4420.cfg"},
    {{19, 23}, ".*4420DP.*", "KVL4420DP.cfg"},
    {{20, 21, 24, 25}, ".*4410C.*", "KVL4410C.cfg"},
    {{27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38}, ".*4401.*", "KVL4401.cfg"},
};

} // namespace

CfgFilePair cfg_generic_pair() {
    return {".*(KVL|6680).*", "KVL4410.cfg"};
}

CfgFilePair cfg_pair_for_chip_id(int chip_id) {
    // Chip id 9 is found only in the KVL4410_PD row, so that row's pattern and file come back; id
    // 0 falls through to the KVL-or-6680 pattern with KVL4410.cfg.
    for (const FamilyRow& row : kFamilies) {
        if (std::find(row.chip_ids.begin(), row.chip_ids.end(), chip_id) != row.chip_ids.end())
            return {row.name_pattern, row.default_file};
    }
    return cfg_generic_pair();
}
