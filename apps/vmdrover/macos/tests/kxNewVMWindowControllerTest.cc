// The new-VM assistant in an application process of its own, its VMs run by the VM process
// stand-in: one controller at a time, a host without drives starting on "install later",
// the memory limit, the pages and the table of contents, the summary rows, the guest-OS
// pop-ups, the save sheet's proposed names and its refusal of an existing bundle, creating
// with and without power-on, and the default folder removed again when left empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appHarness.h"
#include "appKitBackend.h"
#include "appKitControls.h"
#include "appKitMatrix.h"
#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"
#include "appKitTabView.h"
#include "appKitTextServer.h"
#include "appKitTextView.h"
#include "appKitWindow.h"
#include "cfLocale.h"
#include "daFixture.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiHost.h"
#include "duiUpdateController.h"
#include "../../../lib/dui/tests/duiUpdateTestSupport.h"
#include "cuiComponentMgrCDS.h"
#include "systemConfiguration.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxController.h"
#include "kxNewVMWindowController.h"
#include "duiGlue.h"
#include "model/duiVMCreatorData.h"
#include "vmSerialFormatter.h"
#include "scriptedUser.h"
#include "opticalDriveFixture.h"
#include "spotlightQuery.h"
#include "testSupport.h"

using ns::String;

namespace {

using ombrix::test::AppHarness;
using ombrix::test::AppReport;
using ombrix::test::AppRun;
using ombrix::test::Dump;
using ombrix::test::Reported;
using ombrix::test::RunLoopUntil;
using ombrix::test::RunToolLine;
using ombrix::test::ScriptedAppDelegate;

enum { kPoweredOn = 1 };

using ns::Text;

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Launch()
{
    MDQuery_SetSearchRoots({std::string(getenv("HOME")) + "/nothing"});
    static_cast<DUIController *>(NSApp->delegate())->setDelegate(new KXController);
    NSApp->finishLaunching();
}

// The assistant opened as the application's new-VM command opens it.
KXNewVMWindowController *Open()
{
    KXController::sharedController()->showNewVMWizard(nullptr);
    return KXNewVMWindowController::existingController();
}

// The table of contents' rows in use: titles, "*" on the current one.
std::string Contents(KXNewVMWindowController *c)
{
    std::string text;
    for (unsigned row = 0; row < c->maxPageIndex(); row++) {
        text += (text.empty() ? "" : "|") + c->tocMatrix()->cellAtRow((int)row, 0)->title() +
                (row == c->curPageIndex() ? "*" : "");
    }
    return text;
}

// The bullet each row of the table of contents shows as the window is drawn, read from the
// pixels where a row's picture lies: "*" the current page's (blue), "o" another's (grey), "-"
// none (the colours of scripts/draw-images).
std::string Bullets(KXNewVMWindowController *c)
{
    NSWindow *w = c->window();
    const NSSize size = w->contentView()->bounds().size;
    const auto width = uint32(size.width), height = uint32(size.height);
    std::vector<uint32> pixels(size_t(width) * height, 0);
    const AppKitSurface surface{width, height, width, pixels.data()};
    {
        // A window server that draws (no text): the views get a graphics context.
        const ombrix::test::ScopedTextServer server(
            [](cairo_t *, const char *, const AppKitTextRun *, size_t, CGFloat, bool, NSRect, bool,
               bool, int) {});
        AppKit_DrawWindow(w->windowNumber(), NSMakeRect(0, 0, size.width, size.height), &surface);
    }
    // The bullets' edges are smooth: their inner pixels are all but opaque.
    const auto near = [](uint32 pixel, uint32 rgb) {
        for (int shift : {16, 8, 0}) {
            if (std::abs(int(pixel >> shift & 0xff) - int(rgb >> shift & 0xff)) > 8) {
                return false;
            }
        }
        return pixel >> 24 >= 0xf0;
    };
    std::string shown;
    NSMatrix *toc = c->tocMatrix();
    for (int row = 0; row < toc->numberOfRows(); row++) {
        const NSRect cell = toc->convertRectToBase(toc->cellFrameAtRow(row, 0));
        int blue = 0, grey = 0;
        for (int y = int(cell.origin.y); y < int(cell.origin.y + cell.size.height); y++) {
            for (int x = int(cell.origin.x); x < int(cell.origin.x) + 16; x++) {
                const uint32 pixel = pixels[size_t(height - 1 - y) * width + size_t(x)];
                blue += near(pixel, 0x286ec8);
                grey += near(pixel, 0x82868c);
            }
        }
        shown += blue > 10 ? '*' : grey > 4 ? 'o' : '-';
    }
    return shown;
}

// The page shown: the label of the tab view's selected item, whose view lies alone over the
// whole of the tab-less tab view; what is amiss otherwise.
std::string Page(KXNewVMWindowController *c)
{
    NSTabView *tabs = c->settingsTabs();
    NSTabViewItem *item = tabs->selectedTabViewItem();
    if (tabs->tabViewType() != NSNoTabsNoBorder) {
        return "tabs shown";
    }
    if (item == nullptr || tabs->subviews() != std::vector<NSView *>{item->view()} ||
        !(item->view()->frame() == tabs->bounds())) {
        return "not the item's view alone over the tab view";
    }
    return item->label();
}

// The view of the class that the test takes anywhere in the window's views, or nil.
template <class View>
View *FindView(NSView *root, const std::function<bool(View *)> &takes)
{
    if (auto *view = dynamic_cast<View *>(root); view != nullptr && takes(view)) {
        return view;
    }
    for (NSView *sub : root->subviews()) {
        if (View *found = FindView<View>(sub, takes)) {
            return found;
        }
    }
    return nullptr;
}

std::string Summary(KXNewVMWindowController *c)
{
    std::string text;
    for (size_t row = 0; row < c->rowCount(); row++) {
        text += (text.empty() ? "" : "; ") + c->labelForRow(row) + "=" + c->valueForRow(row);
    }
    return text;
}

NSButton *ButtonWithTag(int tag)
{
    auto *button = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 1, 1)));
    button->setTag(tag);
    return static_cast<NSButton *>(button->autorelease());
}

