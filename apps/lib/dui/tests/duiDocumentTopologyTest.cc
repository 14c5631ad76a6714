// The topologies of a document's VM from the host's screens (the recorder's) and the VM's
// stored single-window frame, shared by every document of the VM.
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "appKitScreen.h"
#include "duiDocument.h"
#include "duiDocumentTopology.h"
#include "logCapture.h"
#include "vmHome.h"
#include "vmipcPrefs.h"

namespace {

using Rects = std::vector<NSRect>;

const NSRect kMain = NSMakeRect(0, 0, 1440, 900);
const NSRect kRight = NSMakeRect(1440, 0, 1280, 1024);
const NSRect kAbove = NSMakeRect(0, 900, 1440, 900);
const char kUuid[] = "56 4d 3a 10 22 5e 9c 71-0b 42 aa 03 6c 11 d9 f0";

class DuiDocumentTopologyTest : public VMHomeTest {
protected:
    void SetUp() override
    {
        VMHomeTest::SetUp();
        VMPrefsSetObjectForKey(DUIPrimaryWindowContentFramePref, nullptr);
        auto *menu = (new NSMenu)->initWithTitle("Main");
        NSApp->setMainMenu(menu);
        menu->release();
    }
    void TearDown() override
    {
        for (DUIDocument *d : documents) {
            d->setVm(nullptr);
        }
        NSApp->setMainMenu(nullptr);
        recorder.setScreens({});
        VMPrefsSetObjectForKey(DUIPrimaryWindowContentFramePref, nullptr);
        if (vm != nullptr && vm->adaptedVM() != nullptr) {
            delete vm->adaptedVM();
        }
        NSRelease(vm);
        VMHomeTest::TearDown();
    }
    // A document of a VM with a UUID (or, without, one of no VM).
    DUIDocumentTopology *Topology(bool withVM = true)
    {
        auto *document = new DUIDocument;
        documents.push_back(document);
        if (withVM) {
            if (vm == nullptr) {
                Bundle b = MakeBundle("vm1", std::string("uuid.bios = \"") + kUuid + "\"\n");
                Manage(b, {});
                vm = Face(b);
                EXPECT_TRUE(RunUntil([&] {
                    return vm->vmUUID() != nullptr && vm->vmUUID()->UTF8String() == kUuid;
                }));
            }
            document->setVm(vm);
        }
        return document->documentTopology();
    }
    static CGFloat Bar() { return NSApp->mainMenu()->menuBarHeight(); }

