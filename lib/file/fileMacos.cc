/*
 * Drives Disk Arbitration and the I/O Registry to unmount, eject, mount and describe disks given
 * by BSD name, and to classify the device behind an open descriptor. Unmounting is made
 * synchronous: a context on the caller's stack goes to the callbacks, which record the outcome and
 * stop the run loop that the caller is turning. The descriptor queries first turn the descriptor
 * into a BSD name and answer FALSE when there is none. No session is kept between calls; the state
 * that outlives a call is the unmount wait time.
 */
#include "fileMacos.h"

#include <stdlib.h>
#include <string.h>

#include "cfNumber.h"
#include "cfRunLoop.h"
#include "diskArbitration.h"
#include "fileMacosInt.h"
#include "id.h"
#include "ioKitLib.h"
#include "log.h"
#include "mountSource.h"
#include "msg.h"
#include "str.h"
#include "utilMacos.h"

#define FILEMACOS_DA_WAIT_SECONDS 30.0

// One span covers both the unmount and the eject that may follow, because the run loop is entered
// once for the two.
static double fileMacosUnmountWait = FILEMACOS_DA_WAIT_SECONDS;

// Shared by FileMacos_UnmountDev and its callbacks, on the caller's stack.
typedef struct {
    // Set by FileMacosFinish, or after a timeout; when it is already set before the wait, the run
    // loop is not entered.
    Bool done;
    // Holds the unmount's outcome. A timeout during the eject therefore still reports the unmount
    // as it ended.
    FileMacosUnmountResult result;
    Bool eject;  // an eject follows the unmount
} FileMacosUnmountContext;

void FileMacosSetUnmountWait(double seconds)
{
    fileMacosUnmountWait = seconds;
}

// Ends the wait in FileMacos_UnmountDev. The callbacks run on the run loop their session was
// scheduled with, which is the waiting thread's, so the current loop here is the one to stop.
static void FileMacosFinish(FileMacosUnmountContext *ctx)
{
    ctx->done = TRUE;
    CFRunLoopStop(CFRunLoopGetCurrent());
}

// Finishes whether or not the eject worked, or the caller would sit out the whole wait; a refusal
// is only logged.
static void FileMacosEjectCallback(DADiskRef disk, DADissenterRef dissenter, void *context)
{
    if (dissenter != NULL) {
        Log("FILE: DA reported failure to eject %s: %d.\n", DADiskGetBSDName(disk),
            DADissenterGetStatus(dissenter));
    }
    FileMacosFinish((FileMacosUnmountContext *)context);
}

// Disk Arbitration passes a NULL dissenter on success. Each path must either start the eject or
// finish, since nothing else wakes the waiting caller before the timeout.
static void FileMacosUnmountCallback(DADiskRef disk, DADissenterRef dissenter, void *context)
{
    FileMacosUnmountContext *ctx = (FileMacosUnmountContext *)context;
    if (dissenter == NULL) {
        ctx->result = FILEMACOS_UNMOUNT_SUCCESS;
    } else if (DADissenterGetStatus(dissenter) == kDAReturnNotMounted) {
        // Nothing was mounted, which is the state asked for, so a requested eject still goes
        // ahead.
        ctx->result = FILEMACOS_UNMOUNT_SUCCESS_ALREADY;
    } else {
        Log("FILE: DA reported failure to unmount %s: %08X.\n", DADiskGetBSDName(disk),
            (unsigned)DADissenterGetStatus(dissenter));
        ctx->result = FILEMACOS_UNMOUNT_ERROR;
    }
    // A disk is ejected only once nothing of it is mounted.
    if (ctx->eject && ctx->result != FILEMACOS_UNMOUNT_ERROR) {
        // The same context travels on with done still FALSE, so the caller's run loop keeps
        // turning until the eject is answered.
        DADiskEject(disk, kDADiskEjectOptionDefault, FileMacosEjectCallback, ctx);
    } else {
        FileMacosFinish(ctx);
    }
}

