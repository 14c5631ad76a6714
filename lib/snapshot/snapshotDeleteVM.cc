// Deleting a VM: its disks are checked first, then its files go from the snapshots outward,
// the configuration and descriptor last, so that a deletion stopped half-way leaves a
// readable VM. Only files inside the VM's own directory are deleted; links are removed, never
// followed.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "diskLib.h"
#include "file.h"
#include "fileLock.h"
#include "log.h"
#include "msg.h"
#include "snapshotClone.h"
#include "snapshotDelete.h"
#include "snapshotDisk.h"
#include "str.h"
#include "utilMem.h"
#include "uuid.h"

namespace {

SnapshotError Err(uint32 type, int32 code = 0)
{
    return SnapshotMakeError(type, code);
}

struct TreeHolder {
    SnapshotDiskTree *tree = NULL;
    ~TreeHolder() { SnapshotDiskTreeFree(tree); }
};

// A name of the configuration as a full path, or empty when it lies outside the VM's
// directory (a name like "../x" or "/elsewhere/x" belongs to someone else).
std::string OwnedPath(const SnapshotConfigInfo *info, const char *name)
{
    if (name == NULL || *name == '\0') {
        return "";
    }
    std::string joined =
        File_IsFullPath(name) ? std::string(name) : std::string(info->vmPath) + "/" + name;
    char *full = File_FullPath(joined.c_str());
    std::string path = full != NULL ? full : "";
    free(full);
    char *dir = NULL;
    File_GetPathName(path.c_str(), &dir, NULL);
    bool inside = !path.empty() && dir != NULL && File_IsSameFile(dir, info->vmPath);
    free(dir);
    if (!inside) {
        Log("SNAPSHOT: %s: Not deleting '%s' because it's outside '%s'.\n", "Snapshot_DeleteVM",
            name, info->vmPath);
        return "";
    }
    return path;
}

void DeleteOwned(SnapshotConfigInfo *info, const char *name)
{
    std::string path = OwnedPath(info, name);
    if (!path.empty() && File_Exists(path.c_str())) {
        SnapshotDeleteFile(info, path.c_str());
    }
}

void DeleteOwnedTree(SnapshotConfigInfo *info, const char *name)
{
    std::string path = OwnedPath(info, name);
    if (!path.empty()) {
        SnapshotDeleteDirectoryTree(info, path.c_str());
    }
}

// A memory file with its write-lock companion and lock files.
void DeleteMemFile(SnapshotConfigInfo *info, const char *checkpoint)
{
    std::string owned = OwnedPath(info, checkpoint);
    char *mem = owned.empty() ? NULL : SnapshotMainMemName(owned.c_str());
    if (mem != NULL) {
        DeleteOwned(info, mem);
        std::string writeLock = std::string(mem) + ".WRITELOCK";
        DeleteOwned(info, writeLock.c_str());
        FileLock_DeleteLockFiles(mem);
    }
    free(mem);
}

SnapshotError DeleteNodeFiles(SnapshotTreeInt *node, void *data)
{
    SnapshotConfigInfo *info = (SnapshotConfigInfo *)data;
    if (node->filename == NULL) {
        return Err(SNAPSHOTERR_SUCCESS);
    }
    DeleteOwned(info, node->filename);
    SnapshotStringList *logs = SnapshotListUnusedReplayLogs(info, node);
    for (SnapshotStringList *l = logs; l != NULL; l = l->next) {
        Log("SNAPSHOT: %s: Deleting '%s'.\n", "SnapshotDeleteVMSnapshot", l->str);
        DeleteOwned(info, l->str);
    }
    SnapshotStringListFree(logs);
    DeleteMemFile(info, node->filename);
    return Err(SNAPSHOTERR_SUCCESS);
}

// A disk stays deletable only when every disk built on it is.
bool MarkDeletable(SnapshotDiskTree *node)
{
    bool all = true;
    for (SnapshotDiskTree *c = node->firstChild; c != NULL; c = c->nextSibling) {
        all = MarkDeletable(c) && all;
    }
    node->deletable = node->deletable && all;
    return node->deletable;
}

struct DiskCheck {
    SnapshotError err = Err(SNAPSHOTERR_SUCCESS);
};

SnapshotError CheckDiskUnlocked(SnapshotDiskTree *node, void *)
{
    static const char name[] = "SnapshotDeleteVMDiskCheck";
    if (!node->deletable || node->fileName == NULL || !File_Exists(node->fileName)) {
        return Err(SNAPSHOTERR_SUCCESS);
    }
    int lockError = 0;
    void *token = FileLock_Lock(node->fileName, FALSE, SNAPSHOT_LOCK_WAIT_MSEC, &lockError);
    if (token == NULL) {
        if (lockError == 0) {
            Log("SNAPSHOT: %s Disk '%s' is locked, aborting deletion.\n", name, node->fileName);
        } else {
            Log("SNAPSHOT: %s Disk '%s' lock failure: %s.\n", name, node->fileName,
                strerror(lockError));
        }
        return SnapshotLockErrorToSnapshotError(lockError);
    }
    if (FileLock_Unlock(node->fileName, token) != 0) {
        Log("SNAPSHOT: %s Disk '%s' unlock failure: %s.\n", name, node->fileName, "unlock");
    }
    return Err(SNAPSHOTERR_SUCCESS);
}

struct DiskDeleter {
    SnapshotConfigInfo *info;
    std::vector<std::string> left;  // disks kept because files of theirs lie outside
};

// A disk is deleted with every file its descriptor names: it goes only when its directory is
// the VM's and all of those files lie inside it.
SnapshotError DeleteDisk(SnapshotDiskTree *node, void *data)
{
    static const char name[] = "SnapshotDeleteVMDisk";
    DiskDeleter *deleter = (DiskDeleter *)data;
    SnapshotConfigInfo *info = deleter->info;
    if (!node->deletable || node->fileName == NULL) {
        return Err(SNAPSHOTERR_SUCCESS);
    }
    char *dir = NULL;
    File_GetPathName(node->fileName, &dir, NULL);
    bool inside = dir != NULL && File_IsFullPath(node->fileName) &&
                  File_IsSameFile(dir, info->vmPath) &&
                  DiskLib_FilesInFolder(node->fileName, info->allDataKeys, info->vmPath);
    free(dir);
    if (!inside) {
        Log("SNAPSHOT: %s: Not deleting disk '%s' because it's outside '%s'.\n", name,
            node->fileName, info->vmPath);
        if (File_Exists(node->fileName)) {
            deleter->left.push_back(node->fileName);
        }
    } else if (!DISKLIB_IS_SUCCESS(DiskLib_Unlink(node->fileName, info->allDataKeys))) {
        Log("SNAPSHOT: %s: Couldn't delete disk '%s'.\n", name, node->fileName);
    }
    return Err(SNAPSHOTERR_SUCCESS);
}

// Removes this VM from the clones list of its parent; never fails the deletion.
void Unclone(SnapshotConfigInfo *info, char **parentCfgPath)
{
    static const char name[] = "SnapshotUnclone";
    const char *parent = info->cloneOf->str;
    *parentCfgPath = Util_SafeStrdup(parent);
    SnapshotConfigInfo *p = NULL;
    SnapshotError err = SnapshotConfigInfoRead(parent, info->keyLocatorState, info->userRing, FALSE,
                                               SNAPSHOT_OPEN_LOCK_READ, &p);
    if (SNAPSHOT_IS_SUCCESS(err) && !p->templateVM) {
        SnapshotConfigInfoFree(p);
        p = NULL;
        err = SnapshotConfigInfoRead(parent, info->keyLocatorState, info->userRing, FALSE,
                                     SNAPSHOT_OPEN_LOCK_WRITE, &p);
        if (SNAPSHOT_IS_SUCCESS(err)) {
            struct Finder {
                const char *path;
                bool removed;
            } finder = {info->cfgFilename, false};
            SnapshotTreeIntIterate(
                p->root,
                [](SnapshotTreeInt *node, void *data) {
                    Finder *f = (Finder *)data;
                    if (SnapshotStringListRemove(&node->clones, f->path)) {
                        f->removed = true;
                        return SnapshotMakeError(SNAPSHOTERR_NOCHANGE, 0);  // stops the walk
                    }
                    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
                },
                &finder);
            if (finder.removed) {
                SnapshotConfigInfoWrite(p);
            } else {
                Log("SNAPSHOT: %s: Couldn't find a reference to '%s' in the snapshots of "
                    "'%s'.\n",
                    name, info->cfgFilename, parent);
            }
        }
    }
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        Log("SNAPSHOT: %s: Couldn't open the parent virtual machine when deleting '%s'. Error "
            "ignored, but the linked clone will still be listed in the snapshot.\n",
            name, info->cfgFilename);
    }
    SnapshotConfigInfoFree(p);
}

