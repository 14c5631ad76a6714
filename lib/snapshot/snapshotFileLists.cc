// The files of one snapshot, of the configuration, of the suspended state and of the log.
#include <string.h>

#include <string>

#include "file.h"
#include "snapshotInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Answers queries for the files that belong to a snapshot, the configuration, the suspended state
// or the log. The public functions that take a cfgPath go through ListFromConfig, which reads the
// configuration under a read lock, lets a ListFn fill the list, and frees the record before
// returning. The variant for buffers follows the same steps with texts already in memory. On
// success the caller gets the list and its count; once the arguments are accepted, a failure
// leaves NULL and 0.
SnapshotError Error(uint32 type)
{
    return SnapshotMakeError(type, 0);
}

// A builder adds to *list as it goes and may fail halfway, since the caller frees what was
// gathered.
typedef SnapshotError (*ListFn)(SnapshotConfigInfo *info, void *arg, SnapshotStringList **list);

// Reads the record for a query, builds the list and hands it out with its count.
SnapshotError ListFromConfig(const char *op, const char *cfgPath,
                             KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing,
                             ListFn fn, void *arg, SnapshotStringList **list, int *count)
{
    // A NULL argument is refused before the outputs are written, so they keep their old values in
    // this one case.
    if (cfgPath == NULL || list == NULL || count == NULL) {
        return SnapshotLogFailure(op, Error(SNAPSHOTERR_INVAL));
    }
    *list = NULL;
    *count = 0;
    // Starts as NULL because the free below is also reached when the read fails.
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadAndExpand(cfgPath, keyLocatorState, userRing,
                                                        SNAPSHOT_OPEN_LOCK_READ, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = fn(info, arg, list);
    }
    SnapshotConfigInfoFree(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        SnapshotStringListFree(*list);
        *list = NULL;
        return SnapshotLogFailure(op, err);
    }
    *count = SnapshotStringListCount(*list);
    return err;
}

// Lists the checkpoint file, its memory file, the disks and then the vplays files, in that order.
SnapshotError SnapshotFiles(SnapshotConfigInfo *info, void *arg, SnapshotStringList **list)
{
    int uid = *(int *)arg;
    // Uid 0 is never looked up and ends as NOTFOUND, like a uid that isn't in the tree.
    SnapshotTreeInt *node = uid != 0 ? SnapshotTreeIntFind(info->root, uid) : NULL;
    char *checkpoint = NULL;
    if (node == NULL || node->filename == NULL ||
        !SnapshotFindFile(info, node->filename, &checkpoint)) {
        return Error(SNAPSHOTERR_NOTFOUND);
    }
    char *mem = SnapshotMainMemName(checkpoint);
    if (mem == NULL) {
        free(checkpoint);
        return Error(SNAPSHOTERR_INVAL);
    }
    SnapshotStringListAdd(list, checkpoint);
    // The memory file is optional here: if it is absent, it is just left out. SuspendFiles is
    // stricter.
    if (File_Exists(mem)) {
        SnapshotStringListAdd(list, mem);
    }
    free(checkpoint);
    free(mem);
    // Disk names go in as recorded, with no check that the files exist, so a caller may get names
    // of missing files.
    for (int i = 0; i < node->numDisks; i++) {
        SnapshotStringListAdd(list, node->disks[i].fileName);
        if (node->disks[i].auxDeltaFileName != NULL) {
            SnapshotStringListAdd(list, node->disks[i].auxDeltaFileName);
        }
    }
    for (int v = 0; v < node->numVPlays; v++) {
        const char *file = node->vplays[v].fileName;
        if (file == NULL) {
            continue;
        }
        // A relative name is completed from the working directory and the VM's path. If that can't
        // be done the query fails, and the entries already added are freed by the caller.
        char *full = File_IsFullPath(file) ? Util_SafeStrdup(file)
                                           : Snapshot_MakeFullPath(info->workingDir,
                                                                   info->vmPath, file);
        if (full == NULL) {
            return Error(SNAPSHOTERR_NOTPATH);
        }
        SnapshotStringListAdd(list, full);
        free(full);
    }
    return Error(SNAPSHOTERR_SUCCESS);
}

// Files that are not set or not there are left out, so an empty list is a valid answer.
SnapshotError ConfigFiles(SnapshotConfigInfo *info, void *, SnapshotStringList **list)
{
    if (info->nvramPath != NULL && File_Exists(info->nvramPath)) {
        SnapshotStringListAdd(list, info->nvramPath);
    }
    if (info->vmsdFilename != NULL && File_Exists(info->vmsdFilename)) {
        SnapshotStringListAdd(list, info->vmsdFilename);
    }
    return Error(SNAPSHOTERR_SUCCESS);
}