FileMacosUnmountResult FileMacos_UnmountDev(const char *bsdName, Bool wholeDisk, Bool eject)
{
    // The result starts as an error, so a timeout before any answer to the unmount is reported as
    // a failure.
    FileMacosUnmountContext ctx = {FALSE, FILEMACOS_UNMOUNT_ERROR, eject};
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    if (session == NULL) {
        Log("FILE: Failed to create a DA session.\n");
        return FILEMACOS_UNMOUNT_ERROR;
    }
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, bsdName);
    if (disk == NULL) {
        Log("FILE: Failed to create a DA disk.\n");
        CFRelease(session);
        return FILEMACOS_UNMOUNT_ERROR;
    }
    // Callbacks arrive only through a scheduled session, and its mode must be the one run below;
    // with another mode the wait would end in a timeout.
    DASessionScheduleWithRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    DADiskUnmount(disk, wholeDisk ? kDADiskUnmountOptionWhole : kDADiskUnmountOptionDefault,
                  FileMacosUnmountCallback, &ctx);
    // The FALSE argument keeps the loop running after unrelated sources fire; it returns early
    // when FileMacosFinish stops it.
    if (!ctx.done && CFRunLoopRunInMode(kCFRunLoopDefaultMode, fileMacosUnmountWait, FALSE) ==
                         kCFRunLoopRunTimedOut) {
        Log("FILE: Timeout while waiting for the DA callback.\n");
        ctx.done = TRUE;
    }
    // Unscheduled and released, the session drops any answer still to come.
    DASessionUnscheduleFromRunLoop(session, CFRunLoopGetCurrent(), kCFRunLoopDefaultMode);
    CFRelease(disk);
    CFRelease(session);
    return ctx.result;
}

// The session is not scheduled with a run loop and no callback is passed, so the outcome of the
// mount itself goes unreported; failing to create the session or the disk gives a warning.
void FileMacos_MountDevAsyncNoResult(const char *bsdName, Bool asSuperUser)
{
    static const char *const func = "FileMacos_MountDevAsyncNoResult";
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    if (session == NULL) {
        Warning("%s: Unable to create session.\n", func);
        return;
    }
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, bsdName);
    if (disk == NULL) {
        Warning("%s: Unable to create disk.\n", func);
        CFRelease(session);
        return;
    }
    if (asSuperUser) {
        // The uid returned here has to be handed back to Id_EndSuperUser; the pair encloses just
        // the mount request.
        uid_t uid = Id_BeginSuperUser();
        DADiskMount(disk, NULL, kDADiskMountOptionDefault, NULL, NULL);
        Id_EndSuperUser(uid);
    } else {
        DADiskMount(disk, NULL, kDADiskMountOptionDefault, NULL, NULL);
    }
    CFRelease(disk);
    CFRelease(session);
}

CFDictionaryRef FileMacosCopyDiskDescription(const char *bsdName)
{
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    if (session == NULL) {
        return NULL;
    }
    CFDictionaryRef description = NULL;
    DADiskRef disk = DADiskCreateFromBSDName(kCFAllocatorDefault, session, bsdName);
    if (disk != NULL) {
        // The Copy call gives the caller its own reference, so the disk and the session can be
        // released before the dictionary is used.
        description = DADiskCopyDescription(disk);
        CFRelease(disk);
    }
    CFRelease(session);
    return description;
}

// The value of key in dict when it has the type, else NULL.
static CFTypeRef FileMacosGetTyped(CFDictionaryRef dict, CFStringRef key, CFTypeID type)
{
    // The value is borrowed from the dictionary: it must not be released, and it is valid only as
    // long as the dictionary is.
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    return value != NULL && CFGetTypeID(value) == type ? value : NULL;
}

char *FileMacos_GetDiskDescription(const char *bsdName)
{
    CFDictionaryRef description = FileMacosCopyDiskDescription(bsdName);
    if (description == NULL) {
        return NULL;
    }
    char *result = NULL;
    CFNumberRef sizeNumber = (CFNumberRef)FileMacosGetTyped(
        description, kDADiskDescriptionMediaSizeKey, CFNumberGetTypeID());
    CFStringRef nameString = (CFStringRef)FileMacosGetTyped(
        description, kDADiskDescriptionMediaNameKey, CFStringGetTypeID());
    int64 size;
    // Both values are needed, so a disk lacking a media name or size gets no description. The NULL
    // tests come first because CFNumberGetValue needs a real number.
    if (sizeNumber != NULL && nameString != NULL &&
        CFNumberGetValue(sizeNumber, kCFNumberSInt64Type, &size)) {
        char *name = UtilMacos_CFStringToUTF8(nameString);
        if (name != NULL) {
            char *sizeText = Msg_FormatSizeInBytes((uint64)size);
            result = Str_SafeAsprintf(NULL, "%s %s", sizeText, name);
            free(sizeText);
            free(name);
        }
    }
    // Released last, as sizeNumber and nameString are borrowed from it.
    CFRelease(description);
    return result;
}

