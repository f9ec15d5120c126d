#pragma once
// GeneralParser: a configuration file (".cfg") as an ordered list of key nodes, with typed
// look-ups, replacement of values and write-back. It knows no parameter keys.
//
// Paths are narrow strings in the system code page. Every read, in any parser, holds one
// process-wide read lock; every write one process-wide write lock (distinct from it). A parser
// owns its list; one parser is used by one thread at a time.

#include "cfg_text.h"
#include "parser_node.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class GeneralParser {
public:
    // The first construction in the process sets the global locale: character classification
    // follows the user's default locale, every other category stays classic.
    GeneralParser();
    virtual ~GeneralParser();

    // Empties the list, then reads the file. true when the whole file was read (also when it
    // holds no key line). On failure prints "GeneralParser Error: ..." to the console stream and
    // gives false; the list then holds what was read before the failure.
    bool Read_CfgFile(const std::string& path);

    // Writes the file back: every line of the last read exactly as it was (text and line end,
    // lines that made no node included), except that a node changed since by Set_ParserNode gets
    // its new value in its own line. A parser that has read nothing writes its nodes' comment
    // lines and "key = value", each ended by CR LF. The file is replaced atomically, so a failed
    // or interrupted write leaves the old file whole; temporary files of an earlier write that
    // was killed are removed. Holds the file's cross-process lock (CfgFileLock) while it writes.
    // 0 on success, -1 on failure (a write error prints "Error Message: ..." to standard output;
    // a file that cannot be opened or locked prints nothing). The list is not changed.
    int Write_CfgFile(const std::string& path) const;
    // Write_CfgFile for a caller that already holds the CfgFileLock of `path`.
    int Write_CfgFile_Locked(const std::string& path) const;

    // Look-ups take the first node whose key equals `key` byte for byte; an empty key matches
    // nothing. Outputs are cleared first.
    // A PNT_STRING node: its text.
    bool Extract_KeyValue(const std::string& key, std::string& text) const;
    // A PNT_BYTES node: its bytes.
    bool Extract_KeyValue(const std::string& key, std::vector<std::uint8_t>& bytes) const;
    // Any node: its number (0 for string and byte-array nodes).
    bool Extract_KeyValue(const std::string& key, std::uint64_t& number) const;
    // Any node: a copy of it.
    bool Extract_KeyValue(const std::string& key, ParserNode& node) const;

    // Replaces the text of the first node with the key when it is a PNT_STRING node. A text with
    // a CR or LF is refused (false, nothing changes): it could not be read back as one value.
    bool Set_ParserNode(const std::string& key, const std::string& text);
    // Replaces the number of the first node with the key when it is a PNT_HEX, PNT_DEC or
    // PNT_BOOL node; the node keeps its type.
    bool Set_ParserNode(const std::string& key, std::uint64_t number);

    const std::vector<ParserNode>& nodes() const { return doc_.nodes; }
    // The last read: its text and lines (those that made no node included), and the nodes.
    const CfgDocument& document() const { return doc_; }

private:
    const ParserNode* find(const std::string& key) const;
    ParserNode* find(const std::string& key);
    void mark_changed(const ParserNode* node);

    CfgDocument doc_;
    std::vector<bool> changed_; // per node: its value was replaced since the read
};
