// Settings items against a VM the host services manage: a bundle with the devices every item
// kind edits, its face on hosts with interface faces (so the items see the host's devices),
// host drives as the host services list them, the VM powered on or suspended by the VM
// process stand-in, and each save checked as the keys it changed in the ".rux".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "duiHostMgr.h"
#include "duiTrackableProxy.h"
#include "cfRunLoop.h"
#include "cuiVMEditable.h"
#include "cuiVMGuest.h"
#include "duiVM.h"
#include "duiVMItem.h"
#include "foundationText.h"
#include "nsTextOrNil.h"
#include "ruxDiff.h"
#include "../../../../../lib/disklib/tests/createHelper.h"
#include "vmHome.h"

using ns::String;
using ombrix::test::TextOrNil;

namespace ombrix::test {

// A CD/DVD drive beside the disk (so ide0 is full), a floppy drive, a parallel and a serial
// port, a sound card and a USB controller; with the keys the configuration writer adds to a
// file that lacks them, so a diff shows only what an edit wrote.
inline const char kSettingsDevices[] = "virtualHW.version = \"7\"\n"
                                       "ide0:1.present = \"TRUE\"\n"
                                       "ide0:1.deviceType = \"cdrom-image\"\n"
                                       "ide0:1.fileName = \"disc.iso\"\n"
                                       "floppy0.present = \"TRUE\"\n"
                                       "floppy0.fileType = \"file\"\n"
                                       "floppy0.fileName = \"f.flp\"\n"
                                       "floppy0.clientDevice = \"FALSE\"\n"
                                       "parallel0.present = \"TRUE\"\n"
                                       "parallel0.fileType = \"file\"\n"
                                       "parallel0.fileName = \"p.txt\"\n"
                                       "serial0.present = \"TRUE\"\n"
                                       "serial0.fileType = \"file\"\n"
                                       "serial0.fileName = \"s0.txt\"\n"
                                       "sound.present = \"TRUE\"\n"
                                       "usb.present = \"TRUE\"\n";

// A delegate counting its callbacks in counters that outlive it; the last context it got.
class CommitDelegate : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiSettingsCommitDelegate", &NSObject::Class(),
                                      {{"done:", "v@:@",
                                        [](id self, NSInvocation &) {
                                            (*static_cast<CommitDelegate *>(self)->dones)++;
                                            return NSArgument();
                                        }},
                                       {"aborted:", "v@:@", [](id self, NSInvocation &inv) {
                                            auto *d = static_cast<CommitDelegate *>(self);
                                            (*d->aborts)++;
                                            d->context = inv.arguments()[0].object;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    CommitDelegate(int *dones, int *aborts) : dones(dones), aborts(aborts) {}
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy); }
    static SEL Done() { return sel_registerName("done:"); }
    static SEL Aborted() { return sel_registerName("aborted:"); }