// The save sheet the assistant has open, or nil.
NSSavePanel *SaveSheet(KXNewVMWindowController *c)
{
    return dynamic_cast<NSSavePanel *>(c->window()->attachedSheet());
}

class KXNewVMWindowControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.writeHome("nothing/.keep", "");
        app.writeHome("Documents/.keep", "");
    }
    // The host's default folder for VMs.
    std::string vms() const { return app.home() + "/Documents/Virtual Machines.localized"; }
    AppHarness app;
};

TEST_F(KXNewVMWindowControllerTest, OneControllerAtATimeAndAHostWithoutDrivesStartsOnInstallLater)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        // A second init answers the shared controller with a reference of the caller's own:
        // its release leaves the controller, which only the shared slot holds yet.
        KXNewVMWindowController *shared = KXNewVMWindowController::sharedNewVMWindowController();
        KXNewVMWindowController *again = (new KXNewVMWindowController)->init();
        AppReport(again == shared ? "second init answers it" : "second init made another");
        again->release();
        KXNewVMWindowController *c = Open();
        AppReport(c == shared ? "shared" : "not shared");
        AppReport("type " + std::to_string(c->installMediaType()) + " drive " +
                  (c->hasOpticalDrive() ? "yes" : "no") + " last " +
                  std::to_string(c->lastInstallMediaType()));
        AppReport(std::string("later ") + (c->creatorData()->installLater() ? "yes" : "no"));
        int maxMb = 0;
        DUIGetLocalClientHost()->memoryLimitsMin(nullptr, &maxMb, nullptr, nullptr, nullptr);
        AppReport(c->creatorData()->maxMemMB() == (unsigned)((maxMb - 100) / 4 * 4) &&
                          c->creatorData()->maxMemMB() % 4 == 0
                      ? "memory limit"
                      : "memory " + std::to_string(c->creatorData()->maxMemMB()));
        // No guest chosen yet: no summary.
        AppReport("rows " + std::to_string(c->rowCount()));
        c->close();
        AppReport(KXNewVMWindowController::existingController() == nullptr ? "slot empty"
                                                                           : "slot held");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ(
        (std::vector<std::string>{"second init answers it", "shared", "type 4 drive no last 4",
                                  "later yes", "memory limit", "rows 0", "slot empty"}),
        Reported(run));
    EXPECT_NE(std::string::npos,
              (run.log + run.standardError).find("KXNewVMWindowController: init called twice!"))
        << Dump(run);
}

TEST_F(KXNewVMWindowControllerTest, WithoutADiscThePagesFollowTheGuestAndTheSummaryListsIt)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        AppReport("start " + Contents(c));
        // No disc is offered: going on leaves the offered disc and asks for medium and guest.
        c->validateStepForwardIntroduction(nullptr);
        AppReport("media " + Contents(c));
        // The last used guest is preselected; a default key in capitals still matches.
        NSUserDefaults::standardUserDefaults()->setObject(String("WINXPPRO"),
                                                          KXNewVMDefaultGuestKey);
        c->validateStepForwardInstallMedia(nullptr);
        AppReport("family " + c->familyName() + " version " +
                  c->osVersionButton()->titleOfSelectedItem());
        c->validateStepForwardGuestOS(nullptr);
        AppReport("guest " + Contents(c));
        AppReport("summary " + Summary(c));
        c->validateStepBack(nullptr);
        AppReport("back " + Contents(c));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    ASSERT_EQ(6u, reported.size()) << ::testing::PrintToString(reported) << Dump(run);
    // The offered disc is in use until the introduction is left: no guest page yet.
    EXPECT_EQ("start Introduction*|Installation Media|Finish", reported[0]);
    EXPECT_EQ("media Introduction|Installation Media*|Operating System|Finish", reported[1]);
    EXPECT_EQ("family Microsoft Windows version Windows XP Professional", reported[2])
        << reported[2];
    EXPECT_EQ("guest Introduction|Installation Media|Operating System|Finish*", reported[3]);
    EXPECT_NE(std::string::npos, reported[4].find("Guest Operating System=Windows XP Professional; "
                                                  "Memory="))
        << reported[4];
    EXPECT_NE(std::string::npos,
              reported[4].find("Networking=Shared networking (NAT); CD/DVD=Automatically detected"))
        << reported[4];
    EXPECT_EQ("back Introduction|Installation Media|Operating System*|Finish", reported[5]);
}

