// The host files of a VM: the list that collects them, the collectors of files named by or lying
// next to a configuration, and the enumerations over its DUDO tree and its dictionary.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "dictionary.h"
#include "dictionaryCrypt.h"
#include "diskLib.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudovmcfg.h"
#include "encryption.h"
#include "keySafe.h"
#include "file.h"
#include "log.h"
#include "panic.h"
#include "str.h"
#include "util.h"
#include "utilMisc.h"
#include "vmhsInt.h"

namespace {

const char *const kCorePatterns[] = {"core",     "ombrix-core",  "ombrix-core.gz",
                                     "core.*",   "ombrix-core?", "ombrix-core?.gz"};
const char *const kGmonFiles[] = {"gmon.kstats", "gmon.perf", "gmon.monitor", "gmon.perf_kstats"};
const char *const kDiskTypes[] = {"disk", "rawDisk", "plainDisk", "ata-hardDisk", "scsi-hardDisk"};

char *Copy(const char *text)
{
    char *copy = strdup(text);
    VERIFY(copy != NULL);
    return copy;
}

// A configured name: absolute (or, with colonOk, holding ":") unchanged, else below dir.
std::string Resolve(const std::string &dir, const std::string &name, bool colonOk = false)
{
    if (name.empty() || name[0] == '/' || (colonOk && name.find(':') != std::string::npos)) {
        return name;
    }
    return dir + "/" + name;
}

std::string DirOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The entries of dir; empty (false) when it cannot be listed.
bool ListDir(const char *dir, std::vector<std::string> *names)
{
    Unicode *ids = NULL;
    int count = File_ListDirectory(dir, &ids);
    if (count < 0) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        names->push_back(ids[i]);
        free(ids[i]);
    }
    free(ids);
    return true;
}

// name is prefix followed by a decimal number and then suffix.
bool NumberedName(const std::string &name, const std::string &prefix, const std::string &suffix)
{
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return digits.find_first_not_of("0123456789") == std::string::npos;
}

// The devices walked by the tree enumerations: present elements with their key prefix.
struct Device {
    std::string path;    // absolute, ends with "/"
    std::string prefix;  // relative to <vmRoot>rux/cfgState/val/
};

std::vector<Device> PresentDevices(DudoCtxH ctx, const std::string &vmRoot)
{
    std::vector<Device> devices;
    std::string val = vmRoot + "rux/cfgState/val/";
    for (std::string path : VMHSListElements(ctx, val + "dev")) {
        if (path.back() != '/') {
            path += "/";
        }
        Bool present = FALSE;
        if (Dudo_GetBool(ctx, (path + "present").c_str(), &present) < 0) {
            continue;
        }
        if (!present) {
            Log("not present: '%s'\n", path.c_str());
            continue;
        }
        devices.push_back({path, path.substr(val.size())});
    }
    return devices;
}

// One backing of the other device classes: the node of the chosen host interface, its flags.
struct Backing {
    const char *cls, *selector, *choice, *node;
    uint32 flags;
};
const Backing kBackings[] = {
    {"floppy", "class/floppy/hostif", "image", "class/floppy/hostif/image/filePath", 0x46},
    {"floppy", "class/floppy/hostif", "device", "class/floppy/hostif/device/hostdev", 0x4A},
    {"serial", "class/serial/hostif", "file", "class/serial/hostif/file/filePath", 0x40},
    {"serial", "class/serial/hostif", "pipe", "class/serial/hostif/pipe/filePath", 0x4A},
    {"serial", "class/serial/hostif", "device", "class/serial/hostif/device/hostdev", 0x4A},
    {"parallel", "class/parallel/hostif", "file", "class/parallel/hostif/file/filePath", 0x40},
    {"parallel", "class/parallel/hostif", "device", "class/parallel/hostif/device/hostdev",
     0x4A},
    {"audio", "class/audio/emulation", "sb16", "class/audio/emulation/sb16/hostdev", 0x4A},
    {"audio", "class/audio/emulation", "es1371", "class/audio/emulation/es1371/hostdev", 0x4A},
};

