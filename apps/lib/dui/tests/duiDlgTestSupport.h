// A document window with its dialog manager and a scripted user, and a recorder of the
// manager's notifications, its "hasDialog" changes and client did-end calls.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "duiDlgHelper.h"
#include "duiDlgMgr.h"
#include "foundationNotificationCenter.h"
#include "scriptedUser.h"

namespace dui_test {

inline SEL Sel(const char *name)
{
    return sel_registerName(name);
}

// Three channels lead into one object: notifications arrive at note:, client did-end calls at the
// second selector and changes of hasDialog through key-value observing. Each appends to its own
// vectors, so a test can read back the order of events.
class DlgRecorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDlgTestRecorder", &NSObject::Class(),
            {{"note:", "v@:@",
              [](id self, NSInvocation &inv) {
                  auto *note = static_cast<NSNotification *>(inv.arguments()[0].object);
                  auto *r = static_cast<DlgRecorder *>(self);
                  r->notes.push_back(note->name());
                  // Null stands for no document, so that documents keeps one entry per note and
                  // the two vectors can be compared index by index.
                  r->documents.push_back(note->userInfo() != nullptr
                                             ? note->userInfo()->objectForKey("document")
                                             : nullptr);
                  return NSArgument();
              }},
             {"sheetDidEnd:returnCode:contextInfo:", "v@:@i@", [](id self, NSInvocation &inv) {
                  auto *r = static_cast<DlgRecorder *>(self);
                  // The context travels as an integer argument and is cast back, so a test can
                  // compare it with the address it passed in.
                  r->ended.push_back({inv.arguments()[0].object, (int)inv.arguments()[1].integer,
                                      (void *)(intptr_t)inv.arguments()[2].integer});
                  // After the push, so a callback already sees its own end in the list.
                  if (r->onEnded) {
                      r->onEnded();
                  }
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void observeValueForKeyPath(const std::string &keyPath, id object) override
    {
        if (keyPath == "hasDialog") {
            // Asks the manager at the moment of the change instead of taking a value from the
            // notification.
            hasDialogSeen.push_back(static_cast<DUIDlgMgr *>(object)->hasDialog());
        }
    }
    struct Ended {
        id sheet;
        int code;
        void *context;
    };
    std::vector<std::string> notes;
    std::vector<id> documents;  // of each notification's user info
    std::vector<Ended> ended;
    std::function<void()> onEnded;  // run after each end is recorded
    std::vector<bool> hasDialogSeen;
};

class DlgMgrTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 800, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->setTitle("Guest");
        mgr = DUIDlgMgrForWindow(window);
        NSNotificationCenter::defaultCenter()->addObserver(&recorder, Sel("note:"), nullptr, mgr);
        mgr->addObserver(&recorder, "hasDialog");
    }
    void TearDown() override
    {
        // Null when a test has released the manager itself.
        if (mgr != nullptr) {
            mgr->removeObserver(&recorder, "hasDialog");
            mgr->release();
        }
        NSNotificationCenter::defaultCenter()->removeObserver(&recorder);
        window->release();
        // One pass without waiting, so work still queued on the loop runs now and not in the next
        // test.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, true);
    }
    dui::DlgMgr *cuiMgr() { return mgr->adaptedDlgMgr(); }
    // Runs the loop until the dialog is gone; false when it stays.
    bool runUntilGone(cui::Dlg *dlg)
    {
        bool gone = false;
        sigc::connection c = dlg->destroyed.connect([&gone] { gone = true; });
        bool ok = user.runUntil([&gone] { return gone; });
        if (!ok) {
            // The slot refers to the local gone, which ends with this function; a dialog that
            // stays would call it later.
            c.disconnect();
        }
        return ok;
    }
    size_t count(const char *name) const
    {
        return (size_t)std::count(recorder.notes.begin(), recorder.notes.end(), name);
    }

    NSAutoreleasePool pool;
    ScriptedUser user;
    DlgRecorder recorder;
    NSWindow *window = nullptr;
    DUIDlgMgr *mgr = nullptr;
};

// Dialog must be the class the manager made for the call, such as DlgInfo for NewInfo; the cast
// needs that match to find the helper.
template <typename Dialog>
dui::DlgHelper &HelperOf(cui::Dlg *dlg)
{
    return dynamic_cast<Dialog *>(dlg)->GetHelper();
}

}  // namespace dui_test