// One token of a file-name pattern: a literal, a run of digits, any rest, or the end.
struct Token {
    enum Kind { TEXT, DIGITS, REST, END } kind;
    std::string text;
};

bool Matches(const char *name, const std::vector<Token> &pattern)
{
    const char *p = name;
    for (const Token &t : pattern) {
        switch (t.kind) {
            case Token::TEXT:
                if (strncmp(p, t.text.c_str(), t.text.size()) != 0) {
                    return false;
                }
                p += t.text.size();
                break;
            case Token::DIGITS:
                if (*p < '0' || *p > '9') {
                    return false;
                }
                while (*p >= '0' && *p <= '9') {
                    p++;
                }
                break;
            case Token::REST:
                return true;
            case Token::END:
                return *p == '\0';
        }
    }
    return true;
}

std::vector<std::vector<Token>> OwnedPatterns(const SnapshotConfigInfo *info)
{
    const Token D = {Token::DIGITS, ""};
    const Token E = {Token::END, ""};
    const Token R = {Token::REST, ""};
    auto T = [](const std::string &s) { return Token{Token::TEXT, s}; };
    std::string log = info->logFileName != NULL ? info->logFileName : "";
    log = log.substr(0, log.find('.'));
    std::vector<std::vector<Token>> out = {
        {T(log + "-"), D, T(".log"), E},
        {T("stats32-"), D, E},
        {T(log + "-stats-"), D, T(".log"), E},
        {T("callstacks.vcpu"), D, T("."), D, T("."), D, E},
        {T("samples.vcpu"), D, T("."), D, T("."), D, E},
    };
    if (info->uuidFt == NULL) {
        out.push_back({T(".ft-generation"), D, E});
        out.push_back({T("shared.vmft"), E});
    }
    if (info->vmName != NULL && *info->vmName != '\0') {
        std::string n = info->vmName;
        out.push_back({T(n + "-screenshot-"), D, T(".png"), E});
        out.push_back({T(n + "-"), D, T(".vmdk-s"), D, T(".REDO"), R});
        out.push_back({T(n + "-"), D, T(".vmdk.REDO"), R});
    }
    return out;
}

