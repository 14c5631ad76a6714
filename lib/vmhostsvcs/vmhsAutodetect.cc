// Autodetected backings: the host device each autodetecting device of a VM gets, from the
// user's preference or from the first host device of its class that the VM does not use.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <list>
#include <string>

#include "log.h"
#include "preference.h"
#include "vmhsHostDev.h"
#include "vmhsInt.h"

namespace {

enum HostList { LIST_CDROM, LIST_FLOPPY, LIST_SERIAL, LIST_PARALLEL, LIST_SOUND, LIST_COUNT };

// Each list holds host device paths, most recently walked first; a used entry is emptied.
typedef std::array<std::list<std::string>, LIST_COUNT> HostLists;

struct Pending {
    HostList list;
    std::string key;
};

// A failed step: its name for the log and the DUDO result.
struct Failure {
    const char *step;
    DudoRet ret;
};

DudoRet Read(DudoCtxH ctx, const std::string &path, std::string *value)
{
    char buf[DUDO_PATH_BUF_SIZE] = "";
    DudoRet ret = Dudo_Get(ctx, path.c_str(), buf, sizeof buf);
    *value = ret >= 0 ? buf : "";
    return ret;
}

bool IsDriveClass(const std::string &cls)
{
    return cls == "ideDev" || cls == "scsiDev";
}

DudoRet FillInAllHostDevices(DudoCtxH ctx, const char *hostRoot, HostLists *lists)
{
    for (const std::string &element :
         VmhsHostDevElementsInOrder(ctx, std::string(hostRoot) + "dev/")) {
        std::string cls, name, path, subclass;
        DudoRet ret = Read(ctx, element + "class/", &cls);
        if (ret >= 0) {
            ret = Read(ctx, element + "name/", &name);
        }
        if (ret >= 0) {
            ret = Read(ctx, element + "path/", &path);
        }
        if (ret >= 0 && IsDriveClass(cls)) {
            ret = Read(ctx, element + "class/" + cls + "/subclass", &subclass);
        }
        if (ret < 0) {
            return ret;
        }
        int which = IsDriveClass(cls) && subclass == "cdrom" ? LIST_CDROM
                    : cls == "floppy"                        ? LIST_FLOPPY
                    : cls == "serial"                        ? LIST_SERIAL
                    : cls == "parallel"                      ? LIST_PARALLEL
                    : cls == "audio"                         ? LIST_SOUND
                                                             : LIST_COUNT;
        if (which != LIST_COUNT) {
            (*lists)[which].push_front(path);
        }
    }
    return DUDO_S_OK;
}

// The backing base of a configured device (relative to its element), with its host list;
// false when the device takes no part.
DudoRet GetDeviceBackingPath(DudoCtxH ctx, const std::string &dev, const std::string &cls,
                             std::string *base, HostList *list, bool *found)
{
    *found = false;
    std::string value;
    DudoRet ret = DUDO_S_OK;
    if (IsDriveClass(cls)) {
        std::string subclass = "class/" + cls + "/subclass/";
        ret = Read(ctx, dev + subclass, &value);
        if (ret < 0 || value != "cdrom") {
            return ret;
        }
        ret = Read(ctx, dev + subclass + "cdrom/hostif", &value);
        *base = subclass + "cdrom/hostif/device/";
        *list = LIST_CDROM;
    } else if (cls == "floppy" || cls == "serial" || cls == "parallel") {
        ret = Read(ctx, dev + "class/" + cls + "/hostif", &value);
        *base = "class/" + cls + "/hostif/device/";
        *list = cls == "floppy" ? LIST_FLOPPY : cls == "serial" ? LIST_SERIAL : LIST_PARALLEL;
    } else if (cls == "audio") {
        ret = Read(ctx, dev + "class/audio/emulation/", &value);
        *base = "class/audio/emulation/" + value + "/";
        *list = LIST_SOUND;
        *found = ret >= 0 && !value.empty();
        return ret;
    } else {
        return DUDO_S_OK;
    }
    *found = ret >= 0 && strcasecmp(value.c_str(), "device") == 0;
    return ret;
}

// Empties the first entry of list equal to used, ignoring case.
void StrikeUsed(std::list<std::string> *list, const std::string &used)
{
    for (std::string &entry : *list) {
        if (!entry.empty() && strcasecmp(entry.c_str(), used.c_str()) == 0) {
            entry.clear();
            return;
        }
    }
}

std::string PreferenceName(HostList list, int *counters)
{
    static const char *const kFormats[] = {"defaultDevice.cdrom%d", "defaultDevice.floppy%d",
                                           "defaultDevice.serial%d", "defaultDevice.parallel%d"};
    if (list == LIST_SOUND) {
        return "defaultDevice.sound";
    }
    char name[64];
    snprintf(name, sizeof name, kFormats[list], counters[list]++);
    return name;
}

bool IsTrue(const std::string &value)
{
    return strcasecmp(value.c_str(), "true") == 0 || value == "1";
}

// One configured device: a fixed backing is struck from its list; an autodetecting one takes
// its preference at once or waits in pending.
Failure VisitDevice(DudoCtxH ctx, const char *vmRoot, const std::string &dev, HostLists *lists,
                    int *counters, std::list<Pending> *pending)
{
    std::string present, cls, base, key, autodetect, used;
    DudoRet ret = Read(ctx, dev + "present/", &present);
    if (ret >= 0 && IsTrue(present)) {
        ret = Read(ctx, dev + "class/", &cls);
    }
    if (ret < 0 || !IsTrue(present)) {
        return {"VMHSVMGetDeviceBacking", ret};
    }
    HostList list = LIST_COUNT;
    bool found = false;
    ret = GetDeviceBackingPath(ctx, dev, cls, &base, &list, &found);
    if (ret < 0 || !found) {
        return {"VMHSVMGetDeviceBackingPath", ret};
    }
    ret = Read(ctx, dev + "key/", &key);
    if (ret >= 0 && list != LIST_SOUND) {
        ret = Read(ctx, dev + base + "autodetect/", &autodetect);
    }
    if (ret < 0) {
        return {"VMHSVMGetDeviceBacking", ret};
    }
    if (list == LIST_SOUND || IsTrue(autodetect)) {
        char *pref = Preference_GetString(NULL, PreferenceName(list, counters).c_str());
        if (pref == NULL) {
            pending->push_front({list, key});
            return {NULL, DUDO_S_OK};
        }
        used = pref;
        free(pref);
        ret = VMHSVMSetAutodetectBacking(ctx, vmRoot, key.c_str(), used.c_str());
    } else {
        ret = Read(ctx, dev + base + "hostdev", &used);
    }
    if (ret >= 0) {
        StrikeUsed(&(*lists)[list], used);
    }
    return {"VMHSVMGetDeviceBacking", ret};
}

Failure FindAutodetectAndHostDevices(DudoCtxH ctx, const char *vmRoot, HostLists *lists,
                                     std::list<Pending> *pending)
{
    int counters[LIST_COUNT] = {};
    std::string devs = std::string(vmRoot) + "rux/cfgState/val/dev/";
    for (const std::string &dev : VMHSListElements(ctx, devs)) {
        Failure f = VisitDevice(ctx, vmRoot, dev, lists, counters, pending);
        if (f.ret < 0) {
            return f;
        }
    }
    return {NULL, DUDO_S_OK};
}

DudoRet FillInAutodetectDevices(DudoCtxH ctx, const char *vmRoot, HostLists *lists,
                                std::list<Pending> *pending)
{
    pending->reverse();
    for (const Pending &p : *pending) {
        std::list<std::string> &list = (*lists)[p.list];
        std::string *choice = NULL;
        if (p.list == LIST_SOUND) {
            choice = !list.empty() && !list.back().empty() ? &list.back() : NULL;
        } else {
            auto it = std::find_if(list.begin(), list.end(),
                                   [](const std::string &e) { return !e.empty(); });
            choice = it != list.end() ? &*it : NULL;
        }
        if (choice == NULL) {
            continue;  // no free host device left
        }
        DudoRet ret = VMHSVMSetAutodetectBacking(ctx, vmRoot, p.key.c_str(), choice->c_str());
        if (ret < 0) {
            return ret;
        }
        choice->clear();
    }
    return DUDO_S_OK;
}

}  // namespace

