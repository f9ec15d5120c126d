#pragma once
// What a path names, for refusals of files that must be regular: a FIFO blocks whoever opens it,
// a device node never ends or is destroyed when written, and "does not exist" would hide both.

#include <string>

// Empty when `path` names a regular file (or a link to one); otherwise what it is instead, as
// the end of a sentence: "does not exist", "is a FIFO, not a regular file", ...
std::string not_a_regular_file(const std::string& path);

// Empty when a file may be written at `path`: an existing regular file, or a new name in an
// existing folder; otherwise why not, as not_a_regular_file says it.
std::string not_writable_as_file(const std::string& path);