void AddBackings(DudoCtxH ctx, const std::string &vmRoot, VMHSFileList *list)
{
    for (const Device &dev : PresentDevices(ctx, vmRoot)) {
        DudoRet ret;
        std::string cls = VMHSText(ctx, dev.path + "class", &ret);
        const char *selector = NULL;
        std::string choice;
        bool handled = false;
        for (const Backing &b : kBackings) {
            if (cls != b.cls) {
                continue;
            }
            if (selector != b.selector) {
                selector = b.selector;
                choice = VMHSText(ctx, dev.path + b.selector, &ret);
            }
            if (choice == b.choice) {
                std::string name = VMHSText(ctx, dev.path + b.node, &ret);
                VMHSFileListAddWithKey(name.c_str(), b.flags, (dev.prefix + b.node).c_str(), list);
                handled = true;
            }
        }
        if (selector != NULL && !handled) {
            Log("unhandled %s type: %s\n", cls == "audio" ? "audio" : cls.c_str(), choice.c_str());
        }
    }
}

// The working list into list: host devices unchanged, other names by their canonical path when
// the file exists.
void CopyCanonical(const VMHSFileList *work, VMHSFileList *list)
{
    VMHSFileListClear(list);
    for (int i = 0; i < work->count; i++) {
        const VMHSFileListItem &item = work->items[i];
        if (item.flags & VMHS_FILE_HOSTDEV) {
            VMHSFileListAddWithKey(item.name, item.flags, item.key, list);
            continue;
        }
        char *canonical = item.name != NULL ? Util_GetCanonicalPath(item.name) : NULL;
        if (canonical == NULL) {
            Log("%s: got NULL from GetCanonicalPath: '%s'\n", "VMHSEnumVmFilesOnHost",
                item.name != NULL ? item.name : "<NULL>");
        } else if (!File_Exists(canonical)) {
            Log("File doesn't exist: '%s'\n", canonical);
        } else {
            VMHSFileListAddWithKey(canonical, item.flags, item.key, list);
        }
        free(canonical);
    }
}

struct DeviceState {
    Dictionary *dict;
    std::string cfgPath;
    VMHSHostFileFn callback;
    void *data;
};

Bool EnumDevice(const char *device, DeviceState *state)
{
    if (state == NULL) {
        Log("VMHSEnumHostFilesForVmDevice got NULL state\n");
        return FALSE;
    }
    char *file = Dictionary_DeriveFileName(state->dict, state->cfgPath.c_str(), device, "redo");
    bool fromRedo = file != NULL && File_Exists(file);
    if (!fromRedo) {
        free(file);
        file = Dictionary_DeriveFileName(state->dict, state->cfgPath.c_str(), device, "filename");
        if (file == NULL) {
            Log("VMHSEnumHostFilesForVmDevice got a NULL parent\n");
            return FALSE;
        }
    }
    Bool ok = VMHSEnumHostFilesForVmdkFile(file, FALSE, state->callback, state->data);
    if (!ok) {
        Log("VMHSEnumHostFilesForVmDevice failed to open disk file '%s'\n", file);
    }
    if (!fromRedo) {
        std::string legacy = std::string(file) + ".REDO";
        if (File_Exists(legacy.c_str())) {
            if (!VMHSEnumHostFilesForVmdkFile(legacy.c_str(), FALSE, state->callback,
                                              state->data)) {
                Log("Failed to enumerate legacy REDO disk\n");
                ok = FALSE;
            }
        } else {
            Log("Legacy REDO disk was not found\n");
        }
    }
    free(file);
    return ok;
}

bool IsDiskType(const char *type)
{
    if (type == NULL) {
        return true;
    }
    for (const char *accepted : kDiskTypes) {
        if (strcasecmp(type, accepted) == 0) {
            return true;
        }
    }
    return false;
}

bool EnumDictDisks(DeviceState *state)
{
    char device[32];
    auto visit = [&](const char *kind, int bus, int unit) {
        snprintf(device, sizeof device, "%s%d:%d", kind, bus, unit);
        if (!Dict_GetBool(state->dict, FALSE, "%s.present", device)) {
            return true;
        }
        std::string typeKey = std::string(device) + ".deviceType";
        const char *type = Dictionary_IsDefined(state->dict, typeKey.c_str())
                               ? Dictionary_GetAsString(state->dict, typeKey.c_str())
                               : NULL;
        return !IsDiskType(type) || EnumDevice(device, state) == TRUE;
    };
    for (int bus = 0; bus < 2; bus++) {
        for (int unit = 0; unit < 2; unit++) {
            if (!visit("IDE", bus, unit)) {
                return false;
            }
        }
    }
    for (int bus = 0; bus < 4; bus++) {
        for (int unit = 0; unit < 16; unit++) {
            if (!visit("SCSI", bus, unit)) {
                return false;
            }
        }
    }
    return true;
}

