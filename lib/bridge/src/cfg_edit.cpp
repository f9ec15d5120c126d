#include "cfg_edit.h"

#include "cfg_file_lock.h"
#include "cfg_locks.h"
#include "generalparser.h"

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
