// Host devices: the drives, ports and sound devices of the host under "<host>dev/#", the
// virtual network adapters and physical interfaces under "<host>zirizState/val/", and the
// host devices chosen for a VM's autodetecting devices.
#pragma once

#include <string>
#include <vector>

#include "dudolib.h"

struct HostDeviceInfo;
struct VmhsHostDevWatcher;

// A new element of the array at array (relative to hostRoot), made the current path.
DudoRet VmhsHostDevNewElement(DudoCtxH ctx, const char *hostRoot, const char *array);

// The current path of ctx is the host root; it is left there.
DudoRet VmhsHostDev_Populate(DudoCtxH ctx);
// One "dev/#" element per list node, in list order, in one transaction.
DudoRet VmhsHostDevAddCDROMs(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list);
DudoRet VmhsHostDevAddFloppies(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list);
DudoRet VmhsHostDevAddSerialPorts(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list);
DudoRet VmhsHostDevAddDisks(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list);
DudoRet VmhsHostDevAddSCSIs(DudoCtxH ctx, const char *hostRoot, HostDeviceInfo *list);
// Unsets the first element of that class and name (and subclass and path when given).
DudoRet VmhsHostDevRemoveDevice(DudoCtxH ctx, const char *hostRoot, const char *cls,
                                const char *subclass, const char *name, const char *path);

// Arrivals and removals reported by the host device library; each frees the node.
typedef void (*VmhsHostDevWatchFn)(void *watcher, HostDeviceInfo *node);
struct VmhsHostDevWatcher {
    VmhsHostDevWatchFn diskAdd, diskRemove;
    VmhsHostDevWatchFn cdromAdd, cdromRemove;
    VmhsHostDevWatchFn floppyAdd, floppyRemove;
    VmhsHostDevWatchFn genericScsiAdd, genericScsiRemove;
    VmhsHostDevWatchFn unused1, unused2;
    VmhsHostDevWatchFn serialAdd, serialRemove;
    DudoCtxH ctx;
    char *hostRoot;
};
DudoRet VmhsHostDev_CreateWatcher(DudoCtxH ctx, const char *hostRoot,
                                  VmhsHostDevWatcher **watcher);
void VmhsHostDev_DestroyWatcher(VmhsHostDevWatcher *watcher);
void VmhsHostDevOnDiskAdd(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnDiskRemove(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnCDROMAdd(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnCDROMRemove(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnFloppyAdd(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnFloppyRemove(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnGenericSCSIAdd(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnGenericSCSIRemove(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnSerialPortAdd(void *watcher, HostDeviceInfo *node);
void VmhsHostDevOnSerialPortRemove(void *watcher, HostDeviceInfo *node);

// The ten virtual adapters, the NAT service and the physical interfaces of /proc/net/dev.
DudoRet VmhsHostDevPopulateZirizStateNic(DudoCtxH ctx, const char *hostRoot);
// As above with the interface list read from netDevFile.
DudoRet VmhsHostDevPopulateZirizStateNicFrom(DudoCtxH ctx, const char *hostRoot,
                                             const char *netDevFile);
// The interface name of one /proc/net/dev line: the trimmed text before its ":", taken when it
// begins with "eth".
bool VmhsHostDevNicName(const std::string &line, std::string *name);
// The current path of ctx is "<host>info/nic".
DudoRet VmhsHostInfoCountHardwareNics(DudoCtxH ctx);
// The watcher of "<host>zirizState/val/nic/"; data is the host-services state.
void VmhsHostInfoPopulateHardwareNicCB(void *data, DudoUpdateInfo *updates);

// The elements of "<parent>#<key>" made by Dudo_NewArrayIndex, in the order they were made
// (their hexadecimal keys in numeric order rather than the tree's text order).
std::vector<std::string> VmhsHostDevElementsInOrder(DudoCtxH ctx, const std::string &parent);

DudoRet VMHSVMResolveAutodetectDeviceBackings(DudoCtxH ctx, const char *hostRoot,
                                              const char *vmRoot);
DudoRet VMHSVMSetAutodetectBacking(DudoCtxH ctx, const char *vmRoot, const char *key,
                                   const char *hostDev);
