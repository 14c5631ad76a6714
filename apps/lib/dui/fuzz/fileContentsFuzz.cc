// The guest's file-contents data: any bytes unpack into a staging folder of a private host
// root or give nil, and nothing is ever created outside the staging root.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "duiClipboardHelpers.h"
#include "stagingRoot.h"

namespace {

std::string gRoot;

// The only entry of a folder, "" when it has none or several.
std::string OnlyEntry(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    std::string only;
    int count = 0;
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            break;
        }
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            only = name;
            count++;
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return count == 1 ? only : "";
}

// Whether a path holds a ".." component; a name that merely starts with two dots is a file.
bool ClimbsOut(const std::string &path)
{
    return path.find("/../") != std::string::npos ||
           (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gRoot = duifuzz::MakeStagingRoot("fileContentsFuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    NSAutoreleasePool pool;
    NSArray *paths = DUIFilesFromFileContents(data, size);
    std::string staging = gRoot + "/tmp/OmbrixDnD/";
    for (CFIndex i = 0; paths != nullptr && i < paths->count(); i++) {
        std::string path = paths->objectAtIndex(i)->description();
        if (path.compare(0, staging.size(), staging) != 0 || ClimbsOut(path)) {
            __builtin_trap();
        }
    }
    if (OnlyEntry(gRoot) != "tmp") {
        __builtin_trap();
    }
    std::string inTmp = OnlyEntry(gRoot + "/tmp");
    if (inTmp != "" && inTmp != "OmbrixDnD") {
        __builtin_trap();
    }
    duifuzz::RemoveTree(gRoot + "/tmp/OmbrixDnD");
    return 0;
}
