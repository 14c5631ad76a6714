// Whole-disk file operations that the copying operations share: listing a disk's files,
// removing a disk, and putting a finished copy in the place of the disk it replaces without a
// moment in which the path names no complete disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "diskLib.h"

struct DiskLibDiskFiles {
    std::string descriptor;            // the path the disk opens by
    std::vector<std::string> extents;  // in order; may include the descriptor itself
    Bool embedded;                     // one extent, holding the descriptor
};

// Opens path alone without I/O and lists its files.
DiskLibError DiskLibListDiskFiles(const char *path, DiskLibDiskFiles *files);
// Removes every file of the disk at path, the descriptor first so that no half disk opens.
DiskLibError DiskLibRemoveDisk(const char *path);
// Removes a leftover disk at path, but none of its files that the disk at keep uses; refused
// with FILEEXISTS (and nothing removed) unless keep opens.
DiskLibError DiskLibRemoveLeftover(const char *path, const char *keep);
// Gives the extents of the disk at path that still carry the names of tempPath's files
// (a replace stopped before its last step) the names of path's; nothing to do is success.
DiskLibError DiskLibFollowNames(const char *tempPath, const char *path);
// Whether path, or an extent named after it as keep's extents are named after keep, exists:
// a process stopped while it made the disk path may have left its extents without it.
Bool DiskLibLeftoverExists(const char *path, const char *keep);
// Makes the disk at newPath the disk at oldPath (same directory). The switch is one rename of
// the descriptor file; the old disk's files go only after it. A failure before the switch
// leaves both disks as they were; one after it only leaves extra files, and is logged.
DiskLibError DiskLibReplaceDisk(const char *newPath, const char *oldPath);
// The extent name that follows the disk from oldPath to newPath ("a-s001.vmdk-tmp" of
// "a.vmdk-tmp" becomes "a-s001.vmdk" of "a.vmdk"); empty when the name is not the disk's.
std::string DiskLibFollowingName(const std::string &extent, const std::string &oldPath,
                                 const std::string &newPath);
struct DiskLink;
struct DiskLibLinkInfo;
typedef std::function<DiskLibError(DiskLibLinkInfo *info)> DiskLibInfoEdit;
// Reads the link's identity, lets edit change it and writes it back.
DiskLibError DiskLibEditLinkInfo(DiskLink *link, const DiskLibInfoEdit &edit);
// The same for the disk at path, opened alone without I/O.
DiskLibError DiskLibEditDiskInfo(const char *path, const DiskLibInfoEdit &edit);
// Fault injection for tests: called with a step number between the steps of a replace.
extern void (*DiskLibReplaceStepHook)(int step);