// The table of contents shows a bullet beside each page that applies, the current page's
// highlighted, and none on the rows left empty; the highlight follows the steps.
TEST_F(KXNewVMWindowControllerTest, EachPageInTheContentsShowsItsBulletTheCurrentOneHighlighted)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        AppReport(Contents(c) + " " + Bullets(c));
        c->validateStepForwardIntroduction(nullptr);
        AppReport(Contents(c) + " " + Bullets(c));
        c->validateStepBack(nullptr);
        AppReport(Contents(c) + " " + Bullets(c));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    ASSERT_EQ(3u, reported.size()) << ::testing::PrintToString(reported) << Dump(run);
    // As many rows as pages; those of the pages that do not apply stay empty.
    EXPECT_EQ("Introduction*|Installation Media|Finish *oo----", reported[0]);
    EXPECT_EQ("Introduction|Installation Media*|Operating System|Finish o*oo---", reported[1]);
    EXPECT_EQ("Introduction*|Installation Media|Operating System|Finish *ooo---", reported[2]);
}

// The user picks a guest family and then a version from the pop-ups: the family's versions
// fill the version pop-up with its default guest chosen, and the version chosen becomes the
// new VM's guest.
TEST_F(KXNewVMWindowControllerTest, ChoosingAFamilyAndAVersionFromThePopUpsSetsTheGuest)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        c->validateStepForwardIntroduction(nullptr);
        c->validateStepForwardInstallMedia(nullptr);
        auto indexOf = [](NSPopUpButton *button, const std::string &title) {
            for (long i = 0; i < button->numberOfItems(); i++) {
                if (button->itemAtIndex(i)->title() == title) {
                    return i;
                }
            }
            return -1L;
        };
        NSPopUpButton *family = c->osFamilyButton(), *version = c->osVersionButton();
        const long linuxFamily = indexOf(family, "Linux");
        AppReport(std::string("chose Linux ") +
                  (family->chooseItemAtIndex(linuxFamily) ? "yes" : "no"));
        AppReport("family " + c->familyName() + " version " + version->titleOfSelectedItem() +
                  " guest " + Text(c->creatorData()->gosInfo()->name()));
        const long other = indexOf(version, "Other Linux 2.6.x kernel");
        AppReport(std::string("chose version ") +
                  (version->chooseItemAtIndex(other) ? "yes" : "no"));
        AppReport("guest " + Text(c->creatorData()->gosInfo()->name()) + " key " +
                  Text(c->creatorData()->gosInfo()->key()));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "chose Linux yes", "family Linux version Ubuntu guest Ubuntu",
                  "chose version yes", "guest Other Linux 2.6.x kernel key other26xlinux"}),
              Reported(run));
}

// The user walks the pages with their buttons: Continue on each page, Go Back once, a disk
// size typed on the last page, then Customize Settings, which creates the VM without powering
// it on; its disk has the typed size.
TEST_F(KXNewVMWindowControllerTest, ThePagesButtonsWalkTheAssistantAndCreateTheTypedDiskSize)
{
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        NSWindow *w = c->window();
        // A click on the button of the title among the views in the window.
        auto press = [&](const char *title) {
            NSButton *button = FindView<NSButton>(w->contentView(),
                                                  [&](NSButton *b) { return b->title() == title; });
            if (button != nullptr) {
                const NSRect frame = button->convertRectToBase(button->bounds());
                user.click(w, NSMakePoint(frame.origin.x + frame.size.width / 2,
                                          frame.origin.y + frame.size.height / 2));
            }
            AppReport(std::string(button != nullptr ? "" : "no button ") + title + ": " +
                      Contents(c) + " on " + Page(c));
        };
        press("Go Back");  // the first page has none
        press("Continue");
        press("Continue");
        press("Go Back");
        press("Continue");
        NSPopUpButton *family = c->osFamilyButton();
        for (long i = 0; i < family->numberOfItems(); i++) {
            if (family->itemAtIndex(i)->title() == "Other") {
                family->chooseItemAtIndex(i);
            }
        }
        press("Continue");
        NSTextField *size = FindView<NSTextField>(w->contentView(), [](NSTextField *field) {
            return field->isEditable() && field->action() != nullptr;
        });
        if (size == nullptr) {
            AppReport("no disk size field");
            return;
        }
        size->selectText(nullptr);
        size->clearText();
        size->insertText("1");
        size->sendAction();
        std::string disk = Summary(c);
        disk = disk.substr(disk.find("Disk Size"));
        AppReport("summary " + disk.substr(0, disk.find(';')));
        user.answerOpenPanel(vms() + "/Walked.ombrixvm");
        press("Customize Settings");
        RunLoopUntil([&] { return Exists(vms() + "/Walked.ombrixvm/Walked.rux"); }, 4000);
        RunLoopUntil([] { return KXNewVMWindowController::existingController() == nullptr; }, 4000);
        AppReport(KXNewVMWindowController::existingController() == nullptr ? "closed" : "open");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "no button Go Back: Introduction*|Installation Media|Finish on Introduction",
                  "Continue: Introduction|Installation Media*|Operating System|Finish on "
                  "Installation Media",
                  "Continue: Introduction|Installation Media|Operating System*|Finish on "
                  "Operating System",
                  "Go Back: Introduction|Installation Media*|Operating System|Finish on "
                  "Installation Media",
                  "Continue: Introduction|Installation Media|Operating System*|Finish on "
                  "Operating System",
                  "Continue: Introduction|Installation Media|Operating System|Finish* on Finish",
                  "summary Disk Size (maximum)=1 GB",
                  "Customize Settings: Introduction|Installation Media|Operating System|Finish* "
                  "on Finish",
                  "closed"}),
              Reported(run))
        << Dump(run);
    // The disk the ".rux" names has the typed size, as qemu-img reads it.
    const std::string rux = ombrix::test::ReadFile(vms() + "/Walked.ombrixvm/Walked.rux");
    const size_t name = rux.find(".fileName = \"");
    ASSERT_NE(std::string::npos, name) << rux;
    const size_t start = name + 13;
    const std::string file = rux.substr(start, rux.find('"', start) - start);
    EXPECT_EQ("1073741824",
              RunToolLine("qemu-img info --output=json '" + vms() + "/Walked.ombrixvm/" + file +
                          "' | python3 -c 'import json,sys; print(json.load(sys.stdin)"
                          "[\"virtual-size\"])'"))
        << file << "\n"
        << rux;
}

