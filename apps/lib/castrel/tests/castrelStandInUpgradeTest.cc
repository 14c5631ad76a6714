// The virtual-hardware upgrade of a powered-off VM run by the host services' job: the engine's
// host services launch the VM process stand-in, which runs the job and posts the VM's upgrade
// messages before or after the job's end.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "castrelTestEngine.h"
#include "castrelVMUpgrade.h"
#include "vmhs.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

struct UpgradeCase {
    const char *name;
    const char *messages;  // posted by the stand-in during the job, each with default choice 1
    bool late;             // after the job's end instead of at its start
    bool fail;             // the job ends with an error
};

// A powered-off hosted VM with a network card, opened with the auto-answer option; its stand-in
// told what the job does.
struct OffHostedVM : HostedVM {
    explicit OffHostedVM(const UpgradeCase &c) : HostedVM("ethernet0.present = \"TRUE\"\n")
    {
        std::string messages = std::string("ombrix.test.upgradeMessages=") + c.messages;
        std::string late = std::string("ombrix.test.upgradeMessagesLate=") + (c.late ? "1" : "0");
        std::string fail = std::string("ombrix.test.upgradeFail=") + (c.fail ? "1" : "0");
        const char *switches[] = {"-s", messages.c_str(), "-s", late.c_str(),
                                  "-s", fail.c_str(),     NULL};
        CHILD_CHECK(VMHS_SetVMArgs(Quib_GetGlobalHostServices(), cfg.c_str(), NULL, switches) >= 0);
        vm = CastrelVMOfHandle(handle, NULL);
        CHILD_CHECK(vm != NULL);
        vm->openOptions |= QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER;
    }
    std::vector<QuibHandle> Devices() const
    {
        return std::vector<QuibHandle>(vm->devices, vm->devices + vm->numDevices);
    }
    // The stand-in's log lines holding text.
    size_t Count(const std::string &text) const
    {
        size_t n = 0;
        for (const std::string &line : ProcessLog()) {
            n += line.find(text) != std::string::npos;
        }
        return n;
    }
    // Turns the loop until the stand-in has logged count answers, a minute at most: an answer
    // may reach it after the upgrade has ended.
    void WaitForAnswers(size_t count) const
    {
        for (int turn = 0; turn < 600 && Count("input/choice/: ") < count; turn++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 100000);
        }
    }
    // Device rebuilds other than the ones the VM's device tree set off.
    static size_t OtherDeviceRebuilds()
    {
        return LogLineCapture::Count("QuibVM_UpdateDevices. vmHandle") -
               LogLineCapture::Count("CastrelVMCfgStateDeviceChangeCallback. updating devices");
    }
    CastrelVM *vm = NULL;
};

QuibError Upgrade(OffHostedVM &t)
{
    QuibHandle job = QuibVM_UpgradeVirtualHardware(t.handle, 0, NULL, NULL);
    CHILD_CHECK(job != 0);
    PumpUntilDone(job);
    QuibError err = QuibJob_GetError(job);
    Quib_ReleaseHandle(job);
    return err;
}

// Success or nagTools finishes the upgrade whichever of it and the job's end comes first; the
// confirmation alone is answered 0, the other messages with their default. The option comes
// back and the device handles are rebuilt once more than the device tree asked for.
TEST(CastrelStandInUpgradeTest, HostJobAndMessagesFinishTheUpgrade)
{
    const UpgradeCase cases[] = {
        {"confirmation and success first", "msg.upgrade.okToUpgrade,msg.upgrade.success", false,
         false},
        {"job first, then confirmation and nagTools",
         "msg.upgrade.okToUpgrade,msg.upgrade.nagTools", true, false},
        {"nagTools first", "msg.upgrade.nagTools", false, false},
        {"job first, then success", "msg.upgrade.success", true, false},
    };
    for (const UpgradeCase &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            OffHostedVM t(c);
            CHILD_CHECK(!t.Devices().empty());
            size_t rebuilds = OffHostedVM::OtherDeviceRebuilds();
            CHILD_CHECK(Upgrade(t) == QUIB_OK);
            CHILD_CHECK(OffHostedVM::OtherDeviceRebuilds() == rebuilds + 1);
            CHILD_CHECK(t.Count("upgrade job done") == 1);
            bool confirmation = std::string(c.messages).find("okToUpgrade") != std::string::npos;
            t.WaitForAnswers(confirmation ? 2 : 1);
            CHILD_CHECK(t.Count("input/choice/: 0") == (confirmation ? 1u : 0u));
            CHILD_CHECK(t.Count("input/choice/: 1") == 1);
            CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
            CHILD_CHECK(
                CastrelCountEventSubscribers(t.vm->vmHandleState, QUIB_EVENTTYPE_VM_QUESTION) == 0);
            CHILD_CHECK(!t.Devices().empty());
        });
    }
}

// A job that ends with an error fails the upgrade with 1 even after the success message; the
// option comes back and the device handles are not rebuilt for it.
TEST(CastrelStandInUpgradeTest, FailedHostJobRebuildsNoDevices)
{
    InChild([] {
        OffHostedVM t({"failed", "msg.upgrade.okToUpgrade,msg.upgrade.success", false, true});
        size_t rebuilds = OffHostedVM::OtherDeviceRebuilds();
        CHILD_CHECK(Upgrade(t) == QUIB_E_FAIL);
        CHILD_CHECK(OffHostedVM::OtherDeviceRebuilds() == rebuilds);
        CHILD_CHECK(t.Count("upgrade job failed") == 1);
        CHILD_CHECK(t.vm->openOptions & QUIB_VMOPEN_ENABLE_MSG_AUTOANSWER);
    });
}

}  // namespace
