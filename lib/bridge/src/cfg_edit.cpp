#include "cfg_edit.h"

#include "cfg_file_lock.h"
#include "cfg_locks.h"
#include "generalparser.h"
#include "serial_increment.h"

#include <cstdint>
#include <exception>
#include <limits>

namespace {

constexpr const char* kSerialKey = "SERIAL";

// Whether `current` is a lower value of the counter `issued` shows, in the same form.
bool lower_in_same_form(const std::string& current, const std::string& issued) {
    try {
        SerialCounter have;
        SerialCounter given;
        if (!first_serial_counter(current, &have) || !first_serial_counter(issued, &given) ||
            have.value >= given.value)
            return false;
        const std::uint64_t step = given.value - have.value;
        if (step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        return increment_serial_text(current, static_cast<std::int64_t>(step)) == issued;
    } catch (const std::exception&) {
        // A counter that cannot move issues nothing from the file.
        return false;
    }
}

} // namespace

int edit_cfg_file(const std::string& cfg_path, const std::vector<CfgEdit>& edits,
                  std::vector<std::string>* skipped) {
    // The serial increment holds these locks from its read to its write (in this process and
    // across processes); holding them too, this read sees the latest serial and no increment
    // lands between it and the write.
    std::lock_guard<std::mutex> serial(cfg_serial_lock());
    const CfgFileLock file_lock(cfg_path);
    if (!file_lock.locked())
        return -1;
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path))
        return -1;
    for (const CfgEdit& edit : edits) {
        const bool replaced = edit.number ? parser.Set_ParserNode(edit.key, edit.value)
                                          : parser.Set_ParserNode(edit.key, edit.text);
        if (!replaced && skipped)
            skipped->push_back(edit.key);
    }
    return parser.Write_CfgFile_Locked(cfg_path);
}

int raise_cfg_serial(const std::string& cfg_path, const std::string& issued) {
    std::lock_guard<std::mutex> serial(cfg_serial_lock());
    const CfgFileLock file_lock(cfg_path);
    if (!file_lock.locked())
        return -1;
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path))
        return -1;
    std::string current;
    if (!parser.Extract_KeyValue(kSerialKey, current) || !lower_in_same_form(current, issued))
        return 0;
    if (!parser.Set_ParserNode(kSerialKey, issued))
        return -1;
    return parser.Write_CfgFile_Locked(cfg_path);
}