TEST_F(KXNewVMWindowControllerTest, AnOfferedRecognisedDiscSkipsTheMediaAndGuestPages)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        DUIGuessGuestInfo disc;
        disc.osKey = "winxppro";
        c->introPageDevice()->setObject(String("/dev/drive0"), "devicePath");
        c->setIntroPageInfo(&disc);
        c->creatorData()->setOpticalMediaPresent(true);
        c->setUseDefaultInstallMedia(true);
        AppReport("offered " + c->guessedGuestName());
        c->validateStepForwardIntroduction(nullptr);
        AppReport("contents " + Contents(c));
        AppReport("drive " + Text(c->creatorData()->cdromDeviceName()));
        // A secondary disc of a set is never offered.
        DUIGuessGuestInfo second = disc;
        second.isSecondaryDisc = true;
        c->setIntroPageInfo(&second);
        AppReport(std::string("secondary ") +
                  (c->introPageGuessInfo().osKey.has_value() ? "offered" : "not offered"));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"offered Windows XP Professional",
                                        "contents Introduction|Finish*", "drive /dev/drive0",
                                        "secondary not offered"}),
              Reported(run));
}

TEST_F(KXNewVMWindowControllerTest, TheSaveSheetProposesAFreeNameAndRefusesAnExistingBundle)
{
    app.writeHome("Documents/Virtual Machines.localized/Windows XP Professional.ombrixvm/keep", "");
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        c->setInstallMediaType(4);
        c->setGuestOSByKey(String("winxppro"));
        c->creatorData()->setDiskGB(0.01);
        // The existing bundle is chosen first: alerted and refused, the sheet stays.
        user.answerOpenPanel(vms() + "/Windows XP Professional.ombrixvm");
        user.answerAlert(0);
        c->saveAndCreate(ButtonWithTag(0));
        RunLoopUntil([&] { return SaveSheet(c) != nullptr && user.pendingAnswers() == 0; });
        RunLoopUntil([] { return false; }, 10);
        NSSavePanel *panel = SaveSheet(c);
        AppReport("proposed " + (panel != nullptr ? panel->startFile() : "(none)"));
        AppReport(SaveSheet(c) != nullptr ? "sheet stays" : "sheet gone");
        AppReport(c->isCreatingVM() ? "creating" : "not creating");
        AppReport("unanswered " + std::to_string(user.unanswered().size()));
        if (panel == nullptr) {
            return;
        }
        // Another name is taken: the VM is made and opened without power-on.
        (new ombrix::test::AppNotificationReporter)->listen(KXNewVMCreatedNotification);
        AppKit_Answer(panel->windowNumber(), NSOKButton, false, (vms() + "/Mine.ombrixvm").c_str());
        RunLoopUntil([] { return KXNewVMWindowController::existingController() == nullptr; }, 4000);
        RunLoopUntil(
            [] { return !DUIDocumentController::sharedDocumentController()->documents().empty(); });
        AppReport(
            "documents " +
            std::to_string(DUIDocumentController::sharedDocumentController()->documents().size()));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    const std::vector<std::string> reported = Reported(run);
    EXPECT_EQ((std::vector<std::string>{"proposed Windows XP Professional 2.ombrixvm",
                                        "sheet stays", "not creating", "unanswered 0",
                                        "posted KXNewVMCreatedNotification", "documents 1"}),
              reported)
        << Dump(run);
    EXPECT_TRUE(Exists(vms() + "/Mine.ombrixvm/Mine.rux")) << Dump(run);
}