bool IsCoreFile(const char *name)
{
    size_t len = strlen(name);
    return strncmp(name, "ombrix-core", 11) == 0 || strncmp(name, "ombrix64-core", 13) == 0 ||
           strncmp(name, "core.", 5) == 0 || strcmp(name, "core") == 0 ||
           (len > 3 && strcmp(name + len - 4, ".dmp") == 0);
}

void DeleteListed(SnapshotConfigInfo *info, bool (*wanted)(const char *, const void *),
                  const void *data)
{
    char **names = NULL;
    int count = File_ListDirectory(info->vmPath, &names);
    for (int i = 0; i < count; i++) {
        if (wanted(names[i], data)) {
            SnapshotDeleteFile(info, names[i]);
        }
        free(names[i]);
    }
    free(names);
}

void DeleteScripts(SnapshotConfigInfo *info)
{
    std::string dir = std::string(info->vmPath) + "/scripts";
    char **names = NULL;
    int count = File_ListDirectory(dir.c_str(), &names);
    for (int i = 0; i < count; i++) {
        size_t len = strlen(names[i]);
        if ((len >= 4 && strcasecmp(names[i] + len - 4, ".xml") == 0) ||
            (len >= 5 && strcasecmp(names[i] + len - 5, ".vmac") == 0)) {
            File_UnlinkNoFollow((dir + "/" + names[i]).c_str());
        }
        free(names[i]);
    }
    free(names);
    if (count > 0 && !File_DeleteEmptyDirectory(dir.c_str())) {
        Log("SNAPSHOT: %s: Couldn't remove directory '%s'.\n", "SnapshotDeleteCastrelFiles",
            dir.c_str());
    } else if (count == 0) {
        File_DeleteEmptyDirectory(dir.c_str());
    }
}

