// The editable configuration of a VM on a remote server: loaded from its status and devices,
// saved as one reconfiguration of the changed devices against the loaded change version. The
// VM stands on the local host model, whose guest-OS table every editable consults.
#include <gtest/gtest.h>

#include "cuiHostFixture.h"
#include "cuiRemoteVMFixture.h"
#include "cuiVMEditableQOR.h"
#include "cuiVMPowerQOR.h"
#include "cuiVMStatusQOR.h"
#include "gmorelProperty.h"
#include "vmdeviceDevice.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceRemovableDevice.h"

namespace {

using cui::vmdevice::Device;
using remotevm::NewDevice;
using remotevm::ServerVM;
using remotevm::TestVM;

// The remote status with the copy and paste switches a server could not give.
class IsolatedStatus : public cui::VMStatusQOR {
public:
    using VMStatusQOR::VMStatusQOR;
    // Both flags are read at each call, so a test can change them between two loads.
    bool GetCopyDisable() override { return copyDisable; }
    bool GetPasteDisable() override { return pasteDisable; }
    bool copyDisable = false, pasteDisable = false;
};

class CuiVMEditableQORTest : public CuiHostModelTest {
protected:
    void SetUp() override
    {
        CuiHostModelTest::SetUp();
        gmorel::Init();
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        vm = std::make_unique<TestVM>(Local());
        auto status = std::make_unique<IsolatedStatus>(server.Wrapped(), vm.get());
        // Taken before the move below empties status; it stays valid for as long as the VM keeps
        // this status object.
        isolation = status.get();
        vm->status = std::move(status);
        vm->SetPower(std::make_unique<cui::VMPowerQOR>(server.Wrapped(), vm.get()));
    }
    void TearDown() override
    {
        // The editable goes before the VM, and both go before the scheduler and the host model
        // they were built on.
        editable.reset();
        vm.reset();
        scheduler.reset();
        CuiHostModelTest::TearDown();
    }
    cui::VMEditableQOR &Editable()
    {
        // Built at first use, so a test can arrange the server beforehand, and then kept for the
        // whole test. The cast is unchecked and relies on the kind of editable this status makes.
        // A test that destroys the VM has to call this earlier, since building goes through vm.
        if (!editable) {
            editable.reset(static_cast<cui::VMEditableQOR *>(vm->GetStatus()->NewEditable()));
        }
        return *editable;
    }
    // Saves and waits; the message of the abort, "" for done.
    std::string Save(bool *cancelled = nullptr)
    {
        // The slots write to these locals by reference, so the wait below has to last until one of
        // the slots has run.
        bool ended = false;
        std::string message;
        Editable().Save(
            [&](bool c, const cui::Error &e) {
                ended = true;
                message = e.what();
                // Written on an abort alone: after a successful save the caller's value stays as
                // it was.
                if (cancelled != nullptr) {
                    *cancelled = c;
                }
            },
            [&] { ended = true; });
        EXPECT_TRUE(RunUntil([&] { return ended; }));
        return message;
    }
    // What the last reconfiguration carried.
    GObject *SentSpec() { return gmorel_test_get_argument(server.vm, "reconfigure"); }
    std::vector<Glib::RefPtr<Glib::Object>> SentChanges()
    {
        return gmorel::GetObjectsProperty(SentSpec(), "deviceChange");
    }

    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    ServerVM server;
    std::unique_ptr<TestVM> vm;
    IsolatedStatus *isolation = nullptr;
    std::unique_ptr<cui::VMEditableQOR> editable;
};

TEST_F(CuiVMEditableQORTest, ASaveWithoutLoadSendsNoChangesAndNoChangeVersion)
{
    Editable().SetName("Renamed");
    EXPECT_EQ("", Save());
    ASSERT_NE(nullptr, SentSpec());
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(SentSpec(), tessel_qor_vm_config_spec_get_type()));
    EXPECT_TRUE(SentChanges().empty());
    // An empty list alone could also mean a property never filled in; this tells that the list was
    // set and holds nothing.
    EXPECT_TRUE(gmorel::IsOptionalSet(SentSpec(), "deviceChange"));
    // Load is what takes the change version from the server, so without it the spec carries none.
    EXPECT_EQ("", gmorel::GetStringProperty(SentSpec(), "changeVersion"));
    EXPECT_EQ(1, gmorel_test_count_calls(server.vm, "reconfigure"));
}

