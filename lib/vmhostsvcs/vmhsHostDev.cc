// Host devices: the host device library's lists as "<host>dev/#" elements, kept current by
// the library's arrival and removal reports, and the count of physical network interfaces.
#include "vmhsHostDev.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "hostDeviceInfo.h"
#include "log.h"
#include "preference.h"
#include "vm_assert.h"
#include "vmhsInt.h"

namespace {

// The class nodes that one kind of device gets below its element.
enum class Kind { CDROM, Disk, GenericSCSI, Floppy, Serial, Parallel, Audio };

Bool OnSCSI(const HostDeviceInfo *node)
{
    return (HostDeviceInfo_GetFlags(node) & 0xff) != 0;
}

const char *ClassOf(Kind kind, const HostDeviceInfo *node)
{
    switch (kind) {
    case Kind::CDROM:
    case Kind::Disk:
        return OnSCSI(node) ? "scsiDev" : "ideDev";
    case Kind::GenericSCSI:
        return "scsiDev";
    case Kind::Floppy:
        return "floppy";
    case Kind::Serial:
        return "serial";
    case Kind::Parallel:
        return "parallel";
    case Kind::Audio:
        return "audio";
    }
    NOT_REACHED();
}

const char *SubclassOf(Kind kind)
{
    switch (kind) {
    case Kind::CDROM:
        return "cdrom";
    case Kind::Disk:
        return "disk";
    case Kind::GenericSCSI:
        return "generic";
    default:
        return NULL;
    }
}

// Writes one element for node below the host root; the context is left at the element.
DudoRet AddElement(DudoCtxH ctx, const char *hostRoot, Kind kind, const HostDeviceInfo *node)
{
    DudoRet ret = VmhsHostDevNewElement(ctx, hostRoot, "dev/#");
    if (ret >= 0) {
        const char *name = HostDeviceInfo_GetName(node);
        ret = Dudo_Set(ctx, "name", name != NULL ? name : "");
    }
    const char *path = HostDeviceInfo_GetPath(node);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "path", path != NULL ? path : "");
    }
    const char *cls = ClassOf(kind, node);
    if (ret >= 0) {
        ret = Dudo_Set(ctx, "class", cls);
    }
    const char *subclass = SubclassOf(kind);
    if (ret >= 0 && subclass != NULL) {
        std::string subclassPath = std::string("class/") + cls + "/subclass";
        ret = Dudo_Set(ctx, subclassPath.c_str(), subclass);
        const char *longName = HostDeviceInfo_GetLongName(node);
        if (ret >= 0 && kind == Kind::GenericSCSI && longName != NULL) {
            ret = Dudo_Set(ctx, "class/scsiDev/subclass/generic/longName", longName);
        }
    }
    return ret;
}

// Adds every node of list in one transaction; logs failures with the caller's name.
DudoRet AddList(DudoCtxH ctx, const char *hostRoot, Kind kind, HostDeviceInfo *list,
                const char *fnName)
{
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret >= 0) {
        ret = Dudo_GetCurrentPath(ctx, saved);
        if (ret < 0) {
            Dudo_EndTransaction(ctx, FALSE);
        }
    }
    if (ret < 0) {
        Log("%s: %s\n", fnName, Dudo_GetErrorText(ret));
        return ret;
    }
    for (HostDeviceInfo *node = list; node != NULL && ret >= 0;
         node = HostDeviceInfo_GetNext(node)) {
        ret = AddElement(ctx, hostRoot, kind, node);
    }
    Dudo_SetCurrentPath(ctx, saved);
    if (ret >= 0) {
        ret = Dudo_EndTransaction(ctx, TRUE);
    } else {
        Dudo_EndTransaction(ctx, FALSE);
    }
    if (ret < 0) {
        Log("%s: %s\n", fnName, Dudo_GetErrorText(ret));
    }
    return ret;
}

typedef Bool (*FinderFn)(Bool unused, HostDeviceInfo **list);

struct PopulateStep {
    const char *logName;
    FinderFn find;
    Kind kind;
    DudoRet (*add)(DudoCtxH, const char *, HostDeviceInfo *);  // NULL: added here directly
};

// Sound devices and parallel ports are added without a transaction of their own.
DudoRet AddDirect(DudoCtxH ctx, const char *hostRoot, Kind kind, HostDeviceInfo *list)
{
    DudoRet ret = DUDO_S_OK;
    for (HostDeviceInfo *node = list; node != NULL && ret >= 0;
         node = HostDeviceInfo_GetNext(node)) {
        ret = AddElement(ctx, hostRoot, kind, node);
    }
    return ret;
}

