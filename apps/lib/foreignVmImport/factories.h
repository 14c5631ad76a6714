// The readers and converters chosen by file name. ForeignConfigFile_Create and
// ForeignDisk_Create hand out what these make; tests that script converters of their own
// fall back on them.
#pragma once

#include <string>

#include "foreignVmImport.h"

ForeignConfigFile *ForeignVmImport_MakeConfigFile(const std::string &path, bool listOnly);
ForeignDisk *ForeignVmImport_MakeDisk(const std::string &path, ForeignConfigFile *reader);