DudoRet VMHSVMSetAutodetectBacking(DudoCtxH ctx, const char *vmRoot, const char *key,
                                   const char *hostDev)
{
    std::string path = std::string(vmRoot) + "rux/autodetect/#_" + key + "/hostdev";
    DudoRet ret = Dudo_Set(ctx, path.c_str(), hostDev);
    if (ret < 0) {
        Log("VMHSVMSetAutodetectBacking: %s.\n", Dudo_GetErrorText(ret));
    }
    return ret;
}

DudoRet VMHSVMResolveAutodetectDeviceBackings(DudoCtxH ctx, const char *hostRoot,
                                              const char *vmRoot)
{
    HostLists lists;
    std::list<Pending> pending;
    Failure f = {"VMHSVMFillInAllHostDevices", FillInAllHostDevices(ctx, hostRoot, &lists)};
    if (f.ret >= 0) {
        f = FindAutodetectAndHostDevices(ctx, vmRoot, &lists, &pending);
        if (f.ret < 0) {
            Log("%s: %s.\n", f.step, Dudo_GetErrorText(f.ret));
            f.step = "VMHSVMRemoveUsedHostDevicesAndFindADDevices";
        }
    }
    if (f.ret >= 0) {
        f = {"VMHSVMFillInAutodetectDevicesWithHostDevices",
             FillInAutodetectDevices(ctx, vmRoot, &lists, &pending)};
    }
    if (f.ret < 0) {
        Log("%s: %s.\n", f.step, Dudo_GetErrorText(f.ret));
        Log("VMHSVMResolveAutodetectDeviceBackings: %s.\n", Dudo_GetErrorText(f.ret));
    }
    return f.ret < 0 ? f.ret : DUDO_S_OK;
}