struct ExtentReport {
    VMHSHostFileFn callback;
    void *data;
    Bool isParent;
};

void ReportExtent(void *data, const char *name, int32 count, int32 index)
{
    ExtentReport *report = static_cast<ExtentReport *>(data);
    if (name != NULL) {
        report->callback(report->data, name, report->isParent, count, index);
    }
}

}  // namespace

std::string VMHSText(DudoCtxH ctx, const std::string &path, DudoRet *ret)
{
    char *value = NULL;
    DudoRet got = Dudo_AllocGet(ctx, NULL, path.c_str(), &value);
    std::string text = got >= 0 && value != NULL ? value : "";
    free(value);
    if (ret != NULL) {
        *ret = got;
    }
    return text;
}

void VMHSFileListAddWithKey(const char *name, uint32 flags, const char *key, VMHSFileList *list)
{
    VMHSFileListItem *items = static_cast<VMHSFileListItem *>(
        realloc(list->items, (list->count + 1) * sizeof *items));
    VERIFY(items != NULL);
    list->items = items;
    items[list->count] = {Copy(name != NULL ? name : ""), flags, key != NULL ? Copy(key) : NULL};
    list->count++;
}

void VMHSFileListAdd(const char *name, uint32 flags, VMHSFileList *list)
{
    VMHSFileListAddWithKey(name, flags, NULL, list);
}

void VMHSFileListAddFile(const char *name, VMHSFileList *list)
{
    VMHSFileListAdd(name, 0, list);
}

void VMHSFileListAddExtent(void *list, const char *name, int32 numExtents, int32 index)
{
    (void)numExtents;
    (void)index;
    if (name != NULL) {
        VMHSFileListAdd(name, VMHS_FILE_EXTENT, static_cast<VMHSFileList *>(list));
    }
}

int VMHSFileListFind(const char *name, const VMHSFileList *list)
{
    for (int i = 0; i < list->count; i++) {
        if (strcasecmp(list->items[i].name, name) == 0) {
            return i;
        }
    }
    return -1;
}

void VMHSFileListDump(const VMHSFileList *list)
{
    Log("Number of files in FileList: %d\n", list->count);
    for (int i = 0; i < list->count; i++) {
        Log("   File # %03d: 0x%08x '%s'\n", i, list->items[i].flags, list->items[i].name);
    }
}

void VMHSFileListClear(VMHSFileList *list)
{
    for (int i = 0; i < list->count; i++) {
        free(list->items[i].name);
        free(list->items[i].key);
    }
    free(list->items);
    list->items = NULL;
    list->count = 0;
}

// Never follows a symbolic link: a link is removed itself.
int VMHSDeleteFile(const char *path, char **text)
{
    if (path == NULL || (!File_Exists(path) && !File_IsSymLink(path)) ||
        (File_IsDirectory(path) && !File_IsSymLink(path))) {
        return 0;
    }
    Log("VMHS: Deleting file: %s\n", path);
    if (File_UnlinkNoFollow(path) == 0) {
        return 0;
    }
    Log("VMHS: Couldnt delete file: %s\n", path);
    if (text != NULL) {
        *text = Str_Asprintf(NULL, "Could not delete file '%s'", path);
    }
    return -1;
}

int VMHSFileListDeleteAll(const VMHSFileList *list, char **text)
{
    for (int i = 0; i < list->count; i++) {
        if ((list->items[i].flags & VMHS_FILE_KEEP) == 0 &&
            VMHSDeleteFile(list->items[i].name, text) < 0 && text != NULL) {
            return -1;
        }
    }
    return 0;
}

DudoRet VMHSAddCfgStateFile(DudoCtxH ctx, const char *vmRoot, const char *dir, const char *key,
                            VMHSFileList *list)
{
    DudoRet ret;
    std::string name = VMHSText(ctx, std::string(vmRoot) + "rux/cfgState/val/" + key, &ret);
    if (!name.empty()) {
        VMHSFileListAddWithKey(Resolve(dir, name).c_str(), 0, key, list);
    }
    return DUDO_S_OK;
}

