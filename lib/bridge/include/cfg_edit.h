#pragma once
// Changing a few values of a configuration file in place: the file is read again and only the
// named keys are replaced (every other line stays byte for byte), all under the serial lock and
// the file's cross-process lock, so that a serial number another writer advanced since the
// caller last read the file is kept.

#include <cstdint>
#include <string>
#include <vector>

struct CfgEdit {
    std::string key;
    bool number = false;     // replace a number node's number, else a string node's text
    std::string text;        // for a string node
    std::uint64_t value = 0; // for a number node
};

// 0 when the file was read and written back; -1 when it could not be locked, read or written. A key
// without a node of the needed form is left as it was (and named in *skipped when given).
int edit_cfg_file(const std::string& cfg_path, const std::vector<CfgEdit>& edits,
                  std::vector<std::string>* skipped = nullptr);

// Moves the file's SERIAL counter up to `issued`, a serial another source (a line's pool) gave
// out in the same form (the text it would be at the same counter value), when the file's counter
// is lower: the file's own counter must never issue it again. 0 when the file holds no such
// lower counter or was written; -1 when it could not be locked, read or written.
int raise_cfg_serial(const std::string& cfg_path, const std::string& issued);
