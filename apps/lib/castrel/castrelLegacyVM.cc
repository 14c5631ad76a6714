#include "castrelLegacyVM.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "castrelLog.h"
#include "diskLib.h"
#include "file.h"
#include "posix.h"
#include "str.h"
#include "undopoint.h"
#include "utilMisc.h"

namespace {

#define LEGACY_PATH_SIZE 1024
#define LEGACY_CLASS_SIZE 255
#define LEGACY_MAX_LOG_SIBLINGS 1000

const char *const kCorePatterns[] = {"core",   "ombrix-core",  "ombrix-core.gz",
                                     "core.*", "ombrix-core?", "ombrix-core?.gz"};

struct LegacyDisk {
    std::string path;
    std::string redo;  // empty when the undo-point information names none
};

// The VM's folder and configuration, from its "cfgPath".
struct LegacyVM {
    std::string cfgPath;
    std::string dir;
    std::string cfgName;
    std::string realDir;  // the folder's canonical path; empty when it cannot be resolved
};

bool PatternMatches(const char *pattern, const char *name)
{
    for (; *pattern != '\0'; pattern++, name++) {
        if (*pattern == '*') {
            return true;
        }
        if (*name == '\0' || (*pattern != '?' && *pattern != *name)) {
            return false;
        }
    }
    return *name == '\0';
}

std::string InDirectory(const LegacyVM &vm, const std::string &name)
{
    return Util_IsAbsolutePath(name.c_str()) ? name : vm.dir + "/" + name;
}

DudoRet ReadText(DudoCtxH ctx, const std::string &path, size_t size, std::string *out)
{
    std::vector<char> buffer(size, '\0');
    DudoRet ret = Dudo_Get(ctx, path.c_str(), buffer.data(), (int)size);
    if (ret >= 0) {
        buffer[size - 1] = '\0';
        *out = buffer.data();
    }
    return ret;
}

// The node rel below the VM's path, which may end in "/" (as a mounted VM's root does).
std::string Below(const char *vmPath, const std::string &rel)
{
    std::string path = vmPath;
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path + "/" + rel;
}

bool ReadVM(DudoCtxH ctx, const char *vmPath, LegacyVM *vm)
{
    if (ReadText(ctx, Below(vmPath, "cfgPath"), LEGACY_PATH_SIZE, &vm->cfgPath) < 0 ||
        vm->cfgPath.empty()) {
        return false;
    }
    Unicode dir = NULL;
    Unicode base = NULL;
    File_GetPathName(vm->cfgPath.c_str(), &dir, &base);
    vm->dir = dir != NULL ? dir : "";
    vm->cfgName = base != NULL ? base : "";
    free(dir);
    free(base);
    char *real = Posix_RealPath(vm->dir.empty() ? "." : vm->dir.c_str());
    vm->realDir = real != NULL ? real : "";
    free(real);
    return true;
}

// Whether deleting path removes an entry inside the VM's folder: its parent folder, links
// resolved, lies in the folder; a link as the last part is removed, not followed.
bool InsideFolder(const LegacyVM &vm, const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (vm.realDir.empty() || name.empty() || name == "." || name == "..") {
        return false;
    }
    char *real = Posix_RealPath(parent.c_str());
    bool inside = real != NULL && (vm.realDir == real ||
                                   (strncmp(real, vm.realDir.c_str(), vm.realDir.size()) == 0 &&
                                    (real[vm.realDir.size()] == '/' || vm.realDir == "/")));
    free(real);
    return inside;
}

bool MayDelete(const LegacyVM &vm, const std::string &path)
{
    if (InsideFolder(vm, path)) {
        return true;
    }
    if (File_Exists(path.c_str()) || File_IsSymLink(path.c_str())) {
        Warning("CastrelLegacyVM: Not deleting file outside the VM's folder: %s\n", path.c_str());
    }
    return false;
}

// The disk library follows a link to the disk: a linked disk is left alone.
bool MayDeleteDisk(const LegacyVM &vm, const std::string &path)
{
    if (File_IsSymLink(path.c_str())) {
        Warning("CastrelLegacyVM: Not deleting linked disk: %s\n", path.c_str());
        return false;
    }
    return MayDelete(vm, path);
}

// The disk's file below the element that is the context's current path, or false.
bool DiskFileOf(DudoCtxH ctx, std::string *file)
{
    Bool present = FALSE;
    std::string cls;
    if (Dudo_GetBool(ctx, "present", &present) < 0 || !present ||
        ReadText(ctx, "class", LEGACY_CLASS_SIZE, &cls) < 0 ||
        (cls != "ideDev" && cls != "scsiDev")) {
        return false;
    }
    std::string subclassPath = "class/" + cls + "/subclass";
    std::string subclass;
    return ReadText(ctx, subclassPath, LEGACY_CLASS_SIZE, &subclass) >= 0 && subclass == "disk" &&
           ReadText(ctx, subclassPath + "/disk/file", LEGACY_PATH_SIZE, file) >= 0;
}

std::vector<LegacyDisk> EnumerateDisks(DudoCtxH ctx, const char *vmPath, const LegacyVM &vm)
{
    UndopointInfo *undo = Undopoint_InitInfo(vm.cfgPath.c_str(), NULL);
    if (undo == NULL) {
        Log("Unable to initialize undopoint info for %s\n", vm.cfgPath.c_str());
    }
    std::vector<LegacyDisk> disks;
    char element[DUDO_PATH_BUF_SIZE];
    char absolute[DUDO_PATH_BUF_SIZE];
    std::string first = Below(vmPath, "rux/cfgState/val/dev/#");
    if (first.size() >= sizeof element) {
        Undopoint_FreeInfo(undo);
        return disks;
    }
    strcpy(element, first.c_str());
    while (Dudo_GetNextSibling(ctx, element, element) == DUDO_S_OK &&
           Dudo_GetAbsPath(ctx, element, absolute) >= 0 &&
           Dudo_SetCurrentPath(ctx, absolute) >= 0) {
        strcpy(element, absolute);
        std::string file;
        std::string key;
        if (!DiskFileOf(ctx, &file) || ReadText(ctx, "key", LEGACY_PATH_SIZE, &key) < 0) {
            continue;
        }
        LegacyDisk disk;
        disk.path = strchr(file.c_str(), ':') != NULL ? file : InDirectory(vm, file);
        char *redo = NULL;
        if (undo != NULL && UndopointGetDataFileKey(undo, key.c_str(), NULL, &redo, NULL, NULL) &&
            redo != NULL) {
            disk.redo = redo;
        }
        free(redo);
        disks.push_back(disk);
    }
    Undopoint_FreeInfo(undo);
    return disks;
}

// Deletes each disk with its redo file and suspend companion; the first disk that cannot be
// deleted ends it.
int DeleteDisks(DudoCtxH ctx, const char *vmPath, const LegacyVM &vm)
{
    for (const LegacyDisk &disk : EnumerateDisks(ctx, vmPath, vm)) {
        if (!disk.redo.empty() && MayDeleteDisk(vm, disk.redo)) {
            Log("Deleting disk file: %s\n", disk.redo.c_str());
            CastrelLegacyVMDeleteDisk(disk.redo.c_str());
        }
        char *state = CastrelLegacyVMReplaceExtension(disk.path.c_str(), "vmss");
        if (state != NULL && MayDelete(vm, state)) {
            CastrelLegacyVMDeleteFile(state, NULL);
        }
        free(state);
        if (!MayDeleteDisk(vm, disk.path)) {
            continue;
        }
        Log("Deleting disk file: %s\n", disk.path.c_str());
        int ret = CastrelLegacyVMDeleteDisk(disk.path.c_str());
        if (ret != 0) {
            return ret;
        }
    }
    return 0;
}

void AddReplaced(CastrelLegacyVMFileList *list, const std::string &path, const char *extension)
{
    char *replaced = CastrelLegacyVMReplaceExtension(path.c_str(), extension);
    if (replaced != NULL) {
        CastrelLegacyVMFileListAdd(list, replaced, 0);
    }
    free(replaced);
}

void AddLogFiles(DudoCtxH ctx, const char *vmPath, const LegacyVM &vm,
                 CastrelLegacyVMFileList *list)
{
    std::string name;
    if (ReadText(ctx, Below(vmPath, "rux/cfgState/val/logFileName"), LEGACY_PATH_SIZE, &name) < 0) {
        return;
    }
    std::string log = InDirectory(vm, name.empty() ? "ombrix.log" : name);
    CastrelLegacyVMFileListAddWithKey(list, log.c_str(), 0, "logFileName");
    size_t slash = log.rfind('/');
    size_t dot = log.rfind('.');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string base = hasExtension ? log.substr(0, dot) : log;
    std::string extension = hasExtension ? log.substr(dot + 1) : "";
    for (int n = 0; n < LEGACY_MAX_LOG_SIBLINGS; n++) {
        std::string sibling = base + "-" + std::to_string(n);
        if (hasExtension) {
            sibling += "." + extension;
        }
        if (File_Exists(sibling.c_str())) {
            CastrelLegacyVMFileListAdd(list, sibling.c_str(), 0);
        }
    }
}

void AddCoreDumps(const LegacyVM &vm, CastrelLegacyVMFileList *list)
{
    Unicode *names = NULL;
    int count = File_ListDirectory(vm.dir.c_str(), &names);
    for (int i = 0; i < count; i++) {
        for (const char *pattern : kCorePatterns) {
            if (PatternMatches(pattern, names[i])) {
                CastrelLegacyVMFileListAdd(list, (vm.dir + "/" + names[i]).c_str(), 0);
            }
        }
        free(names[i]);
    }
    free(names);
}

// The file a key under "rux/cfgState/val" names; false when unreadable or empty.
bool AddNamedFile(DudoCtxH ctx, const char *vmPath, const LegacyVM &vm, const char *key,
                  CastrelLegacyVMFileList *list, std::string *outPath)
{
    std::string name;
    if (ReadText(ctx, Below(vmPath, std::string("rux/cfgState/val/") + key), LEGACY_PATH_SIZE,
                 &name) < 0 ||
        name.empty()) {
        return false;
    }
    *outPath = InDirectory(vm, name);
    CastrelLegacyVMFileListAddWithKey(list, outPath->c_str(), 0, key);
    return true;
}

std::string SnapshotBase(const LegacyVM &vm)
{
    UndopointInfo *undo = Undopoint_InitInfo(vm.cfgPath.c_str(), NULL);
    char *working = undo != NULL ? Undopoint_GetWorkingDir(undo) : NULL;
    std::string base = vm.cfgPath;
    if (working != NULL && working[0] != '\0') {
        base = Util_IsAbsolutePath(working) ? std::string(working) + "/" + vm.cfgName
                                            : vm.dir + "/" + working + "/" + vm.cfgName;
    }
    free(working);
    Undopoint_FreeInfo(undo);
    return base;
}

void BuildFileList(DudoCtxH ctx, const char *vmPath, const LegacyVM &vm,
                   CastrelLegacyVMFileList *list)
{
    CastrelLegacyVMFileListAdd(list, (vm.cfgPath + ".bak").c_str(), 0);
    CastrelLegacyVMFileListAdd(list, (vm.cfgPath + ".sav").c_str(), 0);
    AddLogFiles(ctx, vmPath, vm, list);
    AddReplaced(list, vm.cfgPath, "vmem");
    AddReplaced(list, vm.cfgPath, "ruxf");
    AddCoreDumps(vm, list);
    std::string nvram;
    if (AddNamedFile(ctx, vmPath, vm, "nvramFileName", list, &nvram)) {
        CastrelLegacyVMFileListAdd(list, (nvram + ".sav").c_str(), 0);
    }
    std::string base = SnapshotBase(vm);
    char *screenshot = CastrelLegacyVMReplaceExtension(base.c_str(), "png");
    if (screenshot != NULL) {
        CastrelLegacyVMFileListAdd(list, screenshot, 0);
        CastrelLegacyVMFileListAdd(list, (std::string(screenshot) + ".sav").c_str(), 0);
    }
    free(screenshot);
    AddReplaced(list, base, "vmsn");
    AddReplaced(list, base, "vmss");
    std::string migrateLog;
    AddNamedFile(ctx, vmPath, vm, "migrateHostlog", list, &migrateLog);
    for (const char *name : {"gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats"}) {
        CastrelLegacyVMFileListAdd(list, (vm.dir + "/" + name).c_str(), 0);
    }
}

// Marks the entries outside the VM's folder to be passed over.
void KeepOutsideFiles(const LegacyVM &vm, CastrelLegacyVMFileList *list)
{
    for (int32 i = 0; i < list->count; i++) {
        if (!MayDelete(vm, list->entries[i].path)) {
            list->entries[i].flags |= CASTREL_LEGACY_FILE_SKIP;
        }
    }
}

}  // namespace