    AppKitRecorder recorder;
    DUIVM *vm = nullptr;
    std::vector<DUIDocument *> documents;
};

TEST_F(DuiDocumentTopologyTest, TopologiesFollowTheScreensAndTheStoredFrame)
{
    const struct {
        const char *name;
        std::vector<NSScreenDescription> screens;
        bool storeFrame;  // the window mostly on the right screen
        Rects fullScreen, allScreens, seamwork;
        NSRect fullScreenBox;
        bool menuBarBetween;
    } cases[] = {
        {"one screen, no stored frame",
         {{kMain, 1}},
         false,
         {kMain},
         {kMain},
         {NSMakeRect(0, 0, 1440, 900 - Bar())},
         kMain,
         false},
        {"side by side, the primary on the right",
         {{kMain, 1}, {kRight, 2}},
         true,
         {NSMakeRect(0, 0, 1280, 1024)},
         {kRight, NSMakeRect(0, 124, 1440, 900)},
         {kRight, NSMakeRect(0, 124 + Bar(), 1440, 900 - Bar())},
         NSMakeRect(1440, 0, 1280, 1024),
         false},
        {"a screen above the menu bar: Seamwork keeps the bar's area",
         {{kMain, 1}, {kAbove, 2}},
         false,
         {kMain},
         {NSMakeRect(0, 900, 1440, 900), NSMakeRect(0, 0, 1440, 900)},
         {NSMakeRect(0, 900, 1440, 900), NSMakeRect(0, 0, 1440, 900)},
         kMain,
         true},
        {"a mirror never counts",
         {{kMain, 1}, {kMain, 3, 0, 1}, {kRight, 2}},
         false,
         {kMain},
         {NSMakeRect(0, 124, 1440, 900), kRight},
         {NSMakeRect(0, 124 + Bar(), 1440, 900 - Bar()), kRight},
         kMain,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.setScreens(c.screens);
        DUIDocumentTopology *topology = Topology();
        VMPrefsSetObjectForKey(DUIPrimaryWindowContentFramePref, nullptr);
        if (c.storeFrame) {
            topology->updatePrimaryWindowContentFrame(NSMakeRect(1500, 100, 800, 600));
        }
        EXPECT_EQ(c.storeFrame, topology->isPrimaryWindowContentFramePrefSet());
        EXPECT_EQ(c.fullScreen, topology->desiredTopologyForViewMode(2, false));
        EXPECT_EQ(c.allScreens, topology->desiredTopologyForViewMode(2, true));
        EXPECT_EQ(c.allScreens, topology->hostTopologyForAllScreens());
        EXPECT_EQ(c.seamwork, topology->desiredTopologyForViewMode(3, false));
        EXPECT_EQ(c.menuBarBetween, topology->menuBarIsLocatedBetweenScreens());
        EXPECT_EQ(c.fullScreenBox, topology->hostBoundingBoxForTopology(c.fullScreen));
        // Several rects lie where the union of all screens starts.
        const NSRect box = topology->hostBoundingBoxForTopology(c.allScreens);
        if (c.allScreens.size() > 1) {
            EXPECT_EQ(NSPoint(), box.origin);
        }
    }
}

// Wherever the window is, its topology is one rect at the origin of its size.
TEST_F(DuiDocumentTopologyTest, TheSingleWindowIsOneRectAtTheOrigin)
{
    recorder.setScreens({{kMain, 1}, {kRight, 2}});
    DUIDocumentTopology *topology = Topology();
    EXPECT_EQ((Rects{NSMakeRect(0, 0, 640, 480)}), topology->desiredTopologyForViewMode(1, true));
    topology->updatePrimaryWindowContentFrame(NSMakeRect(1500.5, 100, 800.25, 600));
    EXPECT_EQ((Rects{NSMakeRect(0, 0, 800.25, 600)}),
              topology->desiredTopologyForViewMode(1, false));
    EXPECT_EQ(NSScreen::screens()[1], topology->primaryScreen());
}

TEST_F(DuiDocumentTopologyTest, TheStoredFrameIsSharedByTheVMsDocuments)
{
    DUIDocumentTopology *first = Topology();
    DUIDocumentTopology *second = Topology();
    ASSERT_NE(first, second);
    VMPrefsSetDictionaryValue(DUIPrimaryWindowContentFramePref, "other-vm",
                              NSString::stringWithUTF8String("{{1, 2}, {3, 4}}"));
    first->updatePrimaryWindowContentFrame(NSMakeRect(-300, 40, 1024, 768));
    EXPECT_TRUE(second->isPrimaryWindowContentFramePrefSet());
    EXPECT_EQ(NSMakeRect(-300, 40, 1024, 768), second->primaryWindowContentRect());
    // The other VM's entry stays.
    auto *other = dynamic_cast<NSString *>(
        VMPrefsDictionaryValue(DUIPrimaryWindowContentFramePref, "other-vm", nullptr));
    ASSERT_NE(nullptr, other);
    EXPECT_EQ("{{1, 2}, {3, 4}}", other->UTF8String());
    // Stored text that is no rectangle reads as the zero rectangle.
    VMPrefsSetDictionaryValue(DUIPrimaryWindowContentFramePref, kUuid,
                              NSString::stringWithUTF8String("not a frame"));
    EXPECT_EQ(NSRect(), second->primaryWindowContentRect());
}

TEST_F(DuiDocumentTopologyTest, WithoutAUUIDNothingIsStoredAndTheDefaultIsRead)
{
    ombrix::test::LogCapture log;
    DUIDocumentTopology *topology = Topology(false);
    EXPECT_EQ(NSMakeRect(0, 0, 640, 480), topology->primaryWindowContentRect());
    EXPECT_TRUE(
        log.contains("-[DUIDocumentTopology primaryWindowContentRect], VM doesn't have "
                     "a UUID yet, unable to determine primary window content rect\n"));
    topology->updatePrimaryWindowContentFrame(NSMakeRect(10, 10, 800, 600));
    EXPECT_TRUE(
        log.contains("-[DUIDocumentTopology updatePrimaryWindowContentFrame:], VM "
                     "doesn't have a UUID yet, unable to save the new primary window "
                     "content frame\n"));
    EXPECT_FALSE(topology->isPrimaryWindowContentFramePrefSet());
    EXPECT_EQ(nullptr, VMPrefsObjectForKey(DUIPrimaryWindowContentFramePref));
    EXPECT_EQ(NSScreen::screens()[0], topology->primaryScreen());
    EXPECT_TRUE(topology->hostTopologyForScreen(nullptr).empty());
}

}  // namespace