DudoRet VMHSAddMigrateHostlog(DudoCtxH ctx, const char *vmRoot, const char *dir,
                              VMHSFileList *list)
{
    return VMHSAddCfgStateFile(ctx, vmRoot, dir, "migrateHostlog", list);
}

DudoRet VMHSAddNvramFiles(DudoCtxH ctx, const char *vmRoot, const char *dir, VMHSFileList *list)
{
    int before = list->count;
    DudoRet ret = VMHSAddCfgStateFile(ctx, vmRoot, dir, "nvramFileName", list);
    if (list->count > before) {
        std::string sav = std::string(list->items[before].name) + ".sav";
        VMHSFileListAdd(sav.c_str(), 0, list);
    }
    return ret;
}

DudoRet VMHSAddLogFiles(DudoCtxH ctx, const char *vmRoot, const char *dir, VMHSFileList *list)
{
    DudoRet ret;
    std::string name = VMHSText(ctx, std::string(vmRoot) + "rux/cfgState/val/logFileName", &ret);
    if (name.empty()) {
        name = "ombrix.log";
    }
    VMHSFileListAddWithKey(Resolve(dir, name).c_str(), 0, "logFileName", list);
    // Rotated logs are "<base>-<n>.<extension>" next to the configuration.
    size_t slash = name.rfind('/');
    std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = leaf.rfind('.');
    std::string base = dot == std::string::npos ? leaf : leaf.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : leaf.substr(dot);
    std::vector<std::string> names;
    ListDir(dir, &names);
    for (const std::string &entry : names) {
        if (NumberedName(entry, base + "-", ext)) {
            VMHSFileListAdd((std::string(dir) + "/" + entry).c_str(), 0, list);
        }
    }
    return DUDO_S_OK;
}

Bool VMHSCoreFilePatternMatch(const char *pattern, const char *name)
{
    for (; *pattern != '\0'; pattern++, name++) {
        if (*pattern == '*') {
            return TRUE;
        }
        if (*name == '\0' || (*pattern != '?' && *pattern != *name)) {
            return FALSE;
        }
    }
    return *name == '\0';
}

int VMHSAddCoreFiles(const char *dir, VMHSFileList *list)
{
    std::vector<std::string> names;
    if (!ListDir(dir, &names)) {
        return -1;
    }
    for (const std::string &entry : names) {
        for (const char *pattern : kCorePatterns) {
            if (VMHSCoreFilePatternMatch(pattern, entry.c_str())) {
                VMHSFileListAdd((std::string(dir) + "/" + entry).c_str(), 0, list);
            }
        }
    }
    return 0;
}

void VMHSAddStatsFiles(const char *dir, VMHSFileList *list)
{
    for (const char *leaf : {"stats32", "stats64"}) {
        std::string path = std::string(dir) + "/" + leaf;
        if (File_Exists(path.c_str())) {
            VMHSFileListAdd(path.c_str(), 0, list);
        }
    }
    std::vector<std::string> names;
    ListDir(dir, &names);
    for (const std::string &entry : names) {
        if (NumberedName(entry, "stats32-", "") || NumberedName(entry, "stats64-", "")) {
            VMHSFileListAdd((std::string(dir) + "/" + entry).c_str(), 0, list);
        }
    }
}

void VMHSAddGmonFiles(const char *dir, VMHSFileList *list)
{
    for (const char *leaf : kGmonFiles) {
        VMHSFileListAdd((std::string(dir) + "/" + leaf).c_str(), 0, list);
    }
}