char *FileMacos_GetUUIDFromBSDName(const char *bsdName)
{
    io_service_t media = UtilMacos_FindMediaByBSDName(bsdName);
    if (media == IO_OBJECT_NULL) {
        return NULL;
    }
    char *uuid = UtilMacos_GetIORegistryString(media, CFSTR(kIOMediaUUIDKey));
    IOObjectRelease(media);
    return uuid;
}

// The reverse of FileMacos_GetUUIDFromBSDName: finds the media object whose UUID property matches,
// then reads its BSD name.
char *FileMacos_GetDevicePathFromUUID(const char *uuid)
{
    if (uuid == NULL) {
        return NULL;
    }
    // The outer dictionary asks for the media class, the inner one for the UUID property; a media
    // object has to satisfy both.
    CFMutableDictionaryRef matching = UtilMacos_CreateMatchingDict(
        2, CFSTR(kIOProviderClassKey), CFSTR(kIOMediaClass), CFSTR(kIOPropertyMatchKey),
        UtilMacos_CreateMatchingDict(
            1, CFSTR(kIOMediaUUIDKey),
            CFStringCreateWithCString(kCFAllocatorDefault, uuid, kCFStringEncodingUTF8)));
    if (matching == NULL) {
        return NULL;
    }
    // This call consumes the reference to the matching dictionary even when nothing is found, so
    // it is not released here.
    io_service_t media = IOServiceGetMatchingService(kIOMasterPortDefault, matching);
    if (media == IO_OBJECT_NULL) {
        return NULL;
    }
    char *path = NULL;
    char *bsdName = UtilMacos_GetIORegistryString(media, CFSTR(kIOBSDNameKey));
    if (bsdName == NULL) {
        Log("FILE: Slice with UUID \"%s\" has no BSD Name!\n", uuid);
    } else {
        path = Str_SafeAsprintf(NULL, "/dev/%s", bsdName);
        free(bsdName);
    }
    IOObjectRelease(media);
    return path;
}

char *FileMacosGetDeviceName(int fd)
{
    return MountSource_CopyForDescriptor(fd);
}

// The BSD name of the device the descriptor's file system is mounted from, when that is a
// device below "/dev/"; NULL otherwise.
static char *FileMacosGetBSDName(int fd)
{
    char *device = FileMacosGetDeviceName(fd);
    char *bsdName = NULL;
    // A bare "/dev/" is turned down too; "/dev/disk2s1" passes, while a source without the prefix,
    // such as "devfs", leaves the name NULL.
    if (device != NULL && strncmp(device, "/dev/", 5) == 0 && device[5] != '\0') {
        bsdName = UtilMacos_StripDevPrefix(device);
    }
    free(device);
    return bsdName;
}

// TRUE when the key of the disk's description is a boolean with that value.
static Bool FileMacosDescriptionIs(DADiskRef disk, CFStringRef key, Bool value)
{
    CFDictionaryRef description = DADiskCopyDescription(disk);
    if (description == NULL) {
        return FALSE;
    }
    CFBooleanRef flag = (CFBooleanRef)FileMacosGetTyped(description, key, CFBooleanGetTypeID());
    // A missing or non-boolean key gives FALSE whichever value is asked for, so asking for FALSE
    // is not the negation of asking for TRUE.
    Bool is = flag != NULL && (Bool)CFBooleanGetValue(flag) == value;
    CFRelease(description);
    return is;
}