void CastrelLegacyVMFileListAdd(CastrelLegacyVMFileList *list, const char *path, int32 flags)
{
    CastrelLegacyVMFileListAddWithKey(list, path, flags, NULL);
}

void CastrelLegacyVMFileListAddWithKey(CastrelLegacyVMFileList *list, const char *path, int32 flags,
                                       const char *keyName)
{
    CastrelLegacyVMFileEntry *grown = (CastrelLegacyVMFileEntry *)realloc(
        list->entries, (list->count + 1) * sizeof *list->entries);
    if (grown == NULL) {
        return;
    }
    list->entries = grown;
    CastrelLegacyVMFileEntry *entry = &list->entries[list->count];
    entry->path = strdup(path);
    entry->flags = flags;
    entry->keyName = keyName != NULL ? strdup(keyName) : NULL;
    if (entry->path != NULL) {
        list->count++;
    } else {
        free(entry->keyName);
    }
}

void CastrelLegacyVMFileListFree(CastrelLegacyVMFileList *list)
{
    for (int32 i = 0; i < list->count; i++) {
        free(list->entries[i].path);
        free(list->entries[i].keyName);
    }
    free(list->entries);
    list->entries = NULL;
    list->count = 0;
}

int CastrelLegacyVMFileListTakePaths(CastrelLegacyVMFileList *list, int status, char ***paths,
                                     int32 *count)
{
    char **grown =
        status == 0 ? (char **)realloc(*paths, (*count + list->count) * sizeof **paths) : NULL;
    if (status == 0 && grown == NULL && *count + list->count > 0) {
        CastrelLegacyVMFileListFree(list);
        return DUDO_E_NO_MEMORY;
    }
    if (status == 0) {
        *paths = grown;
        for (int32 i = 0; i < list->count; i++) {
            (*paths)[(*count)++] = list->entries[i].path;
            list->entries[i].path = NULL;
        }
    }
    CastrelLegacyVMFileListFree(list);
    return status;
}