DudoRet VMHSEnumDisk(DudoCtxH ctx, const char *vmRoot, VMHSFileList *list)
{
    DudoRet ret = Dudo_SetCurrentPath(ctx, vmRoot);
    if (ret < 0) {
        return ret;
    }
    std::string cfgPath = VMHSText(ctx, std::string(vmRoot) + "cfgPath", &ret);
    if (cfgPath.empty()) {
        return DUDO_E_INVALID_ARG;
    }
    std::string dir = DirOf(cfgPath);
    for (const Device &dev : PresentDevices(ctx, vmRoot)) {
        std::string cls = VMHSText(ctx, dev.path + "class", &ret);
        if (ret < 0 || (cls != "ideDev" && cls != "scsiDev")) {
            continue;
        }
        const char *bus = cls == "ideDev" ? "ide" : "scsi";
        std::string sub = "class/" + cls + "/subclass";
        std::string subclass = VMHSText(ctx, dev.path + sub, &ret);
        if (ret < 0) {
            continue;
        }
        std::string node, name;
        uint32 flags = 0;
        if (subclass == "disk") {
            node = sub + "/disk/file";
            name = VMHSText(ctx, dev.path + node, &ret);
            flags = VMHS_FILE_DESCRIPTOR;
        } else if (subclass == "cdrom") {
            std::string hostif = VMHSText(ctx, dev.path + sub + "/cdrom/hostif", &ret);
            if (hostif == "image") {
                node = sub + "/cdrom/hostif/image/filePath";
                name = VMHSText(ctx, dev.path + node, &ret);
                flags = VMHS_FILE_KEEP | VMHS_FILE_IMAGE;
            } else if (hostif == "device") {
                name = VMHSText(ctx, dev.path + sub + "/cdrom/hostif/device/hostdev", &ret);
                if (strcasecmp(name.c_str(), "auto detect") == 0) {
                    continue;
                }
                flags = VMHS_FILE_KEEP | VMHS_FILE_HOSTDEV;
            } else {
                Log("unhandled %s cd-rom type: %s\n", bus, hostif.c_str());
                continue;
            }
        } else {
            Log("unhandled %s disk type: %s\n", bus, subclass.c_str());
            continue;
        }
        name = Resolve(dir, name, true);
        if (flags & VMHS_FILE_HOSTDEV) {
            VMHSFileListAdd(name.c_str(), flags, list);
            continue;
        }
        VMHSFileListAddWithKey(name.c_str(), flags, (dev.prefix + node).c_str(), list);
        if (flags == VMHS_FILE_DESCRIPTOR) {
            DiskLibError err = DiskLib_EnumExtentFiles(name.c_str(), NULL, VMHSFileListAddExtent,
                                                       list);
            if (!DISKLIB_IS_SUCCESS(err)) {
                Log("%s: Failed to enumerate disk: '%s'. Reason: %s.\n", "VMHSEnumDisk",
                    name.c_str(), DiskLib_Err2String(err));
            }
        }
    }
    return DUDO_S_OK;
}

DudoRet VMHSPrivateDb::Open()
{
    DudoRet ret = Dudo_AllocDb(&db);
    VERIFY(ret >= 0);
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db);
    DudoSchema_DeclareVM(&decl);
    ret = DudoSchema_CheckError(__FILE__, __LINE__, decl.ret);
    if (ret < 0) {
        return ret;
    }
    VERIFY(Dudo_AllocCtx(db, &ctx) >= 0);
    VERIFY(Dudo_BeginTransaction(ctx) >= 0);
    return DUDO_S_OK;
}

VMHSPrivateDb::~VMHSPrivateDb()
{
    if (ctx != NULL) {
        Dudo_EndTransaction(ctx, FALSE);
        Dudo_FreeCtx(ctx);
    }
    if (db != NULL) {
        Dudo_ReleaseDb(db);
    }
}

DudoRet VMHS_EnumVmFilesForCfgFile(const char *cfgPath, VMHSFileList *list)
{
    if (cfgPath == NULL || !File_Exists(cfgPath)) {
        Log("%s can't open config file: '%s'\n", "VMHS_EnumVmFilesForCfgFile",
            cfgPath != NULL ? cfgPath : "");
        return DUDO_E_FAIL;
    }
    VMHSPrivateDb priv;
    DudoRet ret = priv.Open();
    if (ret < 0) {
        return ret;
    }
    DudoCtxH ctx = priv.ctx;
    char *text = NULL;
    uint32 cfgVersion = 0, hwVersion = 0;
    ret = DudoVmCfg_ReadConfigFile(ctx, cfgPath, NULL, NULL, "/vm/#1/rux/cfgState/val", NULL,
                                   &cfgVersion, &hwVersion, &text);
    free(text);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "/vm/#1/cfgPath", cfgPath);
    }
    if (ret < 0) {
        return ret;
    }
    std::string dir = DirOf(cfgPath);
    VMHSFileList work;
    VMHSFileListAddFile(cfgPath, &work);
    ret = VMHSEnumDisk(ctx, "/vm/#1/", &work);
    if (ret < 0) {
        VMHSFileListClear(&work);
        return ret;
    }
    AddBackings(ctx, "/vm/#1/", &work);
    VMHSFileListAddFile((std::string(cfgPath) + ".bak").c_str(), &work);
    VMHSAddLogFiles(ctx, "/vm/#1/", dir.c_str(), &work);
    VMHSAddStatsFiles(dir.c_str(), &work);
    VMHSAddStatsFiles((dir + "/stats").c_str(), &work);
    VMHSAddCoreFiles(dir.c_str(), &work);
    VMHSAddNvramFiles(ctx, "/vm/#1/", dir.c_str(), &work);
    VMHSAddMigrateHostlog(ctx, "/vm/#1/", dir.c_str(), &work);
    VMHSAddGmonFiles(dir.c_str(), &work);
    CopyCanonical(&work, list);
    VMHSFileListClear(&work);
    if (!VMHSEnumHostFilesForVm(cfgPath, NULL, NULL, CallbackForEachHostDiskFile, list)) {
        Log("%s failed\n", "VMHS_EnumVmFilesForCfgFile");
        return DUDO_E_FAIL;
    }
    return DUDO_S_OK;
}

