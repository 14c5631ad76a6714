// The screenshots of an entry's views: the info view's large screenshot fitted between the
// pane's top and its detail fields, the small screenshot's badge and both kept blank while the
// entry has an error, and Show in Finder asking the session's file manager for the bundle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitImage.h"
#include "appKitMenu.h"
#include "fileManagerPeer.h"
#include "kxLibraryAppFixture.h"
#include "library/kxLibraryEntryViewController.h"
#include "library/kxLibraryScreenshotView.h"
#include "privateBus.h"
#include "scriptedUser.h"
#include "testSupport.h"

namespace {

using namespace kxLibraryTest;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::FileManagerPeer;
using ombrix::test::PrivateBus;
using ombrix::test::Reported;
using ombrix::test::ScriptedAppDelegate;

std::string Frame(NSView *view)
{
    const NSRect f = view->frame();
    char text[80];
    snprintf(text, sizeof text, "%g,%g %gx%g", f.origin.x, f.origin.y, f.size.width, f.size.height);
    return text;
}

// A pane of height H with the screenshot and the field box as laid out before; the layout
// keeps the space above the screenshot's old top (M) out of the room it may take, and puts
// its top 26 points under the pane's.
TEST(KXLibraryInfoViewLayoutTest, TheScreenshotFitsBetweenTheTopAndTheFieldBox)
{
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    const struct {
        const char *name;
        CGFloat H;
        NSRect shot;
        bool sizable;  // height follows the width (320 / 1.6 = 200), else its own height
        NSRect box;
        const char *shotAfter, *boxAfter;
    } cases[] = {
        {"room for the preferred height",
         400,
         {20, 200, 320, 174},
         true,
         {20, 120, 320, 64},
         "20,174 320x200",
         "20,94 320x64"},
        {"less room than preferred",
         250,
         {20, 100, 320, 124},
         true,
         {20, 30, 320, 64},
         "20,64 320x160",
         "20,-6 320x64"},
        {"a wide gap above counts against the room",
         400,
         {20, 100, 320, 100},
         true,
         {20, 20, 320, 64},
         "20,238 320x136",
         "20,158 320x64"},
        {"fixed height",
         400,
         {20, 200, 320, 100},
         false,
         {20, 120, 320, 64},
         "20,274 320x100",
         "20,194 320x64"},
        {"no room: 10 points",
         80,
         {20, 30, 320, 24},
         true,
         {20, 0, 320, 64},
         "20,44 320x10",
         "20,14 320x64"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto *controller = new KXLibraryEntryBaseViewController;
        NSView *pane = (new NSView)->initWithFrame(NSMakeRect(0, 0, 360, c.H));
        auto *shot = new KXLibraryScreenshotView;
        shot->setAutoresizingMask(c.sizable ? NSViewWidthSizable | NSViewHeightSizable : 0);
        shot->initWithFrame(c.shot);
        NSView *box = (new NSView)->initWithFrame(c.box);
        pane->addSubview(shot);
        pane->addSubview(box);
        controller->setOutlet("view", pane);
        controller->setOutlet("infoViewScreenshotView", shot);
        controller->setOutlet("infoViewFieldBox", box);
        EXPECT_EQ(shot, controller->infoViewScreenshotView());
        controller->updateInfoViewLayout();
        EXPECT_EQ(c.shotAfter, Frame(shot));
        EXPECT_EQ(c.boxAfter, Frame(box));
        shot->release();
        box->release();
        pane->release();
        controller->release();
    }
}

TEST(KXLibraryInfoViewLayoutTest, AScreenshotOutsideAPaneIsLeftAlone)
{
    ombrix::test::SandboxHome home;
    NSAutoreleasePool pool;
    auto *controller = new KXLibraryEntryBaseViewController;
    auto *shot = new KXLibraryScreenshotView;
    shot->initWithFrame(NSMakeRect(20, 100, 320, 124));
    controller->setOutlet("infoViewScreenshotView", shot);
    controller->updateInfoViewLayout();
    EXPECT_EQ("20,100 320x124", Frame(shot));
    shot->release();
    controller->release();
}

class KXLibraryEntryScreenshotTest : public KXLibraryAppTest {};

// The badge's name and whether each screenshot is blank, for the list row (small) and the
// info view (large).
std::string Screenshots(KXLibraryEntryViewController *row, KXLibraryEntryViewController *info)
{
    KXLibraryScreenshotView *small = row->thumbnailScreenshotView();
    auto *large = dynamic_cast<KXLibraryScreenshotView *>(info->infoViewScreenshotView());
    if (small == nullptr || large == nullptr) {
        return "screenshot missing";
    }
    NSImage *badge = small->badge();
    return std::string("badge ") + (badge != nullptr ? badge->name() : "none") + ", small " +
           (small->forceBlankScreenshot() ? "blank" : "shown") + ", large " +
           (large->forceBlankScreenshot() ? "blank" : "shown") + ", entries " +
           (small->libraryEntry() == row->libraryEntry() &&
                    large->libraryEntry() == info->libraryEntry()
                ? "given"
                : "not given");
}

TEST_F(KXLibraryEntryScreenshotTest, TheBadgeAndBlankScreenshotsFollowTheEntrysError)
{
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    const std::string gone = app.home() + "/Virtual Machines/gone.ombrixvm";
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // The images the badges are named by.
        std::vector<NSHolder<NSImage>> images;
        for (const char *name :
             {"library-badge-not-found", "library-badge-error", "library-badge-loading"}) {
            images.emplace_back((new NSImage)->initWithSize(NSMakeSize(16, 16)));
            images.back().get()->release();
            images.back()->setName(name);
        }
        if (LaunchWithLibrary({vm1, vm2, gone}) == nullptr) {
            return;
        }
        for (const std::string &path : {gone, vm1}) {
            VMLibraryEntry *entry = Entry(path);
            NSHolder<KXLibraryEntryViewController> row(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, 1));
            NSHolder<KXLibraryEntryViewController> info(
                KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
            entry->openDocument();
            RunLoopUntil(
                [entry] {
                    return entry->error() != nullptr ||
                           (entry->document() != nullptr && entry->document()->vm() != nullptr);
                },
                1200);
            AppReport(path.substr(path.rfind('/') + 1) + ": " + Screenshots(row.get(), info.get()) +
                      ", large at " + Frame(info->infoViewScreenshotView()));
            row->closeViewController();
            info->closeViewController();
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "gone.ombrixvm: badge library-badge-not-found, small blank, large blank, "
                  "entries given, large at 100,149 200x125",
                  "vm1.ombrixvm: badge none, small shown, large shown, entries given, large at "
                  "100,149 200x125"}),
              Reported(run));
}

