// Names for files written into a folder the user chose: free names for a set of files, a
// base name made safe to stand as one name, and files created only where nothing is yet.
#pragma once

#include <string>
#include <vector>

// count names, none of which exists in the folder: "B", "B(1)", ... first, then "B 2",
// "B 2(1)", ... and so on; the extension is appended when not empty. Empty for a count of 0
// or when no free set is found.
std::vector<std::string> VMUniqueFileNames(const std::string &folder, const std::string &base,
                                           const std::string &extension, size_t count);
// The text as one path component: "/" and NUL become "-", and "." or ".." gain a "-".
std::string VMFileNameComponent(const std::string &text);
// Creates the file and writes the bytes; FALSE when anything (a link included) is already
// there or the write fails, and a partly written file is removed.
bool VMWriteNewFile(const std::string &path, const std::vector<unsigned char> &bytes);
