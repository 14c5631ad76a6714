// The editable of a VM still to be created, on the local host the host services publish: the
// guest it starts with, the unattended-install readiness, the device summary, and the file
// "createVMCfg" writes from it, read back by the configuration mapping.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cuiHostFixture.h"
#include "cuiPrefs.h"
#include "cuiVMEditableCreate.h"
#include "logCapture.h"
#include "vmdeviceBacking.h"
#include "vmdeviceCdrom.h"
#include "vmdeviceCtlr.h"
#include "vmdeviceDeviceList.h"

namespace {

using cui::vmdevice::Device;

class CuiVMEditableCreateTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        CuiHostModelTest::SetUp();
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
    }
    void TearDown() override
    {
        editable.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        CuiHostModelTest::TearDown();
    }
    void Create() { editable = std::make_unique<cui::VMEditableCreate>(Local()); }
    cui::GuestOSInfo Guest(const char *key)
    {
        return Local()->GetGuestOSTable()->GetGuestOSByKey(key, editable->GetConfigVersion());
    }
    void RememberGuestKey(const char *key)
    {
        prefs->SetVMWizardGuestKey(key);
        ASSERT_TRUE(RunUntil([&] { return prefs->GetVMWizardGuestKey() == key; }));
    }
    // Saves to a new file below the home; its path.
    std::string SaveAs(const std::string &name)
    {
        const std::string dir = home.path() + "/vms/" + name;
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + name + ".rux";
        editable->SetConfigPath(path.c_str());
        bool done = false;
        bool aborted = false;
        std::string error;
        editable->Save(
            [&](bool, const cui::Error &e) {
                aborted = true;
                error = e.what();
            },
            [&] { done = true; });
        EXPECT_TRUE(RunUntil([&] { return done || aborted; }));
        EXPECT_TRUE(done) << error;
        return path;
    }
    // The file as the configuration mapping reads it: managed as a VM; its root.
    std::string Manage(const std::string &path)
    {
        char rootPath[DUDO_PATH_BUF_SIZE] = "";
        EXPECT_EQ(DUDO_S_OK, VMHS_ManageVM(state, path.c_str(), 0, 0, NULL, rootPath));
        return rootPath;
    }
    // Appended as a loader does, so that a list may hold more than the editor allows.
    template <typename T>
    T *Add(int type)
    {
        cui::vmdevice::DeviceListBase *list = editable->GetDeviceMgr()->GetDeviceList(type).Get();
        Device *device = list->NewDevice(nullptr);
        list->AppendDevice(device);
        return dynamic_cast<T *>(device);
    }

    std::unique_ptr<cui::Prefs> prefs;
    std::unique_ptr<cui::VMEditableCreate> editable;
};

// Every save sends the guest OS and the floppy flag, so the second file has them too; the
// guest is remembered for the next new VM.
TEST_F(CuiVMEditableCreateTest, EachSaveCreatesAFileWithTheGuestAndIsRemembered)
{
    Create();
    editable->Load();
    EXPECT_EQ(2, editable->GetPowerState());
    EXPECT_FALSE(editable->IsOutOfDate());
    editable->SetGuestOSInfo(Guest("windows7"));
    editable->SetName("New One");
    editable->SetKeepGlideStartFloppy(true);
    for (const char *name : {"new1", "new2"}) {
        SCOPED_TRACE(name);
        const std::string path = SaveAs(name);
        const std::string root = Manage(path);
        EXPECT_EQ("windows7", Get(root + "rux/cfgState/val/guestOS"));
        EXPECT_EQ("New One", Get(root + "rux/cfgState/val/name"));
        EXPECT_TRUE(FileHasLine(path, "glideStart.keepFloppy = \"TRUE\""));
    }
    EXPECT_TRUE(RunUntil([&] { return prefs->GetVMWizardGuestKey() == "windows7"; }));
}