TEST_F(KXNewVMWindowControllerTest, ADefaultFolderMadeAndLeftEmptyIsRemovedAtClose)
{
    // The folder template the application's resources hold.
    app.writeHome("App/Resources/Virtual Machines.localized/.localized/de.strings", "x");
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        CFBundleSetMainBundleResourcesForTesting((app.home() + "/App/Resources").c_str());
        const bool before = Exists(vms());
        KXNewVMWindowController *c = Open();
        AppReport(std::string(before ? "existed" : "missing") + " made " +
                  (c->defaultVMPathNeedsCleanup() ? "yes" : "no") + " now " +
                  (Exists(vms()) ? "there" : "absent"));
        c->close();
        AppReport(Exists(vms()) ? "kept" : "removed");
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"missing made yes now there", "removed"}), Reported(run));
}

// Types the text into the product-key field one character at a time as the formatter lets
// it through; the field's text and the creator data's key state after it.
std::string TypeKey(KXNewVMWindowController *c, const std::string &typed)
{
    std::string text;
    for (char ch : typed) {
        std::string proposed = text + ch;
        VMTextRange selection{(int64)proposed.size(), 0};
        c->productKeyFormatter()->isPartialStringValid(&proposed, &selection, text,
                                                       VMTextRange{(int64)text.size(), 0}, nullptr);
        text = proposed;
    }
    c->productKeyField()->setStringValue(text);
    DUIVMWindowsExpressInstallData *express = c->creatorData()->windowsExpress();
    return text + (express->productKeyIsValid() ? " valid" : " invalid") +
           (express->productKeyIsComplete() ? " complete" : "");
}

TEST_F(KXNewVMWindowControllerTest, GlideStartKeyIntegrationAndToolsPagesKeepTheirRules)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        c->setInstallMediaType(4);
        c->setGuestOSByKey(String("winxppro"));
        // Lower case turns upper, I, O and punctuation never appear, the 25th character
        // completes the key; clearing it is blank: valid, not complete.
        AppReport("typed " + TypeKey(c, "abcd-efgh"));
        AppReport("typed " + TypeKey(c, "bcdefghjkmnpqrstvwxy2346789!"));
        AppReport("typed " + TypeKey(c, "io.,"));
        // The key field's editor is its own and keeps no undo; other fields get the window's.
        NSWindow *w = c->window();
        NSTextView *keyEditor = w->fieldEditor(true, c->productKeyField());
        NSTextView *other = w->fieldEditor(true, c->osFamilyButton());
        AppReport(std::string("editors ") + (keyEditor != other ? "two" : "one") +
                  (keyEditor->allowsUndo() ? " undo" : " no undo") +
                  (other->allowsUndo() ? ", undo" : ", no undo") +
                  (w->fieldEditor(false, nullptr) == other ? ", shared" : ""));
        // Glide Start off: forward steps without checking the half-typed key.
        DUIVMWindowsExpressInstallData *express = c->creatorData()->windowsExpress();
        express->setUseExpressInstall(false);
        TypeKey(c, "abc");
        const unsigned before = c->curPageIndex();
        c->validateStepForwardGlideStart(nullptr);
        AppReport("glide off steps " + std::to_string(c->curPageIndex() - before));
        // Integration level 0: nothing happens.
        express->setIntegrationLevel(0);
        const unsigned atIntegration = c->curPageIndex();
        c->validateStepForwardIntegration(nullptr);
        AppReport("level 0 steps " + std::to_string(c->curPageIndex() - atIntegration));
        express->setIntegrationLevel(1);
        c->validateStepForwardIntegration(nullptr);
        AppReport("level 1 steps " + std::to_string(c->curPageIndex() - atIntegration));
        // Without an update repository nothing needs downloading: forward goes on at once,
        // and a cancelled download shows nothing.
        const unsigned atTools = c->curPageIndex();
        c->validateStepForwardToolsDownload(nullptr);
        AppReport("no download steps " + std::to_string(c->curPageIndex() - atTools));
        NSMutableDictionary *cancelled = NSMutableDictionary::dictionary();
        cancelled->setObject(NSNumber::numberWithBool(true), DUICBInfoAbortCancelled);
        c->downloadToolsAbort(cancelled);
        RunLoopUntil([] { return false; }, 5);
        AppReport("unanswered " + std::to_string(user.unanswered().size()));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "typed ABCDE-FGH invalid", "typed BCDEF-GHJKM-NPQRS-TVWXY-23467 valid complete",
                  "typed  valid", "editors two no undo, undo, shared", "glide off steps 1",
                  "level 0 steps 0", "level 1 steps 1", "no download steps 1", "unanswered 0"}),
              Reported(run))
        << Dump(run);
}

