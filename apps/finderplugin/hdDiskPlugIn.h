// The file browser's contextual-menu plug-in that offers the virtual disks of the selected VM
// bundles to the disk mounter: a "Mount Virtual Disk" submenu with one item per top-level
// ".vmdk" descriptor of each selected bundle (split extents left out) and, for two or more,
// "Mount All". A chosen disk is opened with the default application for its type. The shared
// object exports only HalvarDiskPlugIn_Factory.
#pragma once

#include "appleEvents.h"
#include "cfCollections.h"
#include "finderPlugIns.h"

#define kHalvarDiskPlugInFactoryIDString "7C3E0B52-94A1-4F6D-B8E2-15D0A6C94F3B"
#define kHalvarDiskOpenOne 0x10000
#define kHalvarDiskOpenAll 0x20000
// Mounting needs the kernel's FUSE device.
#define kHalvarDiskFuseMarker "/dev/fuse"
#define kHalvarDiskHostIdentifier "com.apple.finder"

struct HalvarDiskPlugInType {
    ContextualMenuInterfaceStruct *interface;
    CFUUIDRef factoryID;
    uint32 refCount;
    // The offered disks' paths, in menu order.
    CFMutableArrayRef diskURLs;
};

extern "C" __attribute__((visibility("default"))) void *HalvarDiskPlugIn_Factory(
    CFAllocatorRef allocator, CFUUIDRef typeID);

HRESULT PlugInQueryInterface(void *thisInstance, REFIID iid, LPVOID *ppv);
ULONG PlugInAddRef(void *thisInstance);
ULONG PlugInRelease(void *thisInstance);
OSStatus PlugInExamineContext(void *thisInstance, const AEDesc *inContext,
                              AEDescList *outCommandPairs);
OSStatus PlugInHandleSelection(void *thisInstance, AEDesc *inContext, int32 inCommandID);
void PlugInPostMenuCleanup(void *thisInstance);

OSStatus PlugInBuildMenu(HalvarDiskPlugInType *instance, const AEDescList *selection,
                         AEDescList *commands);
OSStatus PlugInCollectDisks(HalvarDiskPlugInType *instance, const char *item,
                            CFMutableArrayRef names, AEDescList *items, long *count);
OSStatus PlugInAddCommand(const char *name, int32 commandID, int32 attributes, AEDescList *list);
OSStatus PlugInOpenDisks(HalvarDiskPlugInType *instance, int32 commandID);