void CallbackForEachHostDiskFile(void *data, const char *path, Bool isParent, int32 a, int32 b)
{
    (void)a;
    (void)b;
    VMHSFileList *list = static_cast<VMHSFileList *>(data);
    if (!File_Exists(path)) {
        Log("%s: file '%s' doesn't exist\n", "CallbackForEachHostDiskFile", path);
        return;
    }
    char *canonical = Util_GetCanonicalPath(path);
    const char *name = canonical != NULL ? canonical : path;
    int index = VMHSFileListFind(name, list);
    if (index < 0) {
        VMHSFileListAdd(name, isParent ? VMHS_FILE_PARENT : 0, list);
    } else if (isParent && canonical != NULL) {
        list->items[index].flags |= VMHS_FILE_PARENT | VMHS_FILE_BACKING;
    } else if (isParent) {
        Log("adding parent disk attribute -- what if disk is both parent and non-parent?\n");
        list->items[index].flags |= VMHS_FILE_PARENT;
    }
    free(canonical);
}

Bool VMHSEnumHostFilesForVm(const char *cfgPath, KeyLocatorState *klState,
                            KeySafeUserRing *keyRing, VMHSHostFileFn callback, void *data)
{
    if (cfgPath == NULL || callback == NULL) {
        Log("VMHSEnumHostFilesForVm got NULL configFile and/or callback\n");
        return TRUE;
    }
    if (!File_Exists(cfgPath)) {
        Log("VMHSEnumHostFilesForVm: config file '%s' is not present\n", cfgPath);
        return TRUE;
    }
    callback(data, cfgPath, FALSE, 1, 0);
    Dictionary *dict = Dictionary_Create();
    if (dict == NULL) {
        Log("VMHSEnumHostFilesForVm failed to create dictionary\n");
        return TRUE;
    }
    if (!Dictionary_LoadAndUnlock(dict, cfgPath, klState, keyRing, 18)) {
        Log("VMHSEnumHostFilesForVm failed to load dictionary\n");
        Dictionary_Free(dict);
        return TRUE;
    }
    DeviceState state{dict, cfgPath, callback, data};
    bool ok = EnumDictDisks(&state);
    if (!ok) {
        Log("VMHSEnumHostFilesForVm failed to iterate disks\n");
    }
    std::string dir = DirOf(cfgPath);
    std::vector<std::string> extras = {dir + "/nvram", dir + "/nvram.sav", dir + "/ombrix.log"};
    for (const char *ext : {"png", "png.sav", "rux.sav", "vmss", "vmsn"}) {
        char *derived = Util_DeriveFileName(cfgPath, NULL, ext);
        if (derived != NULL) {
            extras.push_back(derived);
        }
        free(derived);
    }
    for (const std::string &extra : extras) {
        if (File_Exists(extra.c_str())) {
            callback(data, extra.c_str(), FALSE, 1, 0);
        } else {
            Log("VMHSEnumHostFilesForVm: file '%s' is not present\n", extra.c_str());
        }
    }
    Dictionary_Free(dict);
    return ok ? TRUE : FALSE;
}

