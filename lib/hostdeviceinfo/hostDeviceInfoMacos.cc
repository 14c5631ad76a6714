// The finders of this host: optical drives, sound devices and whole fixed disks.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cfNumber.h"
#include "coreAudio.h"
#include "escape.h"
#include "fileMacos.h"
#include "hostDeviceInfo.h"
#include "ioKitLib.h"
#include "log.h"
#include "sg.h"
#include "str.h"
#include "utilMacos.h"
#include "vm_assert.h"

namespace {

// The default device's UID in UTF-8, or none with the failure logged.
struct SoundTexts {
    // The first two formats take a function name and an int status, the last two take the name
    // alone. The Warning calls in DefaultDeviceUID pass exactly these arguments, so a new text
    // must keep the same placeholders in the same order.
    const char *noDevice;
    const char *noUID;
    const char *noCString;
    const char *noMemory;
};

const SoundTexts kOutput = {
    "%s: Couldn't determine default audio output device, error %d.\n",
    "%s: Couldn't determine UID for default audio output device, error %d.\n",
    "%s: Couldn't convert sound output device UID to C string.\n",
    "%s: Couldn't allocate memory for sound output device string.\n",
};

const SoundTexts kInput = {
    "%s: Couldn't determine default audio input device, error %d.\n",
    "%s: Couldn't determine UID for default audio input device, error %d.\n",
    "%s: Couldn't convert sound input device UID to C string.\n",
    "%s: Couldn't allocate memory for sound input device string.\n",
};

// Passed for the first "%s" of each text, so that messages logged inside the helper carry the name
// of the public finder.
const char kSoundFinder[] = "HostDeviceInfo_FindHostSoundDevices";

// The escaped UID of the default device, or NULL.
char *DefaultDeviceUID(bool output, const SoundTexts &texts)
{
    // One address serves both queries: first it asks the system object for the default device,
    // then only the selector is changed to ask that device for its UID.
    AudioObjectPropertyAddress addr = {output ? kAudioHardwarePropertyDefaultOutputDevice
                                              : kAudioHardwarePropertyDefaultInputDevice,
                                       kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMain};
    AudioDeviceID device = kAudioDeviceUnknown;
    uint32 size = sizeof device;
    OSStatus status =
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, 0, NULL, &size, &device);
    // The query can succeed and still leave the device unknown when there is no default. The
    // message then shows status 0.
    if (status != noErr || device == kAudioDeviceUnknown) {
        Warning(texts.noDevice, kSoundFinder, (int)status);
        return NULL;
    }
    addr.mSelector = kAudioDevicePropertyDeviceUID;
    CFStringRef uid = NULL;
    size = sizeof uid;
    status = AudioObjectGetPropertyData(device, &addr, 0, NULL, &size, &uid);
    if (status != noErr || uid == NULL) {
        Warning(texts.noUID, kSoundFinder, (int)status);
        return NULL;
    }
    // The maximum size does not count the terminating NUL, hence the extra byte in the buffer and
    // in the length given to the conversion.
    CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(uid), kCFStringEncodingUTF8);
    std::string text(max + 1, '\0');
    bool converted = CFStringGetCString(uid, text.data(), max + 1, kCFStringEncodingUTF8);
    // The UID reference belongs to this function. Releasing it before the result is tested covers
    // both the failing and the normal path.
    CFRelease(uid);
    if (!converted) {
        Warning(texts.noCString, kSoundFinder);
        return NULL;
    }
    // '|' is escaped because it separates the two UIDs, and '%' because it starts an escape;
    // otherwise a UID containing "%7C" could not be told from an escaped '|'. For example "a|b%"
    // becomes "a%7Cb%25".
    int escapes[256] = {0};
    escapes[(uint8)'%'] = 1;
    escapes[(uint8)'|'] = 1;
    // The buffer has the worst-case size, so strlen finds the real end of the text; text.size()
    // would take in the NUL padding.
    char *escaped = Escape_Do('%', escapes, text.c_str(), strlen(text.c_str()), NULL);
    if (escaped == NULL) {
        Warning(texts.noMemory, kSoundFinder);
    }
    return escaped;
}

// Matches media that are whole, not removable and not ejectable, which leaves out partitions and
// disks the user can take out. The caller does not release the dictionary, as
// IOServiceGetMatchingServices consumes the reference.
CFMutableDictionaryRef WholeFixedDiskMatch()
{
    CFMutableDictionaryRef match = IOServiceMatching(kIOMediaClass);
    if (match != NULL) {
        CFDictionarySetValue(match, CFSTR(kIOMediaWholeKey), kCFBooleanTrue);
        CFDictionarySetValue(match, CFSTR(kIOMediaRemovableKey), kCFBooleanFalse);
        CFDictionarySetValue(match, CFSTR(kIOMediaEjectableKey), kCFBooleanFalse);
    }
    return match;
}

