// Disk Arbitration: sessions, disks by BSD name, their descriptions, and unmount, eject and
// mount requests. A request is carried out when it is made; its answer (a dissenter, or
// none for success) reaches the callback on a run loop the session is scheduled on, never
// inside the request itself. Answers wait while the session is not scheduled, and are
// dropped with the session.
//
// On this host: unmount takes every mount of the device (with kDADiskUnmountOptionWhole,
// of the whole disk and its partitions) off /proc/self/mountinfo with umount2, as root
// only; a device without mounts answers kDAReturnNotMounted, and the root file system is
// never unmounted. Eject opens optical drives' trays and does nothing for other disks, but
// refuses while anything on the disk is mounted. Nothing mounts disks automatically here:
// a mount request is logged and recorded, and answers success.
#pragma once

#include "cfBase.h"
#include "cfCollections.h"
#include "cfRunLoop.h"

typedef struct DASessionObj *DASessionRef;
typedef struct DADiskObj *DADiskRef;
typedef const struct DADissenterObj *DADissenterRef;
typedef const struct CFURLObj *CFURLRef;

typedef int32 DAReturn;
#define kDAReturnSuccess ((DAReturn)0)
#define kDAReturnError ((DAReturn)0xF8DA0001)
#define kDAReturnBusy ((DAReturn)0xF8DA0002)
#define kDAReturnBadArgument ((DAReturn)0xF8DA0003)
#define kDAReturnExclusiveAccess ((DAReturn)0xF8DA0004)
#define kDAReturnNoResources ((DAReturn)0xF8DA0005)
#define kDAReturnNotFound ((DAReturn)0xF8DA0006)
#define kDAReturnNotMounted ((DAReturn)0xF8DA0007)
#define kDAReturnNotPermitted ((DAReturn)0xF8DA0008)
#define kDAReturnNotPrivileged ((DAReturn)0xF8DA0009)
#define kDAReturnNotReady ((DAReturn)0xF8DA000A)
#define kDAReturnNotWritable ((DAReturn)0xF8DA000B)
#define kDAReturnUnsupported ((DAReturn)0xF8DA000C)

typedef uint32 DADiskUnmountOptions;
typedef uint32 DADiskEjectOptions;
typedef uint32 DADiskMountOptions;
enum {
    kDADiskUnmountOptionDefault = 0x00000000,
    kDADiskUnmountOptionWhole = 0x00000001,
    kDADiskUnmountOptionForce = 0x00080000,
};
enum { kDADiskEjectOptionDefault = 0x00000000 };
enum { kDADiskMountOptionDefault = 0x00000000 };

typedef void (*DADiskUnmountCallback)(DADiskRef disk, DADissenterRef dissenter, void *context);
typedef void (*DADiskEjectCallback)(DADiskRef disk, DADissenterRef dissenter, void *context);
typedef void (*DADiskMountCallback)(DADiskRef disk, DADissenterRef dissenter, void *context);

// Keys of a disk's description.
extern const CFStringRef kDADiskDescriptionMediaSizeKey;       // CFNumber, bytes (SInt64)
extern const CFStringRef kDADiskDescriptionMediaNameKey;       // CFString
extern const CFStringRef kDADiskDescriptionMediaWholeKey;      // CFBoolean
extern const CFStringRef kDADiskDescriptionMediaBSDNameKey;    // CFString
extern const CFStringRef kDADiskDescriptionMediaRemovableKey;  // CFBoolean
extern const CFStringRef kDADiskDescriptionDeviceInternalKey;  // CFBoolean
extern const CFStringRef kDADiskDescriptionDeviceModelKey;     // CFString, when known
extern const CFStringRef kDADiskDescriptionDeviceProtocolKey;  // CFString, when known
extern const CFStringRef kDADiskDescriptionDeviceVendorKey;    // CFString, when known
extern const CFStringRef kDADiskDescriptionMediaBSDUnitKey;    // CFNumber, the N of "diskN"
extern const CFStringRef kDADiskDescriptionVolumePathKey;      // CFString, while mounted

CFTypeID DASessionGetTypeID(void);
DASessionRef DASessionCreate(CFAllocatorRef allocator);
void DASessionScheduleWithRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode);
void DASessionUnscheduleFromRunLoop(DASessionRef session, CFRunLoopRef runLoop, CFStringRef mode);

CFTypeID DADiskGetTypeID(void);
// name: "disk2" or "/dev/disk2". NULL for a device the host does not have.
DADiskRef DADiskCreateFromBSDName(CFAllocatorRef allocator, DASessionRef session, const char *name);
const char *DADiskGetBSDName(DADiskRef disk);
DADiskRef DADiskCopyWholeDisk(DADiskRef disk);
// NULL when the disk has gone.
CFDictionaryRef DADiskCopyDescription(DADiskRef disk);

// callback may be NULL: the answer is then dropped.
void DADiskUnmount(DADiskRef disk, DADiskUnmountOptions options, DADiskUnmountCallback callback,
                   void *context);
void DADiskEject(DADiskRef disk, DADiskEjectOptions options, DADiskEjectCallback callback,
                 void *context);
// Only the disk's default place is supported: path must be NULL.
void DADiskMount(DADiskRef disk, CFURLRef path, DADiskMountOptions options,
                 DADiskMountCallback callback, void *context);

DAReturn DADissenterGetStatus(DADissenterRef dissenter);

// Disks that leave the system, told on the run loops the session is scheduled on (as the
// answers are). On this host a disk is a loop device: it has gone when it is detached, or
// when the last mounted volume of it is unmounted (the user ejected it). The disk's
// description then holds its BSD name ("loop3"). match must be NULL (every disk).
typedef void (*DADiskDisappearedCallback)(DADiskRef disk, void *context);
void DARegisterDiskDisappearedCallback(DASessionRef session, CFDictionaryRef match,
                                       DADiskDisappearedCallback callback, void *context);
// Disks that come: every disk the host has right after the registration, then each one
// that is attached later, told as disappearances are. match must be NULL (every disk).
typedef void (*DADiskAppearedCallback)(DADiskRef disk, void *context);
void DARegisterDiskAppearedCallback(DASessionRef session, CFDictionaryRef match,
                                    DADiskAppearedCallback callback, void *context);
// Removes every registration of the callback with the context on the session.
void DAUnregisterCallback(DASessionRef session, void *callback, void *context);