void DeleteCompanions(SnapshotConfigInfo *info)
{
    static const char *const fixed[] = {
        "gmon.kstats",      "gmon.kstats32",      "gmon.kstats64",
        "gmon.monitor",     "gmon.monitor32",     "gmon.monitor32.1",
        "gmon.monitor64",   "gmon.monitor64.1",   "gmon.perf",
        "gmon.perf_kstats", "gmon.monitor32.0",   "gmon.monitor64.0",
        "status",           "vprintproxy.log",    "autoinst.flp",
        "autoinst.iso",     "quicklook-cache.png"};
    for (const char *name : fixed) {
        DeleteOwned(info, name);
    }
    if (info->applianceCoverLogo != NULL && *info->applianceCoverLogo != '\0') {
        char *base = NULL;
        File_GetPathName(info->applianceCoverLogo, NULL, &base);
        DeleteOwned(info, base);
        free(base);
    }
    DeleteOwned(info, info->swapDerivedName);
    DeleteOwned(info, info->migrateHostLog);
    DeleteOwnedTree(info, "KORU Resources");
    DeleteOwnedTree(info, "Packages");
    std::string log = info->logFileName != NULL ? info->logFileName : "";
    std::string stem = log.substr(0, log.find('.'));
    DeleteOwned(info, (stem + "-stats.log").c_str());
    DeleteOwned(info, info->logFileName);
    DeleteOwnedTree(info, "stats");

    std::vector<std::vector<Token>> patterns = OwnedPatterns(info);
    DeleteListed(
        info,
        [](const char *name, const void *data) {
            for (const auto &p : *(const std::vector<std::vector<Token>> *)data) {
                if (Matches(name, p)) {
                    return true;
                }
            }
            return false;
        },
        &patterns);
    DeleteListed(
        info, [](const char *name, const void *) { return IsCoreFile(name); }, NULL);

    char *ext = File_ReplaceExtension(info->cfgFilename, ".ruxf", 0);
    DeleteOwned(info, ext);
    free(ext);
    DeleteScripts(info);
    DeleteOwned(info, info->nvramPath != NULL ? info->nvramPath : info->nvram);
}

struct UnopenedDiskCheck {
    SnapshotConfigInfo *info;
    SnapshotDiskTree *tree;
};

// A disk of the VM's directory that is there yet left out of the tree could not be opened:
// it would outlive the deletion, so the deletion stops before anything is deleted.
SnapshotError CheckNodeDisksOpened(SnapshotTreeInt *node, void *data)
{
    const UnopenedDiskCheck *check = (const UnopenedDiskCheck *)data;
    for (int i = 0; i < node->numDisks; i++) {
        const char *path = node->disks[i].fileName;
        if (path == NULL || !File_Exists(path) || SnapshotDiskTreeFind(check->tree, path) != NULL) {
            continue;
        }
        char *dir = NULL;
        File_GetPathName(path, &dir, NULL);
        bool inside = dir != NULL && File_IsSameFile(dir, check->info->vmPath);
        free(dir);
        if (!inside) {
            continue;
        }
        Log("SNAPSHOT: %s Disk '%s' cannot be opened, aborting deletion.\n",
            "SnapshotDeleteVMDiskCheck", path);
        uint32 cid = 0;
        uint32 diskErr = SnapshotDiskGetCID(path, check->info->allDataKeys, &cid);
        return DISKLIB_IS_SUCCESS(diskErr) ? Err(SNAPSHOTERR_INCONSISTENT)
                                           : SnapshotMakeDiskLibError(diskErr);
    }
    return Err(SNAPSHOTERR_SUCCESS);
}

SnapshotError CheckDisksOpened(SnapshotConfigInfo *info, SnapshotDiskTree *tree)
{
    UnopenedDiskCheck check = {info, tree};
    SnapshotError err = CheckNodeDisksOpened(info->currentState, &check);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotTreeIntIterate(info->root, CheckNodeDisksOpened, &check);
    }
    return err;
}

