// Names for files written into a folder the user chose: free names for a set of files (from
// the Foundation additions), a base name made safe to stand as one name, and files created
// only where nothing is yet.
#pragma once

#include <string>
#include <vector>

#include "vmFoundationAdditions.h"  // VMUniqueFileNames

// The text as one path component: "/" and NUL become "-", and "." or ".." gain a "-".
std::string VMFileNameComponent(const std::string &text);
// Creates the file and writes the bytes; FALSE when anything (a link included) is already
// there or the write fails, and a partly written file is removed.
bool VMWriteNewFile(const std::string &path, const std::vector<unsigned char> &bytes);
