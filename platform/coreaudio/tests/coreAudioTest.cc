#include <gtest/gtest.h>

#include "audioSource.h"
#include "cfRuntime.h"
#include "coreAudio.h"
#include "testSupport.h"

using ombrix::test::TempDir;

namespace {

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

TEST(CoreAudio, ProcCardsGiveDevicesWithTheirDirections)
{
    TempDir dir;
    dir.write("card0/id", "PCH\n");
    dir.write("card0/pcm0p/info", "");
    dir.write("card0/pcm0c/info", "");
    dir.write("card1/id", "HDMI\n");
    dir.write("card1/pcm3p/info", "");
    dir.write("cards", "");
    std::vector<AudioDeviceEntry> devices = AudioDevices_FromProc(dir.path());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].uid, "ALSA:PCH");
    EXPECT_TRUE(devices[0].output && devices[0].input);
    EXPECT_EQ(devices[1].uid, "ALSA:HDMI");
    EXPECT_TRUE(devices[1].output && !devices[1].input);
}

TEST(CoreAudio, DefaultsAreTheFirstDevicesOfEachDirection)
{
    AudioDeviceFixture audio;
    audio.Add("mic-only", false, true);
    audio.Add("speakers", true, false);
    struct Case {
        AudioObjectPropertySelector selector;
        const char *uid;
    } cases[] = {{kAudioHardwarePropertyDefaultOutputDevice, "speakers"},
                 {kAudioHardwarePropertyDefaultInputDevice, "mic-only"}};
    for (const Case &c : cases) {
        AudioObjectPropertyAddress addr = Address(c.selector);
        AudioDeviceID dev = kAudioDeviceUnknown;
        uint32 size = sizeof dev;
        ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, 0, NULL, &size, &dev),
                  noErr);
        addr = Address(kAudioDevicePropertyDeviceUID);
        CFStringRef uid = NULL;
        size = sizeof uid;
        ASSERT_EQ(AudioObjectGetPropertyData(dev, &addr, 0, NULL, &size, &uid), noErr);
        EXPECT_EQ(CFRuntime_StringUTF8(uid), c.uid);
        CFRelease(uid);
    }
}

TEST(CoreAudio, MissingDevicesAndBadObjectsAreErrors)
{
    AudioDeviceFixture audio;
    audio.Add("speakers", true, false);
    AudioObjectPropertyAddress addr = Address(kAudioHardwarePropertyDefaultInputDevice);
    AudioDeviceID dev;
    uint32 size = sizeof dev;
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &addr, 0, NULL, &size, &dev),
              kAudioHardwareBadDeviceError);
    addr = Address(kAudioDevicePropertyDeviceUID);
    CFStringRef uid;
    size = sizeof uid;
    EXPECT_EQ(AudioObjectGetPropertyData(99, &addr, 0, NULL, &size, &uid),
              kAudioHardwareBadObjectError);
    size = 1;
    EXPECT_EQ(AudioObjectGetPropertyData(2, &addr, 0, NULL, &size, &uid),
              kAudioHardwareBadPropertySizeError);
}

}  // namespace