Bool VMHSEnumHostFilesForVmdkFile(const char *path, Bool isParent, VMHSHostFileFn callback,
                                  void *data)
{
    if (path == NULL) {
        return FALSE;
    }
    Bool ok = TRUE;
    DiskHandle disk = NULL;
    DiskLibInfo *info = NULL;
    DiskLibError err = DiskLib_Open(path, DISKLIB_OPEN_NO_IO | DISKLIB_OPEN_READ_ONLY, NULL, &disk);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VMHSEnumHostFilesForVmdkFile failed to open file '%s': 0x%08x %s.\n", path, err,
            DiskLib_Err2String(err));
        ok = FALSE;
    } else if (err = DiskLib_GetInfo(disk, &info), !DISKLIB_IS_SUCCESS(err)) {
        Log("VMHSEnumHostFilesForVmdkFile failed to query file: 0x%08x %s.\n", err,
            DiskLib_Err2String(err));
        ok = FALSE;
    } else if (info->parentFileNameHint != NULL) {
        char *parent = Util_DeriveFileName(path, info->parentFileNameHint, NULL);
        if (parent == NULL) {
            Log("ProcessDeviceVMDKFiles couldn't get filename\n");
            ok = FALSE;
        } else if (!VMHSEnumHostFilesForVmdkFile(parent, TRUE, callback, data)) {
            Log("couldn't process parent filename: %s\n", parent);
            ok = FALSE;
        }
        free(parent);
    }
    DiskLib_FreeInfo(info);
    if (disk != NULL) {
        DiskLib_Close(disk);
    }
    callback(data, path, isParent, 1, 0);
    ExtentReport report{callback, data, isParent};
    err = DiskLib_EnumExtentFiles(path, NULL, ReportExtent, &report);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Log("VMHSEnumHostFilesForVmdkFile failed to enum file: 0x%08x %s.\n", err,
            DiskLib_Err2String(err));
        ok = FALSE;
    }
    return ok;
}

DiskLibError VMHSOpenDiskWithRing(const char *path, uint32 openFlags, KeySafeUserRing *ring,
                                  DiskHandle *disk)
{
    DiskLibEncryptionParams *params = NULL;
    if (ring != NULL) {
        params = DiskLib_EncryptionParamsCreate(0);
        if (params != NULL) {
            DiskLib_EncryptionParamsSetKeySafe(params, ring);
        }
    }
    DiskLibError err = DiskLib_Open(path, openFlags, params, disk);
    if (params != NULL) {
        DiskLib_EncryptionParamsFree(params);
    }
    return err;
}

int32 VMHSVMGetMaxToolsVersion(DudoCtxH ctx, const char *vmRoot)
{
    VMHSFileList list;
    VMHSEnumDisk(ctx, vmRoot, &list);
    int32 best = 0;
    for (int i = 0; i < list.count; i++) {
        const VMHSFileListItem &item = list.items[i];
        if (item.flags & (VMHS_FILE_IMAGE | VMHS_FILE_EXTENT)) {
            continue;
        }
        KeySafeUserRing *ring = NULL;
        if (VMHSVMGetKeyRing(ctx, vmRoot, NULL, &ring) < 0) {
            break;
        }
        char *resolved = NULL;
        if (VMHSResolveVMFile(ctx, item.name, vmRoot, &resolved) < 0) {
            resolved = Copy(item.name);
        }
        DiskHandle disk = NULL;
        DiskLibInfo *info = NULL;
        char *value = NULL;
        DiskLibError err = VMHSOpenDiskWithRing(resolved, 7, ring, &disk);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Log("VMHS: failed to open '%s' : %s (%d).\n", resolved, DiskLib_Err2String(err), err);
        } else if (err = DiskLib_GetInfo(disk, &info), !DISKLIB_IS_SUCCESS(err)) {
            Log("VMHS: failed to get info on '%s' : %s (%d).\n", resolved,
                DiskLib_Err2String(err), err);
        } else if (err = DiskLib_DBGet(disk, "toolsVersion", &value), !DISKLIB_IS_SUCCESS(err)) {
            Log("VMHS: failed to get entry '%s' on '%s' : %s (%d).\n", "toolsVersion", resolved,
                DiskLib_Err2String(err), err);
        } else if (value != NULL) {
            int32 version = atoi(value);
            best = version > best ? version : best;
        }
        free(value);
        DiskLib_FreeInfo(info);
        if (disk != NULL) {
            DiskLib_Close(disk);
        }
        free(resolved);
        KeySafeUserRing_Destroy(ring);
    }
    VMHSFileListClear(&list);
    return best;
}
