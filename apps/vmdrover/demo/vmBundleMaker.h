// VM bundles as a user's library holds them: "<folder>/<name>.ombrixvm/" with the
// configuration "<name>.rux" and one IDE disk "<name>.vmdk" of 1 MiB (monolithic sparse) that
// the disk library makes. The demo home of the main program and the interface's tests make
// their bundles here.
#pragma once

#include <string>

struct VMBundle {
    std::string bundlePath;
    std::string cfgPath;
    std::string diskPath;
};

// Makes the bundle; cfgLines follow the disk's lines in the configuration. The disk library
// must be started. FALSE with the reason in *error when the bundle exists already (nothing
// is overwritten) or a file cannot be made (what was made is removed again).
bool VMBundle_Make(const std::string &folder, const std::string &name,
                   const std::string &cfgLines, VMBundle *bundle, std::string *error);
