// The profile manager in the application: its VM table lists the VMs of the library's open
// documents (the library opens them in the background), and a profile chosen for one is
// written to that VM's ".rux".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tests/kxLibraryAppFixture.h"
#include "appKitTableView.h"
#include "duiKeyboardAndMouseProfiles.h"
#include "kxKeyboardProfilesWindowController.h"
#include "testSupport.h"

namespace {

using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;

class KXKeyboardProfilesLibraryTest : public kxLibraryTest::KXLibraryAppTest {};

bool HasLine(const std::string &path, const std::string &line)
{
    return ("\n" + ombrix::test::ReadFile(path)).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(KXKeyboardProfilesLibraryTest, TheProfileManagerListsTheLibrarysOpenVMs)
{
    const std::string a = MakeVM("alpha");
    const std::string b = MakeVM("beta");
    AppRun run = app.run([a, b](ombrix::test::ScriptedAppDelegate *) {
        LaunchWithLibrary({a, b});
        VMLibraryEntry *beta = Entry(b);
        if (beta == nullptr) {
            AppReport("no beta");
            return;
        }
        // The library opens both in the background.
        VMLibraryEntry *alpha = Entry(a);
        RunLoopUntil(
            [&] {
                return kxLibraryTest::PowerState(beta) == kxLibraryTest::kOff &&
                       kxLibraryTest::PowerState(alpha) == kxLibraryTest::kOff;
            },
            1200);
        DUIKeyboardAndMousePreferences *prefs =
            DUIKeyboardAndMousePreferences::sharedKeyboardAndMousePreferences();
        NSWindow *library = NSApp->keyWindow();
        auto *sheet = KXKeyboardProfilesWindowController::beginSheetModalForWindow(library, nullptr,
                                                                                   nullptr, prefs);
        // Kept for the checks however the sheet is answered.
        sheet->retain();
        AppReport(
            std::string("sheet ") +
            (library != nullptr && library->attachedSheet() == sheet->window() ? "up" : "down"));
        NSTableView *vms = sheet->vmTableView();
        std::string names;
        long betaRow = -1;
        for (long row = 0; row < vms->numberOfRows(); row++) {
            const std::string name = ns::Text(static_cast<NSString *>(
                sheet->objectValue(vms, vms->tableColumnWithIdentifier("vm"), row)));
            names += " " + name;
            betaRow = name == "beta" ? row : betaRow;
        }
        AppReport("vms" + names);
        long mac = -1;
        for (CFIndex i = 0; i < prefs->profiles()->count(); i++) {
            auto *p =
                static_cast<DUIKeyboardAndMouseProfile *>(prefs->profiles()->objectAtIndex(i));
            mac = p->isMacProfile() ? i : mac;
        }
        if (betaRow >= 0) {
            sheet->setObjectValue(NSNumber::numberWithInt((int)mac + 2), vms,
                                  vms->tableColumnWithIdentifier("vm-selected-profile"), betaRow);
            DUIVM *vm = sheet->vmList()[betaRow];
            RunLoopUntil(
                [&] { return ns::Text(vm->keyboardAndMouseProfile()) == DUIMacProfileKey; }, 1200);
            AppReport("beta " + ns::Text(vm->keyboardAndMouseProfile()));
        }
        sheet->onDone(nullptr);
        sheet->release();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"sheet up", "vms alpha beta", "beta macProfile"}),
              Reported(run));
    EXPECT_TRUE(HasLine(b + "/beta.rux", "keyboardAndMouseProfile = \"macProfile\""))
        << ombrix::test::ReadFile(b + "/beta.rux");
    EXPECT_FALSE(HasLine(a + "/alpha.rux", "keyboardAndMouseProfile = \"macProfile\""));
}

}  // namespace