DudoRet RunStep(DudoCtxH ctx, const char *hostRoot, const PopulateStep &step)
{
    HostDeviceInfo *list = NULL;
    if (!step.find(FALSE, &list)) {
        return DUDO_S_OK;
    }
    DudoRet ret = step.add != NULL ? step.add(ctx, hostRoot, list)
                                   : AddDirect(ctx, hostRoot, step.kind, list);
    HostDeviceInfo_FreeList(list);
    if (ret < 0) {
        Log("%s: %s\n", step.logName, Dudo_GetErrorText(ret));
    }
    return ret;
}

}  // namespace

DudoRet VmhsHostDevNewElement(DudoCtxH ctx, const char *hostRoot, const char *array)
{
    char element[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_SetCurrentPath(ctx, hostRoot);
    if (ret >= 0) {
        ret = Dudo_NewArrayIndex(ctx, array, element);
    }
    return ret < 0 ? ret : Dudo_SetCurrentPath(ctx, element);
}

DudoRet VmhsHostDevAddCDROMs(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list)
{
    return AddList(ctx, hostRoot, Kind::CDROM, list, "VmhsHostDevAddCDROMs");
}

DudoRet VmhsHostDevAddFloppies(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list)
{
    return AddList(ctx, hostRoot, Kind::Floppy, list, "VmhsHostDevAddFloppies");
}

DudoRet VmhsHostDevAddSerialPorts(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list)
{
    return AddList(ctx, hostRoot, Kind::Serial, list, "VmhsHostDevAddSerialPorts");
}

DudoRet VmhsHostDevAddDisks(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list)
{
    return AddList(ctx, hostRoot, Kind::Disk, list, "VmhsHostDevAddDisks");
}

DudoRet VmhsHostDevAddSCSIs(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list)
{
    return AddList(ctx, hostRoot, Kind::GenericSCSI, list, "VmhsHostDevAddSCSIs");
}

DudoRet VmhsHostDev_Populate(DudoCtxH ctx)
{
    char hostRoot[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, "", hostRoot);
    if (ret < 0) {
        return ret;
    }
    const PopulateStep steps[] = {
        {"VmhsHostDevPopulateCDROM", HostDeviceInfo_FindHostCDROMs, Kind::CDROM,
         VmhsHostDevAddCDROMs},
        {"VmhsHostDevPopulateFloppy", HostDeviceInfo_FindHostFloppies, Kind::Floppy,
         VmhsHostDevAddFloppies},
        {"VmhsHostDevPopulateSound", HostDeviceInfo_FindHostSoundDevices, Kind::Audio, NULL},
        {"VmhsHostDevPopulateSerialPort", HostDeviceInfo_FindHostSerialPorts, Kind::Serial,
         VmhsHostDevAddSerialPorts},
        {"VmhsHostDevPopulateParallelPort", HostDeviceInfo_FindHostParallelPorts,
         Kind::Parallel, NULL},
        {"VmhsHostDevPopulateHardDisk", HostDeviceInfo_FindHostDisks, Kind::Disk,
         VmhsHostDevAddDisks},
    };
    for (const PopulateStep &step : steps) {
        if (ret >= 0) {
            ret = RunStep(ctx, hostRoot, step);
        }
    }
    if (ret >= 0) {
        ret = VmhsHostDevPopulateZirizStateNic(ctx, hostRoot);
    }
    if (ret >= 0 && Preference_GetBool(FALSE, "scsi.skipProbing")) {
        Log("scsi.skipProbing = TRUE. Skipping scsi device probing.\n");
    } else if (ret >= 0) {
        ret = RunStep(ctx, hostRoot,
                      {"VmhsHostDevPopulateSCSI", HostDeviceInfo_FindHostSCSIDevices,
                       Kind::GenericSCSI, VmhsHostDevAddSCSIs});
    }
    if (ret < 0) {
        Log("VmhsHostDev_Populate: %s\n", Dudo_GetErrorText(ret));
    }
    Dudo_SetCurrentPath(ctx, hostRoot);
    return ret < 0 ? ret : DUDO_S_OK;
}

DudoRet VMHS_PopulateHostDevices(VMHSState *state)
{
    DudoRet ret = Dudo_SetCurrentPath(state->ctx, state->hostRoot);
    return ret < 0 ? ret : VmhsHostDev_Populate(state->ctx);
}

namespace {

// Whether the element's node at rel equals want, ignoring case; reads fail through *ret.
bool NodeEquals(DudoCtxH ctx, const std::string &element, const std::string &rel,
                const char *want, DudoRet *ret)
{
    char value[DUDO_PATH_BUF_SIZE] = "";
    DudoRet got = Dudo_Get(ctx, (element + rel).c_str(), value, sizeof value);
    if (got < 0) {
        *ret = got;
        return false;
    }
    return strcasecmp(value, want) == 0;
}

bool Matches(DudoCtxH ctx, const std::string &element, const char *cls, const char *subclass,
             const char *name, const char *path, DudoRet *ret)
{
    if (!NodeEquals(ctx, element, "class/", cls, ret) ||
        !NodeEquals(ctx, element, "name/", name, ret)) {
        return false;
    }
    if (subclass != NULL &&
        !NodeEquals(ctx, element, std::string("class/") + cls + "/subclass/", subclass, ret)) {
        return false;
    }
    return path == NULL || NodeEquals(ctx, element, "path/", path, ret);
}

}  // namespace

DudoRet VmhsHostDevRemoveDevice(DudoCtxH ctx, const char *hostRoot, const char *cls,
                                const char *subclass, const char *name, const char *path)
{
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        Log("VmhsHostDevRemoveDevice: %s\n", Dudo_GetErrorText(ret));
        return ret;
    }
    ret = Dudo_GetCurrentPath(ctx, saved);
    std::string devs = std::string(hostRoot) + "dev/";
    for (const std::string &element : VmhsHostDevElementsInOrder(ctx, devs)) {
        if (ret < 0) {
            break;
        }
        if (Matches(ctx, element, cls, subclass, name != NULL ? name : "", path, &ret)) {
            ret = Dudo_Unset(ctx, element.c_str());
            break;
        }
    }
    if (ret >= 0) {
        Dudo_SetCurrentPath(ctx, saved);
        ret = Dudo_EndTransaction(ctx, TRUE);
    } else {
        Dudo_EndTransaction(ctx, FALSE);
    }
    if (ret < 0) {
        Log("VmhsHostDevRemoveDevice: %s\n", Dudo_GetErrorText(ret));
    }
    return ret < 0 ? ret : DUDO_S_OK;
}