// Gives an empty string when the property is absent, is not a string or does not fit the buffer
// with its NUL; the disk finder skips such media.
std::string BSDNameOf(io_service_t media)
{
    CFTypeRef name = IORegistryEntryCreateCFProperty(media, CFSTR(kIOBSDNameKey), NULL, 0);
    std::string text;
    if (name != NULL && CFGetTypeID(name) == CFStringGetTypeID()) {
        char buf[128];
        if (CFStringGetCString((CFStringRef)name, buf, sizeof buf, kCFStringEncodingUTF8)) {
            text = buf;
        }
    }
    // The property was created for this caller, so it is released here. CFRelease must not be
    // given NULL.
    if (name != NULL) {
        CFRelease(name);
    }
    return text;
}

// The names are compared exactly, case included. An unknown interconnect (NULL) counts as not
// SCSI.
bool IsSCSIInterconnect(const char *bsdName)
{
    char *interconnect = UtilMacos_GetPhysicalInterconnect(bsdName);
    bool scsi = interconnect != NULL && (strcmp(interconnect, "SCSI Parallel Interface") == 0 ||
                                         strcmp(interconnect, "SAS") == 0);
    free(interconnect);
    return scsi;
}

}  // namespace

// Each drive is put in front of *list, so the drives come out in reverse order, ahead of any nodes
// the caller already had.
Bool HostDeviceInfo_FindHostCDROMs(Bool, HostDeviceInfo **list)
{
    SgDriveInfo *drives = SgMacos_ListCDROMs();
    for (SgDriveInfo *d = drives; d != NULL; d = d->next) {
        char *name = Str_Asprintf(NULL, "%s %s", d->vendor, d->product);
        ASSERT_MEM_ALLOC(name);
        *list = HostDeviceInfo_New(name, d->name != NULL ? d->name : "(unknown)", *list);
        free(name);
    }
    SgMacos_FreeCDROMList(drives);
    return TRUE;
}

// Having nothing to list counts as success, and the caller's list stays as it was.
Bool HostDeviceInfo_FindHostFloppies(Bool, HostDeviceInfo **)
{
    return TRUE;
}

Bool HostDeviceInfo_FindHostSerialPorts(Bool, HostDeviceInfo **)
{
    return TRUE;
}

Bool HostDeviceInfo_FindHostParallelPorts(Bool, HostDeviceInfo **)
{
    return TRUE;
}

// Both default devices are needed: if either is missing the result is FALSE and *list is
// unchanged. The output device is asked first, so without one the input is never queried.
Bool HostDeviceInfo_FindHostSoundDevices(Bool, HostDeviceInfo **list)
{
    char *output = DefaultDeviceUID(true, kOutput);
    if (output == NULL) {
        return FALSE;
    }
    char *input = DefaultDeviceUID(false, kInput);
    if (input == NULL) {
        free(output);
        return FALSE;
    }
    // Both parts are already escaped, so the only bare '|' is the separator and a reader can split
    // there before undoing the escapes.
    char *text = Str_SafeAsprintf(NULL, "%s|%s", output, input);
    *list = HostDeviceInfo_New(text, text, *list);
    Log("HOSTDEV-MAC:  %s: Found default sound devices [%s].\n", kSoundFinder, text);
    free(text);
    free(output);
    free(input);
    return TRUE;
}

Bool HostDeviceInfo_FindHostDisks(Bool, HostDeviceInfo **list)
{
    io_iterator_t it = IO_OBJECT_NULL;
    if (IOServiceGetMatchingServices(kIOMasterPortDefault, WholeFixedDiskMatch(), &it) !=
        KERN_SUCCESS) {
        Log("HOSTDEV-MAC:  Couldn't find a whole disk object.\n");
        return FALSE;
    }
    // Nodes are collected on a list of their own by prepending, then reversed and appended. Media
    // found as disk0, disk1 are held as disk1, disk0 and end up after the caller's nodes as disk0,
    // disk1.
    HostDeviceInfo *found = NULL;
    for (io_service_t media = IOIteratorNext(it); media != IO_OBJECT_NULL;
         media = IOIteratorNext(it)) {
        std::string bsd = BSDNameOf(media);
        // Only the name is used from here on, so the object can go now and the "continue" below
        // needs no cleanup.
        IOObjectRelease(media);
        // A medium without a BSD name or a description is left out without failing the whole
        // search.
        char *description = bsd.empty() ? NULL : FileMacos_GetDiskDescription(bsd.c_str());
        if (description == NULL) {
            continue;
        }
        std::string path = "/dev/" + bsd;
        found = HostDeviceInfo_New(description, path.c_str(), found);
        found->flags = IsSCSIInterconnect(bsd.c_str()) ? HOSTDEVICEINFO_FLAG_SCSI : 0;
        free(description);
    }
    IOObjectRelease(it);
    *list = HostDeviceInfo_Concat(*list, HostDeviceInfo_Reverse(found));
    return TRUE;
}

Bool HostDeviceInfo_FindHostSCSIDevices(Bool, HostDeviceInfo **)
{
    SGHostEnumerate();
    return TRUE;
}

Bool HostDeviceInfo_FindHostPciDevices(Bool, HostDeviceInfo **)
{
    Warning("XXXMACOS: Implement %s\n", "HostDeviceInfo_FindHostPciDevices");
    return TRUE;
}