// The bundle is asked for by its file URI, with its blank escaped; the menu item is offered
// only while the bundle exists. The file manager answers on the application's side of the
// fork: a bus connection made before it would leave the child without GDBus's worker.
TEST_F(KXLibraryEntryScreenshotTest, ShowInFinderAsksTheFileManagerForTheBundle)
{
    PrivateBus bus;
    const std::string vm1 = MakeVM("vm1"), vm2 = MakeVM("vm2");
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        FileManagerPeer peer(bus.address());
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        VMLibraryEntry *entry = LaunchWithLibrary({vm1, vm2});
        if (entry == nullptr) {
            return;
        }
        NSHolder<KXLibraryEntryViewController> info(
            KXLibraryEntryViewController::viewControllerWithEntry(entry, 0));
        auto *item = (new NSMenuItem)->initWithTitle("", sel_registerName("onShowInFinder:"), "");
        AppReport(std::string("item ") + (info->validateMenuItem(item) ? "enabled" : "disabled"));
        NSApp->sendAction(sel_registerName("onShowInFinder:"), info.get(), nullptr);
        for (const std::string &call : peer.waitForCalls(1)) {
            AppReport(call);
        }
        rename(vm1.c_str(), (vm1 + ".moved").c_str());
        AppReport(std::string("moved: item ") +
                  (info->validateMenuItem(item) ? "enabled" : "disabled"));
        item->release();
        info->closeViewController();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::string uri = "file://" + app.home() + "/Virtual%20Machines/vm1.ombrixvm";
    EXPECT_EQ((std::vector<std::string>{"item enabled",
                                        "org.freedesktop.FileManager1.ShowItems "
                                        "/org/freedesktop/FileManager1 (['" +
                                            uri + "'], '') no-reply",
                                        "moved: item disabled"}),
              Reported(run));
}

}  // namespace
