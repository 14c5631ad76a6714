/*
 * Builds a VM bundle in order, folder, configuration, then disk, and each later failure undoes the
 * earlier steps except the enclosing folder.
 */
#include "vmBundleMaker.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "createParam.h"
#include "diskLib.h"
#include "file.h"

namespace {

const uint64 kDiskSectors = 2048;  // 1 MiB

// The disk's file name is relative and must match diskPath's last part: "Demo" gives "Demo.vmdk"
// beside "Demo.rux".
std::string Configuration(const std::string &name, const std::string &cfgLines)
{
    return "config.version = \"8\"\n"
           "displayName = \"" +
           name +
           "\"\n"
           "ide0:0.present = \"TRUE\"\n"
           "ide0:0.fileName = \"" +
           name + ".vmdk\"\n" + cfgLines;
}

// Returns false, so that a caller can set the reason and leave in one statement; error may be
// null.
bool Fail(std::string *error, const std::string &text)
{
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

}  // namespace

bool VMBundle_Make(const std::string &folder, const std::string &name,
                   const std::string &cfgLines, VMBundle *bundle, std::string *error)
{
    VMBundle b;
    b.bundlePath = folder + "/" + name + ".ombrixvm";
    b.cfgPath = b.bundlePath + "/" + name + ".rux";
    b.diskPath = b.bundlePath + "/" + name + ".vmdk";
    if (!File_CreateDirectoryHierarchy(folder.c_str())) {
        return Fail(error, "cannot make the folder \"" + folder + "\": " + strerror(errno));
    }
    // Plain mkdir fails on an existing path, so the clean-up below only ever meets a folder this
    // call made.
    if (mkdir(b.bundlePath.c_str(), 0755) != 0) {
        return Fail(error, "cannot make the bundle \"" + b.bundlePath + "\": " + strerror(errno));
    }
    std::string cfg = Configuration(name, cfgLines);
    if (!File_ReplaceContents(b.cfgPath.c_str(), cfg.data(), cfg.size())) {
        // The text is built before rmdir, which may change errno.
        std::string text = "cannot write \"" + b.cfgPath + "\": " + strerror(errno);
        rmdir(b.bundlePath.c_str());
        return Fail(error, text);
    }
    DiskLibCreateParam param = {};
    param.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
    param.adapterType = DISKLIB_ADAPTER_IDE;
    // The pointer is borrowed from b, which outlives the DiskLib_Create call.
    param.fileName = (char *)b.diskPath.c_str();
    param.u.sparse.capacity = kDiskSectors;
    param.u.sparse.grainSize = 128;
    DiskLibError err = DiskLib_Create(&param, nullptr, nullptr);
    if (!DISKLIB_IS_SUCCESS(err)) {
        std::string text = "cannot make the disk \"" + b.diskPath + "\": " + DiskLib_Err2String(err);
        // The files go first, because rmdir removes only an empty folder.
        File_UnlinkIfExists(b.diskPath.c_str());
        File_UnlinkIfExists(b.cfgPath.c_str());
        rmdir(b.bundlePath.c_str());
        return Fail(error, text);
    }
    // Written on success only; a failed call leaves the caller's *bundle as it was.
    if (bundle != nullptr) {
        *bundle = b;
    }
    return true;
}