Bool FileMacos_IsExternalDevice(int fd)
{
    char *bsdName = FileMacosGetBSDName(fd);
    if (bsdName == NULL) {
        return FALSE;
    }
    Bool external = FALSE;
    DASessionRef session = DASessionCreate(kCFAllocatorDefault);
    DADiskRef partition =
        session != NULL ? DADiskCreateFromBSDName(kCFAllocatorDefault, session, bsdName) : NULL;
    // Only a partition counts, as only partitions have the form "/dev/disk<n>s<m>".
    if (partition != NULL &&
        FileMacosDescriptionIs(partition, kDADiskDescriptionMediaWholeKey, FALSE)) {
        // Whether the device is internal is asked of the whole disk, not the partition. A disk
        // that doesn't state it is not reported as external.
        DADiskRef whole = DADiskCopyWholeDisk(partition);
        if (whole != NULL) {
            external = FileMacosDescriptionIs(whole, kDADiskDescriptionDeviceInternalKey, FALSE);
            CFRelease(whole);
        }
    }
    // CFRelease must not be given NULL, hence the tests around both releases.
    if (partition != NULL) {
        CFRelease(partition);
    }
    if (session != NULL) {
        CFRelease(session);
    }
    free(bsdName);
    return external;
}

// TRUE when value is a string equal to text.
static Bool FileMacosStringIs(CFTypeRef value, const char *text)
{
    // NULL is accepted so that dictionary lookups can be passed straight in; CFGetTypeID must not
    // see it.
    if (value == NULL || CFGetTypeID(value) != CFStringGetTypeID()) {
        return FALSE;
    }
    CFStringRef expected =
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
    Bool equal = CFEqual(value, expected);
    CFRelease(expected);
    return equal;
}

// Looks for the property on the entry itself, then on its ancestors in the service plane. The
// value found belongs to the caller, who releases it.
static CFTypeRef FileMacosSearchUpward(io_service_t service, const char *key)
{
    CFStringRef keyString =
        CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    CFTypeRef value =
        IORegistryEntrySearchCFProperty(service, kIOServicePlane, keyString, kCFAllocatorDefault,
                                        kIORegistryIterateRecursively | kIORegistryIterateParents);
    CFRelease(keyString);
    return value;
}

// A disk image shows up as a device with a virtual interconnect whose location is a file; both
// must hold.
Bool FileMacos_IsDiskImage(int fd)
{
    char *bsdName = FileMacosGetBSDName(fd);
    if (bsdName == NULL) {
        return FALSE;
    }
    Bool isImage = FALSE;
    CFMutableDictionaryRef matching = IOBSDNameMatching(kIOMasterPortDefault, 0, bsdName);
    // As above, the lookup consumes the matching dictionary, so only the service needs releasing.
    io_service_t service = matching != NULL
                               ? IOServiceGetMatchingService(kIOMasterPortDefault, matching)
                               : IO_OBJECT_NULL;
    free(bsdName);
    if (service == IO_OBJECT_NULL) {
        return FALSE;
    }
    CFTypeRef characteristics =
        FileMacosSearchUpward(service, kIOPropertyProtocolCharacteristicsKey);
    if (characteristics != NULL && CFGetTypeID(characteristics) == CFDictionaryGetTypeID()) {
        CFDictionaryRef dict = (CFDictionaryRef)characteristics;
        CFTypeRef interconnect =
            CFDictionaryGetValue(dict, CFSTR(kIOPropertyPhysicalInterconnectTypeKey));
        if (FileMacosStringIs(interconnect, kIOPropertyPhysicalInterconnectTypeVirtual)) {
            CFTypeRef location =
                CFDictionaryGetValue(dict, CFSTR(kIOPropertyPhysicalInterconnectLocationKey));
            // This location is borrowed from the dictionary and is not released, unlike the one
            // found by the upward search below.
            if (location != NULL) {
                isImage = FileMacosStringIs(location, kIOPropertyInterconnectFileKey);
            } else {
                // The location may also stand as a property of its own on the entry or an
                // ancestor, outside the characteristics dictionary.
                location =
                    FileMacosSearchUpward(service, kIOPropertyPhysicalInterconnectLocationKey);
                isImage = FileMacosStringIs(location, kIOPropertyInterconnectFileKey);
                if (location != NULL) {
                    CFRelease(location);
                }
            }
        }
    }
    if (characteristics != NULL) {
        CFRelease(characteristics);
    }
    IOObjectRelease(service);
    return isImage;
}