// Steps that may fail the deletion: the record, the template mark, disks that cannot be
// opened and the disk locks.
SnapshotError Prepare(const char *cfgPath, KeyLocatorState *keyLocatorState,
                      KeySafeUserRing *userRing, Bool keepDisks, SnapshotInfoHolder *vm,
                      TreeHolder *disks)
{
    SnapshotError err = SnapshotConfigInfoReadAndExpandEx(
        cfgPath, keyLocatorState, userRing, FALSE, TRUE, SNAPSHOT_OPEN_LOCK_WRITE, &vm->info);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    if (vm->info->templateVM) {
        return Err(SNAPSHOTERR_TEMPLATE);
    }
    SnapshotDiskTreeOptions options = {};
    options.checkSentinels = TRUE;
    options.skipRemoteParents = TRUE;
    options.openCurrentWritable = TRUE;
    options.tolerateMissing = TRUE;
    err = SnapshotDiskTreeBuildEx(vm->info, &options, &disks->tree);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        return err;
    }
    for (SnapshotDiskTree *t = disks->tree; t != NULL; t = t->nextSibling) {
        MarkDeletable(t);
    }
    if (!keepDisks) {
        err = CheckDisksOpened(vm->info, disks->tree);
    }
    if (!keepDisks && SNAPSHOT_IS_SUCCESS(err)) {
        err = SnapshotDiskTreeIterate(disks->tree, CheckDiskUnlocked, NULL);
    }
    return err;
}

}  // namespace

SnapshotError Snapshot_DeleteVM(const char *cfgPath, Bool keepDisks,
                                KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing,
                                char **parentCfgPath)
{
    static const char name[] = "Snapshot_DeleteVM";
    if (cfgPath == NULL || parentCfgPath == NULL || *parentCfgPath != NULL) {
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_INVAL));
    }
    char *full = File_FullPath(cfgPath);
    if (full == NULL) {
        Log("SNAPSHOT: %s: File_FullPath failed on %s\n", name, cfgPath);
        return SnapshotLogFailure(name, Err(SNAPSHOTERR_FILEIO, FILEIO_ERROR));
    }
    std::string path = full;
    free(full);
    SnapshotInfoHolder vm;
    TreeHolder disks;
    SnapshotError err = Prepare(path.c_str(), keyLocatorState, userRing, keepDisks, &vm, &disks);
    if (!SNAPSHOT_IS_SUCCESS(err)) {
        if (SNAPSHOT_ERROR_TYPE(err) == SNAPSHOTERR_NOTFOUND) {
            err = Err(SNAPSHOTERR_INCONSISTENT);
        }
        return SnapshotLogFailure(name, err);
    }
    SnapshotConfigInfo *info = vm.info;
    if (info->cloneOf != NULL) {
        Unclone(info, parentCfgPath);
    }
    SnapshotTreeIntIterate(info->root, DeleteNodeFiles, info);
    if (info->vmState != NULL) {
        DeleteOwned(info, info->vmState);
        DeleteMemFile(info, info->vmState);
        std::string owned = OwnedPath(info, info->vmState);
        if (!owned.empty()) {
            FileLock_DeleteLockFiles(owned.c_str());
        }
    }
    if (info->uuidLocation != NULL && *info->uuidLocation != '\0') {
        char packed[64];
        if (UUID_PackText(info->uuidLocation, packed, sizeof packed) != NULL) {
            DeleteOwned(info, (std::string(packed) + ".vmem").c_str());
            DeleteOwned(info, (std::string(packed) + ".vmem.lck").c_str());
            DeleteOwnedTree(info, (std::string(packed) + ".vmem.lck").c_str());
        }
    }
    DiskDeleter deleter = {info, {}};
    if (!keepDisks) {
        SnapshotDiskTreeIterate(disks.tree, DeleteDisk, &deleter);
    }
    DeleteCompanions(info);
    std::string vmsd = info->vmsdFilename != NULL ? info->vmsdFilename : "";
    std::string dir = info->vmPath;
    vm.info = NULL;
    SnapshotConfigInfoFree(info);
    if (!vmsd.empty()) {
        File_UnlinkNoFollowIfExists(vmsd.c_str());
    }
    File_UnlinkNoFollowIfExists(path.c_str());
    if (!keepDisks && !File_DeleteEmptyDirectory(dir.c_str())) {
        Log("SNAPSHOT: %s: Couldn't remove directory '%s'.\n", name, dir.c_str());
    }
    if (!deleter.left.empty()) {
        std::string names;
        for (const std::string &disk : deleter.left) {
            names += (names.empty() ? "'" : ", '") + disk + "'";
        }
        Msg_Append(MSG_MAGIC "(" SNAPSHOT_DELETEVM_LEFT_MSG_ID
                             ")These disks have files outside the virtual machine's folder and "
                             "were not deleted: %s",
                   names.c_str());
    }
    return Err(SNAPSHOTERR_SUCCESS);
}