std::vector<std::string> VmhsHostDevElementsInOrder(DudoCtxH ctx, const std::string &parent)
{
    std::vector<std::string> elements = VMHSListElements(ctx, parent);
    auto leafKey = [](const std::string &e) {
        size_t slash = e.find_last_of('/', e.size() - 2);
        return e.substr(slash + 1);
    };
    std::stable_sort(elements.begin(), elements.end(),
                     [&](const std::string &a, const std::string &b) {
                         std::string ka = leafKey(a), kb = leafKey(b);
                         return ka.size() != kb.size() ? ka.size() < kb.size() : ka < kb;
                     });
    return elements;
}

namespace {

VmhsHostDevWatcher *WatcherOf(void *data)
{
    return static_cast<VmhsHostDevWatcher *>(data);
}

void OnAdd(void *data, HostDeviceInfo *node, DudoRet (*add)(DudoCtxH, const char *,
                                                             HostDeviceInfo *),
           const char *logName)
{
    VmhsHostDevWatcher *w = WatcherOf(data);
    HostDeviceInfo *next = node->next;
    node->next = NULL;  // the one node reported
    DudoRet ret = add(w->ctx, w->hostRoot, node);
    node->next = next;
    if (ret < 0) {
        Log("%s: %s\n", logName, Dudo_GetErrorText(ret));
    }
    HostDeviceInfo_FreeList(node);
}

void OnRemove(void *data, HostDeviceInfo *node, const char *cls, const char *subclass,
              const char *logName)
{
    VmhsHostDevWatcher *w = WatcherOf(data);
    DudoRet ret = VmhsHostDevRemoveDevice(w->ctx, w->hostRoot, cls, subclass,
                                          HostDeviceInfo_GetName(node),
                                          HostDeviceInfo_GetPath(node));
    if (ret < 0) {
        Log("%s: %s\n", logName, Dudo_GetErrorText(ret));
    }
    HostDeviceInfo_FreeList(node);
}

}  // namespace

void VmhsHostDevOnDiskAdd(void *w, HostDeviceInfo *node)
{
    OnAdd(w, node, VmhsHostDevAddDisks, "VmhsHostDevOnDiskAdd");
}

void VmhsHostDevOnCDROMAdd(void *w, HostDeviceInfo *node)
{
    OnAdd(w, node, VmhsHostDevAddCDROMs, "VmhsHostDevOnCDROMAdd");
}

void VmhsHostDevOnFloppyAdd(void *w, HostDeviceInfo *node)
{
    OnAdd(w, node, VmhsHostDevAddFloppies, "VmhsHostDevOnFloppyAdd");
}