// The guest chosen last time starts the next one; a key the table does not know is logged
// and the default guest stays.
TEST_F(CuiVMEditableCreateTest, TheLastChosenGuestStartsTheNextVM)
{
    struct Row {
        const char *stored;
        bool kept;
        bool logged;
    };
    const Row rows[] = {{"ubuntu", true, false}, {"noSuchGuest", false, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        RememberGuestKey(row.stored);
        ombrix::test::LogCapture log;
        Create();
        EXPECT_EQ(row.kept, editable->GetGuestOSInfo().key == row.stored);
        EXPECT_FALSE(editable->GetGuestOSInfo().key.empty());
        EXPECT_EQ(row.logged,
                  log.contains("Failed to derive GuestOSInfo from key in preferences file: "));
        editable.reset();
    }
}

// A Windows guest without install data is tested with its own key, leaving the record as
// it was; without Glide Start nothing is ready.
TEST_F(CuiVMEditableCreateTest, GlideStartReadiness)
{
    struct Row {
        const char *what;
        bool use;
        const char *guest;
        const char *recordKey;
        bool ready;
    };
    const Row rows[] = {
        {"not used", false, "windows7", "winXPPro", false},
        {"windows, empty record", true, "windows7", nullptr, true},
        {"linux, empty record", true, "ubuntu", nullptr, false},
        {"record of its own", true, "ubuntu", "winXPPro", true},
    };
    Create();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        editable->SetGuestOSInfo(Guest(row.guest));
        GuessGuestInfo info{};
        info.guestKey = row.recordKey;
        editable->SetGlideStartInfo(info);
        editable->SetUseGlideStart(row.use);
        EXPECT_EQ(row.ready, editable->IsGlideStartReady());
        EXPECT_EQ(row.recordKey == nullptr, editable->GetGlideStartInfo().guestKey == nullptr);
        EXPECT_EQ(row.guest, editable->GetGuestOSInfo().key);
    }
}

TEST_F(CuiVMEditableCreateTest, TheDeviceSummaryListsTheExtraDevicesInOrder)
{
    struct Row {
        const char *what;
        int cdroms;
        int floppies;
        int usbs;
        int printers;
        int sounds;
        const char *summary;
    };
    const Row rows[] = {
        {"none", 0, 0, 0, 0, 0, "None"},
        {"the creator's usual", 1, 2, 1, 1, 1,
         "CD/DVD, 2 Floppies, USB Controller, Virtual Printer, Sound Card"},
        {"two sound cards", 2, 0, 0, 0, 2, "2 CD/DVDs"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Create();
        if (row.cdroms > 0) {
            auto *ide = dynamic_cast<cui::vmdevice::Controller *>(
                editable->GetDeviceMgr()->GetDeviceList(Device::TYPE_IDE_CTLR).Get()->AddDevice());
            ASSERT_NE(nullptr, ide);
            for (int i = 0; i < row.cdroms; i++) {
                ide->AddDevice(new cui::vmdevice::CDROM(nullptr));
            }
        }
        for (int i = 0; i < row.floppies; i++) {
            ASSERT_NE(nullptr, Add<Device>(Device::TYPE_FLOPPY));
        }
        for (int i = 0; i < row.usbs; i++) {
            ASSERT_NE(nullptr, Add<Device>(Device::TYPE_USB_CTLR));
        }
        for (int i = 0; i < row.printers; i++) {
            auto *port = Add<cui::vmdevice::ThinPrintBackend>(Device::TYPE_SERIAL);
            ASSERT_NE(nullptr, port);
            port->UseThinPrintBackend();
        }
        for (int i = 0; i < row.sounds; i++) {
            ASSERT_NE(nullptr, Add<Device>(Device::TYPE_AUDIO));
        }
        EXPECT_EQ(row.summary, std::string(editable->GetDeviceSummary().c_str()));
        editable.reset();
    }
}

}  // namespace

namespace {

// A version of the server hypervisor's flavour names the server beside the product.
TEST_F(CuiVMEditableCreateTest, TheCompatibilityTextNamesTheServerOnlyForItsFlavour)
{
    struct Row {
        int version;
        bool hosted;
        const char *text;
    };
    const Row rows[] = {{7, true, "Trestle 6.5-7.0"},
                        {4, false, "Trestle 5.x - Compatible with Tarn Server"}};
    Create();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version);
        editable->SetHardwareVersion(row.version);
        editable->SetProductCompatibility(row.hosted);
        EXPECT_EQ(row.text, std::string(editable->GetCompatibilityText().c_str()));
    }
}

}  // namespace
