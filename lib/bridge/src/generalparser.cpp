/*
 * Loads a configuration file into a parsed document, lets callers read and change values by key,
 * and writes the document back. Read_CfgFile fills doc_ and one changed_ flag per node, and the
 * setters edit nodes and set their flags. Write_CfgFile renders the original lines, rewriting only
 * flagged nodes, and replaces the file atomically under the file's lock. Reads and writes each
 * also hold a process-wide mutex.
 */
#include "generalparser.h"

#include "cfg_file_lock.h"
#include "cfg_locks.h"
#include "cfg_text.h"
#include "console_stream.h"
#include "file_replace.h"

#include <cstdio>
#include <locale>
#include <stdexcept>

namespace {

// Runs once per process: the global locale becomes classic except for character classification,
// which is taken from the user's locale, so number formatting stays classic.
void use_user_character_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            const std::locale user("");
            std::locale::global(std::locale(std::locale::classic(), user, std::locale::ctype));
        } catch (const std::runtime_error&) {
            // The user's locale is not installed: classic classification is the fallback.
        }
    });
}

// Prints, for example, "GeneralParser Error: <message>\nError Code: 5\n".
void print_error(const char* first_label, const std::error_code& error) {
    console_write(std::string(first_label) + error.message() +
                  "\nError Code: " + std::to_string(error.value()) + "\n");
}

} // namespace

GeneralParser::GeneralParser() {
    use_user_character_classes();
}

GeneralParser::~GeneralParser() = default;

// doc_ and changed_ are reset before reading, so a failed open leaves an empty document rather
// than the previous one.
bool GeneralParser::Read_CfgFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(cfg_read_lock());
    doc_ = CfgDocument();
    changed_.clear();
    std::string content;
    const FileResult result = read_whole_file(path, &content);
    if (result.access == FileAccess::OpenFailed) {
        console_write("GeneralParser Error: Open cfg file failed.\n");
        return false;
    }
    // What was read before a read error still becomes nodes.
    doc_ = parse_cfg_document(std::move(content));
    // One flag per node, all clear, because a file just read has nothing to rewrite.
    changed_.assign(doc_.nodes.size(), false);
    if (result.access != FileAccess::Done) {
        print_error("GeneralParser Error: ", result.error);
        return false;
    }
    return true;
}

// Returns 0 on success, and -1 when the lock could not be taken or the replacement failed.
int GeneralParser::Write_CfgFile(const std::string& path) const {
    const CfgFileLock file_lock(path);
    if (!file_lock.locked())
        return -1;
    return Write_CfgFile_Locked(path);
}

// For callers that already hold the file's lock. A document with no source lines is rendered from
// its nodes alone; otherwise the source lines are kept and changed_ picks the nodes to rewrite.
// Only I/O failures are printed, while an open failure just returns -1.
int GeneralParser::Write_CfgFile_Locked(const std::string& path) const {
    std::lock_guard<std::mutex> lock(cfg_write_lock());
    const std::string text =
        doc_.lines.empty() ? render_cfg_text(doc_.nodes) : render_cfg_document(doc_, changed_);
    const FileResult result = replace_file_atomically(path, text);
    if (result.access == FileAccess::IoFailed)
        print_error("Error Message: ", result.error);
    return result.access == FileAccess::Done ? 0 : -1;
}

// Linear search: with duplicate keys the first node wins, and an empty key never matches.
const ParserNode* GeneralParser::find(const std::string& key) const {
    if (key.empty())
        return nullptr;
    for (const ParserNode& node : doc_.nodes) {
        if (node.key == key)
            return &node;
    }
    return nullptr;
}

// Reuses the const search; casting const away is allowed because this object is not const.
ParserNode* GeneralParser::find(const std::string& key) {
    return const_cast<ParserNode*>(static_cast<const GeneralParser*>(this)->find(key));
}

// Each overload clears its output first, so a missing key or wrong type leaves an empty or zero
// value.
bool GeneralParser::Extract_KeyValue(const std::string& key, std::string& text) const {
    text.clear();
    const ParserNode* node = find(key);
    if (!node || node->type != PNT_STRING)
        return false;
    text = node->text;
    return true;
}

bool GeneralParser::Extract_KeyValue(const std::string& key,
                                     std::vector<std::uint8_t>& bytes) const {
    bytes.clear();
    const ParserNode* node = find(key);
    if (!node || node->type != PNT_BYTES)
        return false;
    bytes = node->bytes;
    return true;
}

// Unlike the other overloads, this one accepts any node type and returns its number field as it
// stands.
bool GeneralParser::Extract_KeyValue(const std::string& key, std::uint64_t& number) const {
    number = 0;
    const ParserNode* node = find(key);
    if (!node)
        return false;
    number = node->number;
    return true;
}

bool GeneralParser::Extract_KeyValue(const std::string& key, ParserNode& out) const {
    out = ParserNode();
    const ParserNode* node = find(key);
    if (!node)
        return false;
    out = *node;
    return true;
}

bool GeneralParser::Set_ParserNode(const std::string& key, const std::string& text) {
    ParserNode* node = find(key);
    if (!node || node->type != PNT_STRING)
        return false;
    // A line break would end the value early on the next read and start a line of its own.
    if (text.find_first_of("\r\n") != std::string::npos)
        return false;
    // Only a real change sets the flag, so writing back an equal value keeps the line as it was
    // read.
    if (node->text != text) {
        node->text = text;
        mark_changed(node);
    }
    return true;
}

void GeneralParser::mark_changed(const ParserNode* node) {
    // The node's index comes from its offset in doc_.nodes. The bound check skips any node that
    // has no flag.
    const auto index = static_cast<std::size_t>(node - doc_.nodes.data());
    if (index < changed_.size())
        changed_[index] = true;
}

bool GeneralParser::Set_ParserNode(const std::string& key, std::uint64_t number) {
    ParserNode* node = find(key);
    if (!node || (node->type != PNT_HEX && node->type != PNT_DEC && node->type != PNT_BOOL))
        return false;
    // A node flagged out_of_range is rewritten even when the number is equal, and the rewrite
    // clears the flag.
    if (node->number != number || node->out_of_range) {
        node->number = number;
        node->out_of_range = false;
        mark_changed(node);
    }
    return true;
}
