// The audio hardware's default devices and their unique identifiers. On this host the
// devices are the sound cards the kernel lists in /proc/asound: the default output is the
// first card that can play, the default input the first that can record, and a device's
// UID is "ALSA:" followed by the card's id. Tests install a fixed table (audioSource.h).
#pragma once

#include "cfBase.h"

typedef int32 OSStatus;
typedef uint32 AudioObjectID;
typedef AudioObjectID AudioDeviceID;
typedef uint32 AudioObjectPropertySelector;
typedef uint32 AudioObjectPropertyScope;
typedef uint32 AudioObjectPropertyElement;

typedef struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

#define noErr 0
#define kAudioObjectSystemObject ((AudioObjectID)1)
#define kAudioDeviceUnknown ((AudioDeviceID)0)
#define kAudioObjectPropertyScopeGlobal ((AudioObjectPropertyScope)0x676c6f62)  // 'glob'
#define kAudioObjectPropertyElementMain ((AudioObjectPropertyElement)0)
#define kAudioHardwarePropertyDefaultOutputDevice \
    ((AudioObjectPropertySelector)0x644f7574)  // 'dOut'
#define kAudioHardwarePropertyDefaultInputDevice \
    ((AudioObjectPropertySelector)0x64496e20)                                    // 'dIn '
#define kAudioDevicePropertyDeviceUID ((AudioObjectPropertySelector)0x75696420)  // 'uid '
#define kAudioHardwareUnknownPropertyError ((OSStatus)0x77686f3f)                // 'who?'
#define kAudioHardwareBadObjectError ((OSStatus)0x216f626a)                      // '!obj'
#define kAudioHardwareBadDeviceError ((OSStatus)0x21646576)                      // '!dev'
#define kAudioHardwareBadPropertySizeError ((OSStatus)0x2173697a)                // '!siz'

// The default devices (an AudioDeviceID) of the system object, or a device's UID (a new
// CFStringRef the caller releases). kAudioHardwareBadDeviceError when there is no such
// default device.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress *address,
                                    uint32 qualifierSize, const void *qualifier, uint32 *dataSize,
                                    void *data);