void VmhsHostDevOnGenericSCSIAdd(void *w, HostDeviceInfo *node)
{
    OnAdd(w, node, VmhsHostDevAddSCSIs, "VmhsHostDevOnGenericSCSIAdd");
}

void VmhsHostDevOnSerialPortAdd(void *w, HostDeviceInfo *node)
{
    OnAdd(w, node, VmhsHostDevAddSerialPorts, "VmhsHostDevOnSerialPortAdd");
}

void VmhsHostDevOnDiskRemove(void *w, HostDeviceInfo *node)
{
    OnRemove(w, node, OnSCSI(node) ? "scsiDev" : "ideDev", "disk", "VmhsHostDevOnDiskRemove");
}

void VmhsHostDevOnCDROMRemove(void *w, HostDeviceInfo *node)
{
    OnRemove(w, node, OnSCSI(node) ? "scsiDev" : "ideDev", "cdrom", "VmhsHostDevOnCDROMRemove");
}

void VmhsHostDevOnFloppyRemove(void *w, HostDeviceInfo *node)
{
    OnRemove(w, node, "floppy", NULL, "VmhsHostDevOnFloppyRemove");
}

void VmhsHostDevOnGenericSCSIRemove(void *w, HostDeviceInfo *node)
{
    OnRemove(w, node, "scsiDev", "generic", "VmhsHostDevOnGenericSCSIRemove");
}

void VmhsHostDevOnSerialPortRemove(void *w, HostDeviceInfo *node)
{
    OnRemove(w, node, "serial", NULL, "VmhsHostDevOnSerialPortRemove");
}

// The host device library of this host reports no arrivals or removals, so the watcher has
// nothing to register with; it is kept so that a reporting library can be handed the table.
DudoRet VmhsHostDev_CreateWatcher(DudoCtxH ctx, const char *hostRoot,
                                  VmhsHostDevWatcher **watcher)
{
    VmhsHostDevWatcher *w = static_cast<VmhsHostDevWatcher *>(calloc(1, sizeof *w));
    char *root = strdup(hostRoot);
    if (w == NULL || root == NULL) {
        free(w);
        free(root);
        return DUDO_E_NO_MEMORY;
    }
    *w = {VmhsHostDevOnDiskAdd,         VmhsHostDevOnDiskRemove,
          VmhsHostDevOnCDROMAdd,        VmhsHostDevOnCDROMRemove,
          VmhsHostDevOnFloppyAdd,       VmhsHostDevOnFloppyRemove,
          VmhsHostDevOnGenericSCSIAdd,  VmhsHostDevOnGenericSCSIRemove,
          NULL,                         NULL,
          VmhsHostDevOnSerialPortAdd,   VmhsHostDevOnSerialPortRemove,
          ctx,                          root};
    *watcher = w;
    return DUDO_S_OK;
}

void VmhsHostDev_DestroyWatcher(VmhsHostDevWatcher *watcher)
{
    if (watcher == NULL) {
        return;
    }
    free(watcher->hostRoot);
    free(watcher);
}

DudoRet VmhsHostInfoCountHardwareNics(DudoCtxH ctx)
{
    char nics[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetAbsPath(ctx, "../../zirizState/val/nic/", nics);
    int32 count = 0;
    for (const std::string &element : ret >= 0 ? VMHSListElements(ctx, nics)
                                               : std::vector<std::string>()) {
        char type[DUDO_PATH_BUF_SIZE] = "";
        DudoRet got = Dudo_Get(ctx, (element + "type").c_str(), type, sizeof type);
        if (got < 0) {
            return got;
        }
        if (strcmp(type, "physical") == 0) {
            count++;
        }
    }
    return ret < 0 ? ret : Dudo_SetInt(ctx, "nicHardwareCount", count);
}

void VmhsHostInfoPopulateHardwareNicCB(void *data, DudoUpdateInfo *updates)
{
    (void)updates;
    VMHSState *state = static_cast<VMHSState *>(data);
    char saved[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_GetCurrentPath(state->ctx, saved);
    if (ret >= 0) {
        std::string nic = std::string(state->hostRoot) + "info/nic";
        ret = Dudo_SetCurrentPath(state->ctx, nic.c_str());
        if (ret >= 0) {
            ret = VmhsHostInfoCountHardwareNics(state->ctx);
        }
        Dudo_SetCurrentPath(state->ctx, saved);
    }
    if (ret < 0) {
        Log("VmhsHostInfoPopulateHardwareNicCB Failed: %s\n", Dudo_GetErrorText(ret));
    }
}
