#include "cfg_edit.h"

#include "cfg_file_lock.h"
#include "cfg_locks.h"
#include "generalparser.h"
#include "serial_increment.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>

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

// Reads the file under the serial lock and the file's cross-process lock (the serial
// increment holds both from its read to its write), lets `change` edit the nodes and writes the
// file back when it says so: no increment lands between the read and the write, and the read
// sees the latest serial. `change` returns 1 to write, 0 to leave the file, -1 to fail.
int change_cfg_file(const std::string& cfg_path,
                    const std::function<int(GeneralParser& parser)>& change) {
    std::lock_guard<std::mutex> serial(cfg_serial_lock());
    const CfgFileLock file_lock(cfg_path);
    if (!file_lock.locked())
        return -1;
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path))
        return -1;
    const int verdict = change(parser);
    if (verdict <= 0)
        return verdict;
    return parser.Write_CfgFile_Locked(cfg_path);
}

} // namespace

int edit_cfg_file(const std::string& cfg_path, const std::vector<CfgEdit>& edits,
                  std::vector<std::string>* skipped) {
    return change_cfg_file(cfg_path, [&](GeneralParser& parser) {
        for (const CfgEdit& edit : edits) {
            const bool replaced = edit.number ? parser.Set_ParserNode(edit.key, edit.value)
                                              : parser.Set_ParserNode(edit.key, edit.text);
            if (!replaced && skipped)
                skipped->push_back(edit.key);
        }
        return 1;
    });
}

int raise_cfg_serial(const std::string& cfg_path, const std::string& issued) {
    return change_cfg_file(cfg_path, [&](GeneralParser& parser) {
        std::string current;
        if (!parser.Extract_KeyValue(kSerialKey, current) || !lower_in_same_form(current, issued))
            return 0;
        return parser.Set_ParserNode(kSerialKey, issued) ? 1 : -1;
    });
}