char *CastrelLegacyVMReplaceExtension(const char *path, const char *extension)
{
    char buffer[LEGACY_PATH_SIZE];
    const char *slash = strrchr(path, '/');
    const char *dot = strrchr(path, '.');
    // A '.' of a folder name is no extension.
    size_t keep =
        dot != NULL && (slash == NULL || dot > slash) ? (size_t)(dot - path) + 1 : strlen(path);
    int written = snprintf(buffer, sizeof buffer, "%.*s%s", (int)keep, path, extension);
    return written >= 0 && (size_t)written < sizeof buffer ? strdup(buffer) : NULL;
}

int CastrelLegacyVMCoreDumpMatches(const char *name)
{
    int matches = 0;
    for (const char *pattern : kCorePatterns) {
        matches += PatternMatches(pattern, name) ? 1 : 0;
    }
    return matches;
}

int CastrelLegacyVMDeleteFile(const char *path, char **outMessage)
{
    if (!File_Exists(path) || File_IsDirectory(path)) {
        return 0;
    }
    Log("CastrelLegacyVM: Deleting file: %s\n", path);
    // A link goes, never what it points at.
    if (File_UnlinkNoFollow(path) == 0) {
        return 0;
    }
    Warning("CastrelLegacyVM: Couldnt delete file: %s\n", path);
    if (outMessage != NULL) {
        *outMessage = Str_Asprintf(NULL, "Could not delete file '%s'", path);
    }
    return -1;
}