// Three outcomes: no state file is a success with an empty list, a state file with its memory file
// lists both, and a state file alone is NOTFOUND with nothing listed.
SnapshotError SuspendFiles(SnapshotConfigInfo *info, void *, SnapshotStringList **list)
{
    if (info->vmState == NULL || !File_Exists(info->vmState)) {
        return Error(SNAPSHOTERR_SUCCESS);
    }
    char *mem = SnapshotMainMemName(info->vmState);
    bool found = mem != NULL && File_Exists(mem);
    if (found) {
        SnapshotStringListAdd(list, info->vmState);
        SnapshotStringListAdd(list, mem);
    }
    free(mem);
    return Error(found ? SNAPSHOTERR_SUCCESS : SNAPSHOTERR_NOTFOUND);
}

SnapshotError LogFiles(SnapshotConfigInfo *info, void *, SnapshotStringList **list)
{
    char *name = SnapshotConfigGetString(&info->vmDict, "ombrix.log", "log.filename");
    // A relative log name is taken from vmPath, which serves as a directory here.
    std::string log = File_IsFullPath(name) ? name : std::string(info->vmPath) + "/" + name;
    free(name);
    int keepOld = SnapshotConfigGetLong(&info->vmDict, 3, "log.keepold");
    if (File_Exists(log.c_str())) {
        SnapshotStringListAdd(list, log.c_str());
    }
    // A name without an extension keeps its old copies as "<name>-<i>".
    size_t dot = log.rfind('.');
    size_t slash = log.rfind('/');
    // A dot counts only after the last slash. In "/vm.d/log" the dot belongs to the directory, so
    // the old copies are sought as "/vm.d/log-0" and onward.
    bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string base = hasExt ? log.substr(0, dot) : log;
    std::string ext = hasExt ? log.substr(dot) : "";
    // For "/vm/ombrix.log" and the default of 3, this tries ombrix-0.log, ombrix-1.log and
    // ombrix-2.log in /vm. A gap doesn't end the search, a negative setting tries none, and
    // SNAPSHOT_MAX_LIST bounds a huge one.
    for (int i = 0; i < keepOld && i < SNAPSHOT_MAX_LIST; i++) {
        std::string old = base + "-" + std::to_string(i) + ext;
        if (File_Exists(old.c_str())) {
            SnapshotStringListAdd(list, old.c_str());
        }
    }
    return Error(SNAPSHOTERR_SUCCESS);
}

}  // namespace

SnapshotError Snapshot_ListSnapshotFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                         KeySafeUserRing *userRing, int uid,
                                         SnapshotStringList **list, int *count)
{
    // Passing the address of the uid parameter works because the builder runs before this call
    // returns.
    return ListFromConfig("Snapshot_ListSnapshotFiles", cfgPath, keyLocatorState, userRing,
                          SnapshotFiles, &uid, list, count);
}

// Works from the two texts without opening a configuration or asking for a lock. The memory file
// is still checked on disk, so the result depends on the host where this runs.
SnapshotError Snapshot_ListSnapshotFilesFromBuffers(const char *vmText, const char *vmsdText,
                                                    int uid, SnapshotStringList **list,
                                                    int *count)
{
    static const char op[] = "Snapshot_ListSnapshotFilesFromBuffers";
    if (vmText == NULL || vmsdText == NULL || list == NULL || count == NULL) {
        return SnapshotLogFailure(op, Error(SNAPSHOTERR_INVAL));
    }
    *list = NULL;
    *count = 0;
    SnapshotConfigInfo *info = NULL;
    SnapshotError err = SnapshotConfigInfoReadFromBuffers(vmText, vmsdText, &info);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotFiles(info, &uid, list);
    }
    SnapshotConfigInfoFree(info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        // SnapshotFiles can fail after adding entries, so the partial list is dropped here as in
        // ListFromConfig.
        SnapshotStringListFree(*list);
        *list = NULL;
        return SnapshotLogFailure(op, err);
    }
    *count = SnapshotStringListCount(*list);
    return err;
}

SnapshotError Snapshot_ListConfigFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, SnapshotStringList **list,
                                       int *count)
{
    return ListFromConfig("Snapshot_ListConfigFiles", cfgPath, keyLocatorState, userRing,
                          ConfigFiles, NULL, list, count);
}

// Success with a count of 0 means the VM has no state file, so callers must not take an empty list
// for an error.
SnapshotError Snapshot_ListSuspendFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                        KeySafeUserRing *userRing, SnapshotStringList **list,
                                        int *count)
{
    return ListFromConfig("Snapshot_ListSuspendFiles", cfgPath, keyLocatorState, userRing,
                          SuspendFiles, NULL, list, count);
}

// Covers the current log and the numbered old copies that exist; having none of them is still a
// success.
SnapshotError Snapshot_ListLogFiles(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                    KeySafeUserRing *userRing, SnapshotStringList **list,
                                    int *count)
{
    return ListFromConfig("Snapshot_ListLogFiles", cfgPath, keyLocatorState, userRing, LogFiles,
                          NULL, list, count);
}