// With the guest's tools not installed, going on asks first ("Go back" stays, "Continue
// without Tools" goes on), and a download from the repository peer that the user lets happen
// goes on once the installer stand-in installed the tools.
TEST_F(KXNewVMWindowControllerTest, MissingToolsAskBeforeGoingOnAndADownloadGoesOnOnceDone)
{
    const std::string root = app.root();
    AppRun run = app.run([&](ScriptedAppDelegate *) {
        // The repository the product is pointed at, with the installer stand-ins in its root.
        duiUpdateTest::ServedRepository repository(root);
        if (!repository.started()) {
            AppReport("no repository");
            return;
        }
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        c->setInstallMediaType(4);
        c->setGuestOSByKey(String("winxppro"));
        const struct {
            int button;
            const char *name;
        } answers[] = {{1, "go back"}, {0, "continue"}};
        for (const auto &answer : answers) {
            const unsigned before = c->curPageIndex();
            user.answerAlert(answer.button);
            c->validateStepForwardToolsDownload(nullptr);
            RunLoopUntil(
                [&] {
                    return user.pendingAnswers() == 0 && c->window()->attachedSheet() == nullptr;
                },
                5);
            AppReport(std::string(answer.name) + " steps " +
                      std::to_string(c->curPageIndex() - before));
        }
        // The download is asked for first: "Download".
        const unsigned before = c->curPageIndex();
        user.answerAlert(0);
        c->downloadTools(nullptr);
        RunLoopUntil([&] { return !c->isDownloadingTools(); });
        AppReport("downloaded steps " + std::to_string(c->curPageIndex() - before));
        // Installed now: going on asks nothing.
        const unsigned installed = c->curPageIndex();
        c->validateStepForwardToolsDownload(nullptr);
        AppReport("installed steps " + std::to_string(c->curPageIndex() - installed));
        AppReport("unanswered " + std::to_string(user.unanswered().size()));
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"go back steps 0", "continue steps 1", "downloaded steps 1",
                                        "installed steps 1", "unanswered 0"}),
              Reported(run))
        << Dump(run);
    EXPECT_EQ("1.2.3.100",
              ombrix::test::ReadFile(root + "/var/db/ombrix-pkgutil/com.ombrix.tools-windows")
                  .substr(0, 9));
}

TEST_F(KXNewVMWindowControllerTest, TheButtonTaggedOneCreatesAndPowersTheVMOn)
{
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        c->setInstallMediaType(4);
        c->setGuestOSByKey(String("winxppro"));
        c->creatorData()->setDiskGB(0.01);
        user.answerOpenPanel(vms() + "/Powered.ombrixvm");
        c->saveAndCreate(ButtonWithTag(1));
        auto poweredOn = [] {
            for (NSDocument *document :
                 DUIDocumentController::sharedDocumentController()->documents()) {
                auto *d = dynamic_cast<DUIDocument *>(document);
                if (d != nullptr && d->vm() != nullptr && d->vm()->powerState() == kPoweredOn) {
                    return d;
                }
            }
            return static_cast<DUIDocument *>(nullptr);
        };
        const bool on = RunLoopUntil([&] { return poweredOn() != nullptr; }, 4000);
        AppReport(on ? "powered on" : "not powered on");
        if (DUIDocument *d = poweredOn()) {
            // Powered off again (the guest's shut-down confirmed), so no VM process stays.
            user.answerAlert(0);
            DUIActionMake(sel_registerName("vmPowerOff:"), nullptr, 0)->performOnTarget(d);
            RunLoopUntil([d] { return d->vm() == nullptr || d->vm()->powerState() != kPoweredOn; });
        }
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"powered on"}), Reported(run)) << Dump(run);
    EXPECT_TRUE(Exists(vms() + "/Powered.ombrixvm/Powered.rux"));
}

TEST_F(KXNewVMWindowControllerTest, ADiskOfAnotherHardwareVersionAsksAndConvertConverts)
{
    // A disk made by the disk tool carries an older hardware version than the host's.
    RunToolLine("mkdir -p '" + app.home() + "/disks' && cd '" + app.home() +
                "/disks' && for d in keep cancel convert; do qemu-img create -q -f vmdk $d.vmdk "
                "64M; done; echo");
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        ScriptedUser user;
        KXNewVMWindowController *c = Open();
        // Answers: Don't Convert, Cancel, Convert.
        const struct {
            const char *disk;
            int button;
        } cases[] = {{"keep", 0}, {"cancel", 1}, {"convert", 2}};
        for (const auto &entry : cases) {
            const std::string path = app.home() + "/disks/" + entry.disk + ".vmdk";
            user.answerAlert(entry.button);
            c->selectVirtualDiskAtPath(String(path));
            const bool asked = RunLoopUntil([&] { return user.pendingAnswers() == 0; });
            RunLoopUntil([&] { return c->canStepForward(); }, 4000);
            AppReport(std::string(entry.disk) + (asked ? " asked" : " not asked") + " type " +
                      std::to_string(c->installMediaType()) + " disk " +
                      (Text(c->creatorData()->virtualDiskPath()) == path ? "chosen" : "none") +
                      " gb " + std::to_string((int)(c->creatorData()->diskGB() * 1024)) + "MB");
            c->creatorData()->setVirtualDiskPath(nullptr);
        }
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"keep asked type 3 disk chosen gb 64MB",
                                        // back to the choice before: install later
                                        "cancel asked type 4 disk none gb 64MB",
                                        "convert asked type 3 disk chosen gb 64MB"}),
              Reported(run))
        << Dump(run);
    // The converted disk is still a sound disk of the new version; the kept one unchanged.
    EXPECT_EQ("No errors were found on the image.",
              RunToolLine("qemu-img check '" + app.home() + "/disks/convert.vmdk' 2>&1 | head -1"));
    const std::string kept =
        RunToolLine("grep -a 'virtualHWVersion' '" + app.home() + "/disks/keep.vmdk' | head -1");
    const std::string converted =
        RunToolLine("grep -a 'virtualHWVersion' '" + app.home() + "/disks/convert.vmdk' | head -1");
    EXPECT_NE(kept, converted) << kept;
}