int CastrelLegacyVMDeleteFileList(const CastrelLegacyVMFileList *list, char **outMessage)
{
    for (int32 i = 0; i < list->count; i++) {
        const CastrelLegacyVMFileEntry &entry = list->entries[i];
        if (!(entry.flags & CASTREL_LEGACY_FILE_SKIP) &&
            CastrelLegacyVMDeleteFile(entry.path, outMessage) != 0 && outMessage != NULL) {
            return -1;
        }
    }
    return 0;
}

int CastrelLegacyVMDeleteDisk(const char *diskPath)
{
    if (diskPath == NULL) {
        return -6;
    }
    DiskLibError err = DiskLib_Unlink(diskPath, NULL);
    if (DISKLIB_IS_SUCCESS(err) || DISKLIB_ERR_CATEGORY(err) == DISKLIB_FILENOTFOUND ||
        (err >> 16) == 2) {
        return 0;
    }
    Warning("CastrelLegacyVMDeleteDisk: Failed to remove disk: '%s'. Reason: %s.\n", diskPath,
            DiskLib_Err2String(err));
    return -1;
}

int CastrelLegacyVMDeleteFiles(DudoCtxH ctx, const char *vmPath, Bool deleteDisks)
{
    char saved[DUDO_PATH_BUF_SIZE] = "/";
    Dudo_GetCurrentPath(ctx, saved);
    LegacyVM vm;
    if (!ReadVM(ctx, vmPath, &vm)) {
        Dudo_SetCurrentPath(ctx, saved);
        return DUDO_E_INVALID_ARG;
    }
    int ret = deleteDisks ? DeleteDisks(ctx, vmPath, vm) : 0;
    if (ret != 0) {
        Dudo_SetCurrentPath(ctx, saved);
        return ret;
    }
    CastrelLegacyVMFileList list = {NULL, 0};
    BuildFileList(ctx, vmPath, vm, &list);
    KeepOutsideFiles(vm, &list);
    CastrelLegacyVMDeleteFileList(&list, NULL);
    CastrelLegacyVMFileListFree(&list);
    CastrelLegacyVMFileListAdd(&list, vm.cfgPath.c_str(), 0);
    KeepOutsideFiles(vm, &list);
    CastrelLegacyVMDeleteFileList(&list, NULL);
    CastrelLegacyVMFileListFree(&list);
    if (File_DeleteEmptyDirectory(vm.dir.c_str())) {
        Log("Deleted directory: '%s'\n", vm.dir.c_str());
    } else {
        Warning("Failed to delete Virtual Machine directory '%s'\n", vm.dir.c_str());
    }
    Dudo_SetCurrentPath(ctx, saved);
    return 0;
}

