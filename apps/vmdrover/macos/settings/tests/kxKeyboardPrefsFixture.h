// The keyboard-and-mouse preferences of a private home for the pane's and the profile
// manager's tests: the host services with a VM bundle home, the user's preferences, a library
// folder of layout mapping files, and a preferences object whose first start made the Mac
// profile and one PC profile ("Profile", the default).
#pragma once

#include <memory>
#include <string>

#include "appKitWindow.h"
#include "cuiGlobal.h"
#include "cuiPrefs.h"
#include "duiHostMgr.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "keyboardLayouts.h"
#include "preference.h"
#include "scriptedUser.h"
#include "testSupport.h"
#include "vmHome.h"

// SetUp builds the layers from the bottom up, and TearDown takes them down in reverse, since the
// later objects rely on the global preferences and host manager set before them. A derived test
// can override InitialPreferences to start from other settings.
class KXKeyboardPrefsTest : public VMHomeTest {
protected:
    // The user's preferences file the host services start with.
    virtual std::string InitialPreferences() { return ""; }
    void SetUp() override
    {
        CarbonKeyboardLayout_Select(kCarbonUSLayoutID);
        // The file has to exist before the base SetUp, which starts the host services that read
        // it.
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", InitialPreferences());
        VMHomeTest::SetUp();
        const std::string shipped =
            DUI_RESOURCE_DIR "/languageSpecificMacToWinKeymap/com.apple.keylayout.German.csv";
        libDir.write("languageSpecificMacToWinKeymap/com.apple.keylayout.German.csv",
                     ombrix::test::ReadFile(shipped));
        Preference_IDontWantPoll();
        Preference_Init();
        // Points libdir at the private folder, which holds just the one German layout file, before
        // the preferences object below is created.
        Preference_SetFromString(("libdir=" + libDir.path()).c_str(), TRUE);
        prefs = std::make_unique<cui::Prefs>();
        cui::SetPrefs(prefs.get());
        hostMgr = (new DUIHostMgr)->init();
        cui::SetHostMgr(hostMgr->adaptedHostMgr());
        preferences = (new DUIKeyboardAndMousePreferences)->init();
        // The first start creates profiles through the run loop, so tests begin only once those
        // changes have gone through.
        ASSERT_TRUE(Settled());
        window = (new NSWindow)
                     ->initWithContentRect(NSMakeRect(0, 0, 700, 600), NSWindowStyleMaskTitled,
                                           NSBackingStoreBuffered, false);
        window->makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        // Ending one sheet may leave another attached, so this repeats until the window has none
        // and can be closed.
        while (window->attachedSheet() != nullptr) {
            NSApp->endSheet(window->attachedSheet(), 0);
        }
        window->close();
        window->release();
        NSRelease(preferences);
        cui::SetHostMgr(nullptr);
        NSRelease(hostMgr);
        // Draining the pool here frees autoreleased objects while the preferences they may use
        // still exist.
        pool.reset();
        cui::SetPrefs(nullptr);
        prefs.reset();
        Preference_Exit();
        VMHomeTest::TearDown();
    }
    bool Settled()
    {
        // Loop passes run before each check, so work already queued gets a chance to start; an
        // empty new state then means no change is waiting.
        return RunUntil([&] {
            AwaitLoopPasses(2);
            return Get("/user/prefState/new").empty();
        });
    }
    // Returns the first profile with this name, or null; profiles without a name are skipped. The
    // list keeps ownership.
    DUIKeyboardAndMouseProfile *Profile(const std::string &name)
    {
        NSArray *list = preferences->profiles();
        for (CFIndex i = 0; i < list->count(); i++) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(list->objectAtIndex(i));
            if (p->profileName() != nullptr && p->profileName()->UTF8String() == name) {
                return p;
            }
        }
        return nullptr;
    }
    // Joins the names in list order, as in "A, B", so one comparison checks both membership and
    // order.
    std::string Names()
    {
        std::string names;
        NSArray *list = preferences->profiles();
        for (CFIndex i = 0; i < list->count(); i++) {
            auto *p = static_cast<DUIKeyboardAndMouseProfile *>(list->objectAtIndex(i));
            names += std::string(names.empty() ? "" : ", ") +
                     (p->profileName() != nullptr ? p->profileName()->UTF8String() : "(nil)");
        }
        return names;
    }

    ombrix::test::TempDir libDir;
    std::unique_ptr<cui::Prefs> prefs;
    DUIHostMgr *hostMgr = nullptr;
    DUIKeyboardAndMousePreferences *preferences = nullptr;
    NSWindow *window = nullptr;
    ScriptedUser user;
};