    int *dones;
    int *aborts;
    id context = nullptr;

protected:
    ~CommitDelegate() override { invalidateTrackableProxy(); }

private:
    DUITrackableProxySlot proxy;
};

class SettingsTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        // The items find the host's devices through the host's interface face.
        cui::SetHostMgr(nullptr);
        hosts.reset();
        duiHosts = (new DUIHostMgr)->init();
        cui::SetHostMgr(duiHosts->adaptedHostMgr());
    }
    void TearDown() override
    {
        pool->drain();
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        vm = nullptr;
        pool->drain();
        cui::SetHostMgr(nullptr);
        NSRelease(duiHosts);
        VMHomeTest::TearDown();
    }
    // A case of a table opens one bundle of its own under its own name; the VM opened
    // before is closed first.
    void Open(const std::string &cfgLines = kSettingsDevices,
              const std::vector<std::string> &switches = {}, const std::string &name = "vm1")
    {
        if (vm != nullptr) {
            pool->drain();
            delete vm->adaptedVM();
            NSRelease(vm);
            vm = nullptr;
        }
        bundle = MakeBundle(name, cfgLines);
        // The images the configurations name exist, so the drives validate.
        for (const char *image : {"disc.iso", "f.flp"}) {
            home.dir().write("Virtual Machines/" + name + ".ombrixvm/" + image, "x");
        }
        Manage(bundle, switches);
        vm = Face(bundle);
        Normalise();
    }
    // Turns the Poll loop and the run loop (timers, answers to alerts, the categories' saves)
    // until done holds.
    bool Turn(const std::function<bool()> &done)
    {
        return RunUntil([&] {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
            return done();
        });
    }
    // Turns both loops for a while, so that a timer or a save due in it has happened.
    void Wait(double seconds)
    {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        Turn([&] { return std::chrono::steady_clock::now() >= end; });
    }
    bool Reaches(int state)
    {
        return RunUntil(
            [&] { return vm->powerState() == state && !vm->isPowerStateTransitioning(); });
    }
    void PowerOn()
    {
        vm->setPowerState(1, false);
        ASSERT_TRUE(Reaches(1));
    }
    void Suspend()
    {
        PowerOn();
        vm->setPowerState(3, false);
        ASSERT_TRUE(Reaches(3));
        ASSERT_TRUE(RunUntil([&] { return ProcessGone(bundle); }));
    }
    // Plays the stand-in's guest step of the window ("ombrix.test.guestStepN=WINDOW:...",
    // with "guest/caps/ghiFeatures/setFocusedWindow" set) and waits for its end.
    void GuestStep(uint32 window)
    {
        bool ended = false;
        vm->adaptedVM()->GetGuest()->SetFocusedWindow(
            window, [&](bool, const cui::Error &) { ended = true; }, [&] { ended = true; });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
    }
    // The configuration's generation: one more for each save the host services took.
    int Generation() { return atoi(Get(bundle.vmRoot + "rux/cfgState/val/generationNo").c_str()); }
    RuxEntries Rux() { return ReadRux(bundle.cfgPath); }
    // Runs the change and waits for the save it starts and the item's end of it; the keys
    // it changed.
    RuxDiff Saved(DUIVMEditingItem *item, const std::function<void()> &change)
    {
        RuxEntries before = Rux();
        int generation = Generation();
        change();
        // A VM-wide item closes after its save; a device item opens a fresh editable. The
        // fresh one may take the saved one's address, so the saved one's end is seen through
        // a slot on its signal, which ends with it.
        sigc::connection saving;
        if (item->isEditableLoaded()) {
            saving = item->editable()->nameChanged.connect([] {});
        }
        EXPECT_TRUE(RunUntil([&] {
            return Generation() > generation && (!item->isEditableLoaded() || !saving.connected());
        })) << "no save";
        saving.disconnect();
        return DiffRux(before, Rux());
    }
    // Saves the configuration once unchanged, so the ".rux" holds every key the editable
    // writes and a later diff shows only what a change wrote.
    void Normalise()
    {
        cui::VMEditable *editable = vm->createEditable();
        ASSERT_NE(nullptr, editable);
        editable->Load();
        bool ended = false;
        editable->SaveAndDelete(
            [&](bool, const cui::Error &error) {
                ADD_FAILURE() << error.what();
                ended = true;
            },
            [&] { ended = true; });
        ASSERT_TRUE(RunUntil([&] { return ended; }));
    }
    // A host drive as the host services list one.
    void AddHostDrive(const std::string &cls, const std::string &subclass, const std::string &name,
                      const std::string &path)
    {
        std::string dev = NewElement(hostRoot, "dev/#");
        ASSERT_EQ(DUDO_S_OK, Dudo_BeginTransaction(ctx));
        Dudo_Set(ctx, (dev + "class").c_str(), cls.c_str());
        if (!subclass.empty()) {
            Dudo_Set(ctx, (dev + "class/" + cls + "/subclass").c_str(), subclass.c_str());
        }
        Dudo_Set(ctx, (dev + "name").c_str(), name.c_str());
        Dudo_Set(ctx, (dev + "path").c_str(), path.c_str());
        ASSERT_EQ(DUDO_S_OK, Dudo_EndTransaction(ctx, TRUE));
    }
    // Drops the devices the host services found, so a case sees only its own.
    void ClearHostDevices() { Dudo_Unset(ctx, (hostRoot + "dev").c_str()); }
    // A device item as the device list makes one.
    template <typename T>
    static T *Make(DUIVM *factory, const std::string &key, const std::string &name, int type,
                   bool connected)
    {
        auto *item = new T;
        item->initWithEditableFactory(factory, String(key), String(name), type, connected);
        return item;
    }

    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIHostMgr *duiHosts = nullptr;
};

}  // namespace ombrix::test