TEST_F(KXNewVMWindowControllerTest, GarbageDiskInformationUndoesTheChoiceWithoutACrash)
{
    AppRun run = app.run([](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        NSMutableDictionary *wrongTypes = NSMutableDictionary::dictionary();
        wrongTypes->setObject(String("x"), "hwVersion");
        wrongTypes->setObject(String("many"), "capacityB");
        const struct {
            const char *what;
            id diskInfo;
            id diskName;
        } cases[] = {
            {"no information", nullptr, String("/nowhere.vmdk")},
            {"information of another type", String("garbage"), String("/nowhere.vmdk")},
            {"no disk name", wrongTypes, nullptr},
        };
        for (const auto &entry : cases) {
            NSMutableDictionary *context = NSMutableDictionary::dictionary();
            context->setAnyObject(entry.diskInfo, "diskInfo");
            context->setAnyObject(entry.diskName, "diskName");
            c->getDiskInfoDidEnd(context);
            AppReport(std::string(entry.what) + ": type " + std::to_string(c->installMediaType()) +
                      (c->creatorData()->virtualDiskPath() == nullptr ? " no disk" : " disk") +
                      (c->canStepForward() ? " can go on" : " stuck"));
        }
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{"no information: type 4 no disk can go on",
                                        "information of another type: type 4 no disk can go on",
                                        "no disk name: type 4 no disk can go on"}),
              Reported(run));
}

