#include "coreAudio.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "audioSource.h"

namespace {

std::mutex sourceLock;
AudioDeviceSource *currentSource = nullptr;

std::vector<AudioDeviceEntry> CurrentDevices()
{
    std::lock_guard<std::mutex> guard(sourceLock);
    return currentSource != nullptr ? currentSource->Devices()
                                    : AudioDevices_FromProc("/proc/asound");
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Device ids are 1-based indices into the device table.
OSStatus DefaultDevice(bool output, uint32 *dataSize, void *data)
{
    if (dataSize == NULL || *dataSize < sizeof(AudioDeviceID) || data == NULL) {
        return kAudioHardwareBadPropertySizeError;
    }
    std::vector<AudioDeviceEntry> devices = CurrentDevices();
    for (size_t i = 0; i < devices.size(); i++) {
        if (output ? devices[i].output : devices[i].input) {
            *(AudioDeviceID *)data = (AudioDeviceID)(i + 2);
            *dataSize = sizeof(AudioDeviceID);
            return noErr;
        }
    }
    return kAudioHardwareBadDeviceError;
}

OSStatus DeviceUID(AudioObjectID object, uint32 *dataSize, void *data)
{
    if (dataSize == NULL || *dataSize < sizeof(CFStringRef) || data == NULL) {
        return kAudioHardwareBadPropertySizeError;
    }
    std::vector<AudioDeviceEntry> devices = CurrentDevices();
    if (object < 2 || object - 2 >= devices.size()) {
        return kAudioHardwareBadObjectError;
    }
    *(CFStringRef *)data =
        CFStringCreateWithCString(NULL, devices[object - 2].uid.c_str(), kCFStringEncodingUTF8);
    *dataSize = sizeof(CFStringRef);
    return noErr;
}

}  // namespace

AudioDeviceFixture::AudioDeviceFixture()
{
    std::lock_guard<std::mutex> guard(sourceLock);
    currentSource = this;
}

AudioDeviceFixture::~AudioDeviceFixture()
{
    std::lock_guard<std::mutex> guard(sourceLock);
    currentSource = nullptr;
}

std::vector<AudioDeviceEntry> AudioDevices_FromProc(const std::string &root)
{
    std::vector<AudioDeviceEntry> devices;
    for (const std::string &card : Entries(root)) {
        if (card.rfind("card", 0) != 0 || card.size() == 4 ||
            card.find_first_not_of("0123456789", 4) != std::string::npos) {
            continue;
        }
        std::ifstream idFile(root + "/" + card + "/id");
        std::string id;
        std::getline(idFile, id);
        if (id.empty()) {
            continue;
        }
        AudioDeviceEntry entry{"ALSA:" + id};
        for (const std::string &pcm : Entries(root + "/" + card)) {
            if (pcm.rfind("pcm", 0) == 0 && pcm.size() > 3) {
                entry.output |= pcm.back() == 'p';
                entry.input |= pcm.back() == 'c';
            }
        }
        devices.push_back(entry);
    }
    return devices;
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress *address,
                                    uint32, const void *, uint32 *dataSize, void *data)
{
    if (address == NULL) {
        return kAudioHardwareUnknownPropertyError;
    }
    switch (address->mSelector) {
        case kAudioHardwarePropertyDefaultOutputDevice:
        case kAudioHardwarePropertyDefaultInputDevice:
            if (object != kAudioObjectSystemObject) {
                return kAudioHardwareBadObjectError;
            }
            return DefaultDevice(address->mSelector == kAudioHardwarePropertyDefaultOutputDevice,
                                 dataSize, data);
        case kAudioDevicePropertyDeviceUID:
            return DeviceUID(object, dataSize, data);
        default:
            return kAudioHardwareUnknownPropertyError;
    }
}

namespace {

struct PropertyListener {
    AudioHardwarePropertyID property;
    AudioHardwarePropertyListenerProc proc;
    void *clientData;
};

std::mutex listenerLock;
std::vector<PropertyListener> listeners;
CFRunLoopRef notificationLoop = nullptr;

struct PendingChange {
    AudioHardwarePropertyID property;
};

void TellListeners(CFRunLoopTimerRef timer, void *info)
{
    auto *change = static_cast<PendingChange *>(info);
    std::vector<PropertyListener> told;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        for (const PropertyListener &l : listeners) {
            if (l.property == change->property || l.property == kAudioPropertyWildcardPropertyID) {
                told.push_back(l);
            }
        }
    }
    for (const PropertyListener &l : told) {
        l.proc(change->property, l.clientData);
    }
    CFRunLoopTimerInvalidate(timer);
    delete change;
}

}  // namespace

OSStatus AudioHardwareSetProperty(AudioHardwarePropertyID inPropertyID, uint32 inDataSize,
                                  const void *inData)
{
    if (inPropertyID != kAudioHardwarePropertyRunLoop) {
        return kAudioHardwareUnknownPropertyError;
    }
    if (inData == nullptr || inDataSize != sizeof(CFRunLoopRef)) {
        return kAudioHardwareBadPropertySizeError;
    }
    std::lock_guard<std::mutex> guard(listenerLock);
    notificationLoop = *static_cast<const CFRunLoopRef *>(inData);
    return noErr;
}

OSStatus AudioHardwareAddPropertyListener(AudioHardwarePropertyID inPropertyID,
                                          AudioHardwarePropertyListenerProc inProc,
                                          void *inClientData)
{
    if (inProc == nullptr) {
        return kAudioHardwareBadObjectError;
    }
    std::lock_guard<std::mutex> guard(listenerLock);
    listeners.push_back({inPropertyID, inProc, inClientData});
    return noErr;
}

OSStatus AudioHardwareRemovePropertyListener(AudioHardwarePropertyID inPropertyID,
                                             AudioHardwarePropertyListenerProc inProc)
{
    std::lock_guard<std::mutex> guard(listenerLock);
    auto gone = std::remove_if(listeners.begin(), listeners.end(), [&](const PropertyListener &l) {
        return l.property == inPropertyID && l.proc == inProc;
    });
    listeners.erase(gone, listeners.end());
    return noErr;
}

void AudioHardware_PropertyChanged(AudioHardwarePropertyID inPropertyID)
{
    CFRunLoopRef loop;
    {
        std::lock_guard<std::mutex> guard(listenerLock);
        loop = notificationLoop != nullptr ? notificationLoop : CFRunLoopGetMain();
    }
    CFRunLoopTimerContext context = {};
    context.info = new PendingChange{inPropertyID};
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0, 0, 0,
                                                   TellListeners, &context);
    CFRunLoopAddTimer(loop, timer, kCFRunLoopCommonModes);
    CFRelease(timer);
}