DudoRet CastrelLegacyVMGetFileNames(CastrelHandleState *record, CastrelVM *vm, uint32 kinds,
                                    char ***outNames, int32 *outCount)
{
    (void)vm;
    *outNames = NULL;
    *outCount = 0;
    if (!(kinds & 0x2)) {
        return DUDO_S_OK;
    }
    LegacyVM legacy;
    if (record->dudoContext == NULL || record->dudoPath == NULL ||
        !ReadVM(record->dudoContext, record->dudoPath, &legacy)) {
        return DUDO_E_INVALID_ARG;
    }
    std::vector<LegacyDisk> disks = EnumerateDisks(record->dudoContext, record->dudoPath, legacy);
    if (disks.empty()) {
        return DUDO_S_OK;
    }
    char **names = (char **)calloc(disks.size(), sizeof *names);
    for (size_t i = 0; names != NULL && i < disks.size(); i++) {
        const std::string &path = disks[i].redo.empty() ? disks[i].path : disks[i].redo;
        if ((names[i] = strdup(path.c_str())) == NULL) {
            for (size_t j = 0; j < i; j++) {
                free(names[j]);
            }
            free(names);
            names = NULL;
        }
    }
    if (names == NULL) {
        return DUDO_E_NO_MEMORY;
    }
    *outNames = names;
    *outCount = (int32)disks.size();
    return DUDO_S_OK;
}
