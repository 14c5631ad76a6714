// The sound card over the configuration schema, over remote device objects, and on a host of
// the host services whose operating-system type decides the first host device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDeviceMgr.h"
#include "cuiHostFixture.h"
#include "cuiVmDeviceNodeFixture.h"
#include "cuiTestDb.h"
#include "cuiText.h"
#include "gmorelProperty.h"
#include "libgmorel.h"
#include "logCapture.h"
#include "unicode.h"
#include "vmdeviceSound.h"

namespace {

using cui::vmdevice::Audio;
using cui::vmdevice::Device;
using ombrix::test::LogCapture;

std::string S(const utf::string &text)
{
    return text.c_str();
}

const char kAudioWord[] = "audio";
using CuiVmDeviceSoundDbTest = ombrix::test::CuiVmDeviceNodeTest<Audio, kAudioWord>;

TEST_F(CuiVmDeviceSoundDbTest, ChipAndHostDeviceLoadFromBelowTheChipsNode)
{
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> nodes;
        int emulation;
        bool autoDetect;
        const char *device;
        const char *summary;
    } cases[] = {
        {"sb16 device",
         {{"emulation", "sb16"}, {"emulation/sb16/hostdev", "/dev/dsp1"}},
         Audio::SB16,
         false,
         "/dev/dsp1",
         "Using device /dev/dsp1"},
        {"es1371 auto",
         {{"emulation", "es1371"}, {"emulation/es1371/autodetect", "1"}},
         Audio::ES1371,
         true,
         "",
         "Auto detect"},
        {"hdaudio",
         {{"emulation", "hdaudio"}, {"emulation/hdaudio/hostdev", "hw:0"}},
         Audio::HDAudio,
         false,
         "hw:0",
         "Using device hw:0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetAll(c.nodes);
        auto card = Make();
        card->Load(db.root, kClass.c_str());
        EXPECT_EQ(c.emulation, card->GetEmulation());
        EXPECT_EQ(c.autoDetect, card->GetAutoDetect());
        EXPECT_EQ(c.device, S(card->GetDeviceName()));
        EXPECT_EQ(c.summary, S(card->GetSummary()));
    }
}

TEST_F(CuiVmDeviceSoundDbTest, AnUnknownChipLoadsAsES1371AndSavesBelowIt)
{
    ombrix::test::DeclareLooseDeviceTree(db);
    const std::string loose = ombrix::test::kLooseAudio;
    ASSERT_EQ(DUDO_S_OK, db.Set(loose + "emulation", "es1370"));
    ASSERT_EQ(DUDO_S_OK, db.Set(loose + "emulation/es1370/hostdev", "/dev/old"));
    LogCapture log;
    auto card = Make();
    card->SetEmulation(Audio::SB16);
    card->SetAutoDetect(true);
    card->SetNodePath(ombrix::test::kLooseNode);
    card->Load(db.root, loose.c_str());
    EXPECT_TRUE(log.contains("Unrecognized audio device \"es1370\". Using \"es1371\".\n"))
        << log.text();
    EXPECT_EQ(Audio::ES1371, card->GetEmulation());
    EXPECT_FALSE(card->GetAutoDetect());
    EXPECT_EQ("/dev/old", S(card->GetDeviceName()));
    card->SetNodePath(kNode.c_str());
    card->Save(db.root, kClass.c_str());
    EXPECT_EQ("es1371", Saved("emulation"));
    EXPECT_EQ("0", Saved("emulation/es1371/autodetect"));
    EXPECT_EQ("/dev/old", Saved("emulation/es1371/hostdev"));
}

TEST_F(CuiVmDeviceSoundDbTest, SaveWritesTheHostDeviceOnlyWithoutAutoDetect)
{
    auto card = Make();
    card->SetEmulation(Audio::SB16);
    card->SetAutoDetect(true);
    card->SetDeviceName("/dev/kept");
    card->Save(db.root, kClass.c_str());
    EXPECT_EQ("sb16", Saved("emulation"));
    EXPECT_EQ("1", Saved("emulation/sb16/autodetect"));
    EXPECT_EQ("", Saved("emulation/sb16/hostdev"));

    card->SetAutoDetect(false);
    card->Save(db.root, kClass.c_str());
    EXPECT_EQ("0", Saved("emulation/sb16/autodetect"));
    EXPECT_EQ("/dev/kept", Saved("emulation/sb16/hostdev"));

    auto loaded = Make();
    int changes = 0;
    loaded->changed.connect([&] { changes++; });
    loaded->Load(db.root, kClass.c_str());
    EXPECT_EQ(Audio::SB16, loaded->GetEmulation());
    EXPECT_EQ("/dev/kept", S(loaded->GetDeviceName()));
    // The chip, auto-detect off and the device, once each.
    EXPECT_EQ(3, changes);

    std::unique_ptr<Device> clone(loaded->Clone(nullptr));
    auto *copy = dynamic_cast<Audio *>(clone.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(Audio::SB16, copy->GetEmulation());
    EXPECT_EQ("/dev/kept", S(copy->GetDeviceName()));
    EXPECT_FALSE(copy->GetAutoDetect());
}

TEST(CuiVmDeviceSoundTextTest, OneSetOfMenuTextsWhateverTheIndex)
{
    Unicode_Init(0, NULL, NULL);
    Audio card(nullptr);
    for (int index : {0, 3}) {
        card.SetIndex(index);
        EXPECT_EQ("Connect Sound Card", S(card.GetConnectText()));
        EXPECT_EQ("Disconnect Sound Card", S(card.GetDisconnectText()));
        EXPECT_EQ("Sound Card: Connected", S(card.GetConnectedText()));
        EXPECT_EQ("Sound Card: Disconnected", S(card.GetDisconnectedText()));
    }
    card.SetEmulation(5);
    EXPECT_DEATH(card.Save(dudo::Ctx(), "dev/#0/class/audio/"),
                 "NOT_IMPLEMENTED .*vmdeviceSound.cc");
}

using TypeFn = GType (*)();

TEST(CuiVmDeviceSoundRemoteTest, ChipFromTheExactTypeAndDeviceFromTheBacking)
{
    Unicode_Init(0, NULL, NULL);
    const struct {
        const char *name;
        TypeFn type;
        bool backing;
        int emulation;
        const char *device;
        const char *log;
    } cases[] = {
        {"es1371", tessel_qor_vm_device_virtual_ensoniq1371_get_type, true, Audio::ES1371,
         "/dev/snd0", nullptr},
        {"sb16", tessel_qor_vm_device_virtual_sound_blaster16_get_type, true, Audio::SB16,
         "/dev/snd0", nullptr},
        {"unknown type", tessel_qor_vm_device_virtual_device_get_type, true, Audio::ES1371,
         "/dev/snd0", "Using \"es1371\""},
        {"no backing", tessel_qor_vm_device_virtual_sound_blaster16_get_type, false, Audio::SB16,
         "", "A remote sound card has no backing"},
    };
    gmorel::Wrap(nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto device = cui::NewGObject(c.type());
        if (c.backing) {
            auto backing =
                cui::NewGObject(tessel_qor_vm_device_virtual_device_device_backing_info_get_type());
            gmorel::SetStringProperty(backing->gobj(), "deviceName", "/dev/snd0");
            gmorel::SetObjectProperty(device->gobj(), "backing", backing);
        }
        LogCapture log;
        Audio card(nullptr);
        card.SetEmulation(Audio::HDAudio);
        card.SetDeviceName("/dev/before");
        card.SetAutoDetect(true);
        card.LoadQOR(device);
        EXPECT_EQ(c.emulation, card.GetEmulation());
        EXPECT_EQ(c.device, S(card.GetDeviceName()));
        EXPECT_FALSE(card.GetAutoDetect());
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
    }
}

class CuiVmDeviceSoundHostTest : public CuiHostModelTest {
protected:
    void TearDown() override
    {
        mgr.reset();
        CuiHostModelTest::TearDown();
    }
    std::unique_ptr<cui::DeviceMgr> mgr = std::make_unique<cui::DeviceMgr>(nullptr);
};

TEST_F(CuiVmDeviceSoundHostTest, FirstHostDeviceByHardwareVersionAndHostOS)
{
    Unicode_Init(0, NULL, NULL);
    mgr->SetHost(Local());
    const struct {
        const char *os;
        int version;
        bool autoDetect;
        const char *device;
        bool hotPluggable;
    } cases[] = {
        {"linux", 5, false, "/dev/dsp", false}, {"linux", 4, false, "/dev/dsp", false},
        {"linux", 6, true, "", false},          {"linux", 7, true, "", true},
        {"win32", 5, true, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.os) + " " + std::to_string(c.version));
        SetHostNode("info/os/type", c.os);
        mgr->SetHardwareVersion(cui::HardwareVersion(c.version, 1));
        Audio card(mgr.get());
        EXPECT_EQ(c.autoDetect, card.GetAutoDetect());
        EXPECT_EQ(c.device, S(card.GetDeviceName()));
        EXPECT_EQ(c.hotPluggable, card.IsHotPluggable());
        EXPECT_EQ(Audio::ES1371, card.GetEmulation());
    }
}

}  // namespace
