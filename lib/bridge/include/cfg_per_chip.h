#pragma once
// Which configuration files belong to a chip family. File names tell the family: a pattern that
// this family's names match, and the family's default file name. Patterns are ECMAScript regular
// expressions for a contains-match on the file name, case-sensitive.

#include <string>

struct CfgFilePair {
    std::string name_pattern;
    std::string default_file;
};

// The pair of the chip-table row with this chip id; an id of no family (0 for a chip that matched
// no row, among others) gives the generic pair.
CfgFilePair cfg_pair_for_chip_id(int chip_id);

// ".*(KVL|6680).*" (every family-named file) and "KVL4410.cfg".
CfgFilePair cfg_generic_pair();