TEST_F(CuiVMEditableQORTest, LoadCopiesTheStatusAndTheDevices)
{
    g_object_set(server.powerOps, "powerOffType", "soft", "suspendType", "hard", nullptr);
    server.SetPowerState(1);
    server.SetDevices({NewDevice(tessel_qor_vm_device_virtual_floppy_get_type(), 8000, 400,
                                 "Floppy 1", true, true)});
    cui::VMEditableQOR &e = Editable();
    EXPECT_EQ(vm.get(), e.GetVM());
    e.Load();
    EXPECT_EQ("Server VM", e.GetName());
    EXPECT_EQ("[store] vm/vm.rux", e.GetConfigPath());
    EXPECT_EQ("[store] vm", e.GetRedoLogDir());
    EXPECT_EQ(7, e.GetHardwareVersion().GetVersion());
    EXPECT_EQ(8, e.GetConfigVersion());
    // The two options differ, so a mix-up of power off and suspend would show.
    EXPECT_EQ(cui::VMPower::OPTION_SOFT, e.GetPowerType(cui::VMPower::OP_POWER_OFF));
    EXPECT_EQ(cui::VMPower::OPTION_HARD, e.GetPowerType(cui::VMPower::OP_SUSPEND));
    EXPECT_EQ(cui::VMPower::STATE_ON, e.GetPowerState());
    // The automatic start and stop settings keep their defaults.
    EXPECT_EQ(0, e.GetAutoStartStop(cui::VMStatus::AUTO_START));
    EXPECT_EQ(0, e.GetAutoStartStop(cui::VMStatus::AUTO_STOP));
    Device *floppy = e.GetDeviceMgr()->FindDevice("8000");
    ASSERT_NE(nullptr, floppy);
    EXPECT_TRUE(dynamic_cast<cui::vmdevice::RemovableDevice *>(floppy)->GetStartConnected());

    // The name is not among what a save sends.
    e.SetName("Renamed");
    EXPECT_EQ("", Save());
    EXPECT_TRUE(SentChanges().empty());
    EXPECT_EQ("cv-1", gmorel::GetStringProperty(SentSpec(), "changeVersion"));

    // A changed floppy drive is sent as its own change; each save builds a new list.
    dynamic_cast<cui::vmdevice::RemovableDevice *>(floppy)->SetStartConnected(false);
    EXPECT_EQ("", Save());
    GObject *first = SentSpec();
    std::vector<Glib::RefPtr<Glib::Object>> changes = SentChanges();
    ASSERT_EQ(1u, changes.size());
    Glib::RefPtr<Glib::Object> device = gmorel::GetObjectProperty(changes[0]->gobj(), "device");
    EXPECT_EQ(8000, gmorel::GetIntProperty(device ? device->gobj() : nullptr, "key"));
    EXPECT_EQ("", Save());
    EXPECT_NE(first, SentSpec());
}

TEST_F(CuiVMEditableQORTest, TheEditableIsStaleOnceTheServersChangeVersionMoves)
{
    cui::VMEditableQOR &e = Editable();
    e.Load();
    EXPECT_FALSE(e.IsOutOfDate());
    // The loaded cv-1 no longer equals the server's cv-2 until the next Load takes that over.
    g_object_set(server.config, "changeVersion", "cv-2", nullptr);
    EXPECT_TRUE(e.IsOutOfDate());
    e.Load();
    EXPECT_FALSE(e.IsOutOfDate());
    // Without a configuration the change version reads empty.
    g_object_set(server.vm, "config", nullptr, nullptr);
    // The empty version differs from the loaded cv-2. Once loaded it equals itself, so an editable
    // without a change version can still be up to date.
    EXPECT_TRUE(e.IsOutOfDate());
    e.Load();
    EXPECT_FALSE(e.IsOutOfDate());
}

TEST_F(CuiVMEditableQORTest, CopyAndPasteStatesFollowBothSwitches)
{
    struct Case {
        bool copy, paste;
        // Both switches on give 2, both off give 1, and a single one gives 0 whichever it is.
        int state;
    } cases[] = {{true, true, 2}, {false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        isolation->copyDisable = c.copy;
        isolation->pasteDisable = c.paste;
        // Load copies the switches, so each case needs a load of its own.
        Editable().Load();
        EXPECT_EQ(c.state, Editable().GetCopyPaste());
    }
}

TEST_F(CuiVMEditableQORTest, ThePowerStateIsFollowedOnceWhateverTheLoads)
{
    cui::VMEditableQOR &e = Editable();
    e.Load();
    // A second subscription made by this Load would announce the change twice below.
    e.Load();
    int announced = 0;
    e.powerStateChanged.connect([&] { announced++; });
    server.SetPowerState(2);
    // One emission has to give one announcement, and by then the editable has taken over the
    // server's new state.
    vm->powerStateChanged.emit();
    EXPECT_EQ(1, announced);
    EXPECT_EQ(cui::VMPower::STATE_SUSPENDED, e.GetPowerState());
}

TEST_F(CuiVMEditableQORTest, RefusedSavesReachTheAbortSlot)
{
    Editable().Load();
    gmorel_test_fail_next(server.vm, "reconfigure", "The configuration was changed.", FALSE);
    // Starts at true, so the false expected below can come from the abort slot alone.
    bool cancelled = true;
    EXPECT_EQ("The configuration was changed.", Save(&cancelled));
    EXPECT_FALSE(cancelled);
    // The last argument decides the flag the abort slot gets: with TRUE the refusal arrives as a
    // cancellation, still with its message.
    gmorel_test_fail_next(server.vm, "reconfigure", "Stopped.", TRUE);
    EXPECT_EQ("Stopped.", Save(&cancelled));
    EXPECT_TRUE(cancelled);
    // The editable can be saved again.
    EXPECT_EQ("", Save());
}

TEST_F(CuiVMEditableQORTest, OnceTheVMIsGoneLoadThrows)
{
    // Builds the editable while the VM still exists; from here on the member is used directly.
    Editable();
    vm.reset();
    // The editable has to notice that its VM was destroyed: it gives null instead of a stale
    // pointer, and Load throws.
    EXPECT_EQ(nullptr, editable->GetVM());
    EXPECT_THROW(editable->Load(), cui::NullPointerError);
}

}  // namespace
