// A VM of the private home opened into a document, as the VM manager's completion opens it,
// with the Poll loop turned from the run loop so the face hears its VM while a test waits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "cuiGlobal.h"
#include "duiDocument.h"
#include "duiVMMgr.h"
#include "pollRegistry.h"
#include "vmHome.h"

class VMDocumentTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        pump = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0.002, 0, 0, TurnPoll,
                                    nullptr);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), pump, kCFRunLoopCommonModes);
    }
    void TearDown() override
    {
        if (document != nullptr) {
            document->setVm(nullptr);
            document->actualClose();
        }
        // What the test's documents started (a window's view mode saved, say) ends while the
        // host services still answer: a command pending when they stop never reports, and
        // what waits for it stays.
        dudoLayout::rpc::Mgr *commands = cui::GetRpcMgr();
        Wait([commands] { return commands == nullptr || commands->GetPendingCmdCount() == 0; }, 10);
        CFRunLoopTimerInvalidate(pump);
        CFRelease(pump);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        vm = nullptr;
        BeforeHomeTearDown();
        VMHomeTest::TearDown();
    }
    // What a fixture set up beside the document, undone once the document and face are gone.
    virtual void BeforeHomeTearDown() {}

    // Turns the run loop (and with it the Poll loop) until done holds, for at most seconds.
    bool Wait(const std::function<bool()> &done, int seconds = 90)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            NSAutoreleasePool pass;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
        return done();
    }
    // Passes of the run loop in which nothing more should happen.
    void Passes(int n)
    {
        for (int i = 0; i < n; i++) {
            NSAutoreleasePool pass;
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, true);
        }
    }
    bool Reaches(int state)
    {
        return Wait([&] { return vm->powerState() == state && !vm->isPowerStateTransitioning(); });
    }
    // A VM process left running would outlive the test (or the child) that started it.
    void LeaveNothingRunning()
    {
        if (vm->powerState() == 1) {
            vm->setPowerState(2, false);
            Reaches(2);
        }
        Wait([&] { return ProcessGone(bundle); });
    }

    // A new bundle's VM managed with the switches, its face, and a document on the bundle not
    // yet told of the VM (CompleteOpen does that).
    void StartDocument(const std::string &name, const std::vector<std::string> &switches,
                       const std::string &cfgLines)
    {
        bundle = MakeBundle(name, cfgLines);
        Manage(bundle, switches);
        vm = Face(bundle);
        document = new DUIDocument;
        std::string folder = bundle.cfgPath.substr(0, bundle.cfgPath.rfind('/'));
        document->setFileURL(NSString::stringWithUTF8String(folder.c_str()));
    }
    void CompleteOpen(DUIDocument *d)
    {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setAnyObject(vm, DUIVMMgrCBInfoOpenDoneVM);
        d->onOpenVMDoneWithInfoDictionary(info);
    }

    CFRunLoopTimerRef pump = nullptr;
    Bundle bundle;
    DUIVM *vm = nullptr;
    DUIDocument *document = nullptr;

private:
    static void TurnPoll(CFRunLoopTimerRef, void *)
    {
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, 0);
    }
};
