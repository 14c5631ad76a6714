// The audio hardware's default devices and their unique identifiers. On this host the
// devices are the sound cards the kernel lists in /proc/asound: the default output is the
// first card that can play, the default input the first that can record, and a device's
// UID is "ALSA:" followed by the card's id. Tests install a fixed table (audioSource.h).
#pragma once

#include "cfBase.h"
#include "cfRunLoop.h"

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

// Hardware property listeners. The hardware tells its listeners on its notification run loop:
// the one set through kAudioHardwarePropertyRunLoop, else the main thread's.
typedef uint32 AudioHardwarePropertyID;
typedef OSStatus (*AudioHardwarePropertyListenerProc)(AudioHardwarePropertyID inPropertyID,
                                                      void *inClientData);
#define kAudioHardwarePropertyRunLoop ((AudioHardwarePropertyID)0x726e6c70)     // 'rnlp'
#define kAudioPropertyWildcardPropertyID ((AudioHardwarePropertyID)0x2a2a2a2a)  // '****'

// Only kAudioHardwarePropertyRunLoop can be set: data holds a CFRunLoopRef.
OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID inPropertyID, uint32 inDataSize,
                                  const void *inData);
// The listener hears changes of the property, or of every property for the wildcard.
OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID inPropertyID,
                                          AudioHardwarePropertyListenerProc inProc,
                                          void *inClientData);
OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID inPropertyID,
                                             AudioHardwarePropertyListenerProc inProc);
// A change of a hardware property (the device table's defaults changed): its listeners are
// told on the notification run loop, in the common modes, after the call returns.
void AudioHardware_PropertyChanged(AudioHardwarePropertyID inPropertyID);