TEST_F(KXNewVMWindowControllerTest, AChosenImageTheRecogniserKnowsSetsTheGuest)
{
    app.writeHome("tree/.disk/info",
                  "Ubuntu-Server 8.04 \"Hardy Heron\" - Release i386 (20080423)");
    app.writeHome("tree/isolinux/isolinux.cfg", "default linux\n");
    app.writeHome("blank.iso", std::string(64 * 1024, '\0'));
    RunToolLine("xorriso -as mkisofs -quiet -J -R -o '" + app.home() + "/server.iso' '" +
                app.home() + "/tree' 2>/dev/null; echo");
    AppRun run = app.run([this](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        for (const char *image : {"server.iso", "blank.iso"}) {
            c->setGuestOSByKey(nullptr);
            c->selectISOAtPath(String(app.home() + "/" + image));
            AppReport(std::string(image) + ": type " + std::to_string(c->installMediaType()) +
                      " guest " + c->selectedMediaGuestName() + " | " +
                      (c->selectedMediaGuestName().empty()
                           ? c->selectedMediaGuestErrorString()
                           : Summary(c).substr(Summary(c).rfind("; ") + 2)));
        }
        c->close();
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    EXPECT_EQ((std::vector<std::string>{
                  "server.iso: type 2 guest Ubuntu Server 8.04 | CD/DVD (virtual)=server.iso",
                  "blank.iso: type 2 guest  | Setup could not read the installation media."}),
              Reported(run))
        << Dump(run);
}

// The host discs of the two fixture drives ("/dev/disk3", "/dev/disk4"), for the script.
DADiskArbitrationFixture *gDiscs = nullptr;

DADiskArbitrationFixture::Disk Disc(const std::string &name, const std::string &model,
                                    std::optional<int> unit, const std::string &volume)
{
    DADiskArbitrationFixture::Disk disc;
    disc.name = name;
    disc.vendor = "ACME";
    disc.model = model;
    disc.removable = true;
    disc.unit = unit;
    disc.volumePath = volume;
    return disc;
}

// Drive items: title, "*" on the selected one, "+" on one holding a recognised disc.
std::string DriveItems(KXNewVMWindowController *c)
{
    std::string text;
    NSPopUpButton *button = c->opticalMediaButton();
    for (long i = 0; i < button->numberOfItems(); i++) {
        NSMenuItem *item = button->itemAtIndex(i);
        auto *drive = dynamic_cast<NSDictionary *>(item->representedObject());
        text +=
            (text.empty() ? "" : "|") + item->title() +
            (button->selectedItem() == item ? "*" : "") +
            (drive != nullptr && drive->objectForKey("KXDeviceGuessInfoKey") != nullptr ? "+" : "");
    }
    return text;
}

// A secondary disc present at the start is listed but not offered; a recognised installer is
// selected and offered; a second one leaves the offer; discs without their keys and fixed disks
// change nothing; ejecting the offered disc offers the other drive's, going on then skips the
// media and guest pages, and the last ejection ends the offer.
TEST_F(KXNewVMWindowControllerTest, DiscsInsertedAndEjectedWhileOpenMoveTheOffer)
{
    app.writeHome("suse/.S.u.S.E-disk-001.12345", "x");
    app.writeHome("server/.disk/info",
                  "Ubuntu-Server 8.04 \"Hardy Heron\" - Release i386 (20080423)");
    app.writeHome("server/isolinux/isolinux.cfg", "default linux\n");
    app.writeHome("desktop/.disk/info", "Ubuntu 7.04 \"Feisty Fawn\" - Release i386 (20070415)");
    app.writeHome("desktop/isolinux/isolinux.cfg", "default linux\n");
    const std::string home = app.home();
    app.beforeChain = [home] {
        auto *registry = new IORegistryFixture;
        ombrix::test::AddOpticalDrive(*registry, "ACME", "First", false, 0, "disk3");
        ombrix::test::AddOpticalDrive(*registry, "ACME", "Second", false, 0, "disk4");
        gDiscs = new DADiskArbitrationFixture;
        gDiscs->Attach(Disc("disk3", "First", 3, home + "/suse"));
        DADiskArbitrationFixture::Disk fixed = Disc("disk1", "Fixed", 1, home);
        fixed.removable = false;
        gDiscs->Attach(fixed);
    };
    AppRun run = app.run([home](ScriptedAppDelegate *) {
        Launch();
        KXNewVMWindowController *c = Open();
        auto state = [&](const std::string &label) {
            AppReport(label + ": " + DriveItems(c) + " offered '" + c->guessedGuestName() +
                      "' type " + std::to_string(c->installMediaType()) + " present " +
                      (c->creatorData()->opticalMediaPresent() ? "yes" : "no"));
        };
        RunLoopUntil([&] { return DriveItems(c).find("suse") != std::string::npos; }, 100);
        state("secondary");
        gDiscs->Attach(Disc("disk4", "Second", 4, home + "/server"));
        RunLoopUntil([&] { return !c->guessedGuestName().empty(); }, 100);
        state("installer");
        AppReport("drive " + Text(c->creatorData()->cdromDeviceName()) + " at " +
                  Text(c->creatorData()->cdromVolumePath()).substr(home.size()));
        // Descriptions without their keys, and their departures.
        DADiskArbitrationFixture::Disk bare;
        bare.name = "disk5";
        bare.removable = true;
        gDiscs->Attach(bare);
        gDiscs->Attach(Disc("disk6", "", std::nullopt, home + "/server"));
        gDiscs->Detach("disk1");
        gDiscs->Detach("disk3");
        RunLoopUntil([&] { return DriveItems(c).find("suse") == std::string::npos; }, 100);
        state("bare discs and an ejection");
        gDiscs->Attach(Disc("disk3", "First", 3, home + "/desktop"));
        RunLoopUntil([&] { return DriveItems(c).find("desktop+") != std::string::npos; }, 100);
        state("second installer");
        gDiscs->Detach("disk4");
        RunLoopUntil([&] { return c->guessedGuestName().find("7.04") != std::string::npos; }, 100);
        state("offered ejected");
        AppReport("drive " + Text(c->creatorData()->cdromDeviceName()) + " volume " +
                  Text(c->creatorData()->cdromVolumePath()));
        c->validateStepForwardIntroduction(nullptr);
        AppReport("contents " + Contents(c) + " drive " +
                  Text(c->creatorData()->cdromDeviceName()));
        gDiscs->Detach("disk3");
        RunLoopUntil([&] { return c->guessedGuestName().empty(); }, 100);
        state("all ejected");
        c->close();
        AppReport(std::string("session ") + (c->discSessionActive() ? "open" : "closed"));
    });
    ASSERT_EQ(0, run.exitStatus) << Dump(run);
    // The second drive of the host's list is "cdrom0", the first "cdrom1".
    EXPECT_EQ(
        (std::vector<std::string>{
            "secondary: suse*+|ACME Second offered '' type 1 present yes",
            "installer: suse+|server*+ offered 'Ubuntu Server 8.04' type 1 present yes",
            "drive cdrom0 at /server",
            "bare discs and an ejection: ACME First|server*+ offered 'Ubuntu Server 8.04' "
            "type 1 present yes",
            "second installer: desktop+|server*+ offered 'Ubuntu Server 8.04' type 1 "
            "present yes",
            // The creator no longer names the ejected disc of its drive.
            "offered ejected: desktop+|ACME Second* offered 'Ubuntu 7.04' type 1 present yes",
            "drive  volume ", "contents Introduction|Finish* drive cdrom1",
            "all ejected: ACME First|ACME Second* offered '' type 1 present no", "session closed"}),
        Reported(run))
        << Dump(run);
}

}  // namespace
