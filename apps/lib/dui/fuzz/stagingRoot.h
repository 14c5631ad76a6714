// A private host root for fuzz targets that unpack guest files: made once with its "tmp"
// folder, announced as OMBRIX_ROOT, and removed at exit. Entries are made writable before they
// go, since unpacked folders carry the guest's permission bits.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace duifuzz {

inline std::string &StagingRootPath()
{
    static std::string *root = new std::string;
    return *root;
}

inline int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700);
    return remove(path);
}

// Removes the tree at path, whatever its permission bits.
inline void RemoveTree(const std::string &path)
{
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes the root (the template names it in /tmp) and answers it; aborts when it cannot.
inline const std::string &MakeStagingRoot(const char *name)
{
    std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        abort();
    }
    StagingRootPath() = pattern;
    atexit([] { RemoveTree(StagingRootPath()); });
    setenv("OMBRIX_ROOT", pattern.c_str(), 1);
    mkdir((pattern + "/tmp").c_str(), 0777);
    umask(022);
    return StagingRootPath();
}

}  // namespace duifuzz
