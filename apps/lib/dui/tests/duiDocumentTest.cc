// The VM document before and without its VM, and its window controllers: validation, the
// grab shortcut, forwarding along the action chain, the dialog manager's replacement, open
// failures, a tear-down without a VM, one controller per class, titles, closing through the
// controller and focus notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitMenu.h"
#include "appKitRecorder.h"
#include "duiAction.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentClosePath.h"
#include "duiDocumentController.h"
#include "testSupport.h"
#include "duiDocumentWindowController.h"
#include "duiGlue.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "logCapture.h"

using ns::String;

namespace {

using ns::Sel;

// Records notifications: name and object.
class Listener : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDocumentTestListener", &NSObject::Class(),
            {{"heard:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  auto *l = static_cast<Listener *>(self);
                  l->names.push_back(n->name());
                  l->objects.push_back(n->object());
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void Listen(const char *name)
    {
        NSNotificationCenter::defaultCenter()->addObserver(this, Sel("heard:"), name, nullptr);
    }
    ~Listener() override { NSNotificationCenter::defaultCenter()->removeObserver(this); }
    std::vector<std::string> names;
    std::vector<id> objects;
};

// Completions of the close path: (document, BOOL, context).
class Completions : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiDocumentTestCompletions", &NSObject::Class(),
            {{"done:ok:context:", "v@:@c^v", [](id self, NSInvocation &inv) {
                  auto *c = static_cast<Completions *>(self);
                  c->results.push_back(inv.arguments()[1].integer != 0);
                  c->contexts.push_back(inv.arguments()[2].integer);
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<bool> results;
    std::vector<int64> contexts;
};

// An action controller with a command of its own.
class ExtraActions : public DUIActionController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentTestExtraActions", &DUIActionController::Class(),
                                      {{"doExtra:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<ExtraActions *>(self)->performed++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    bool enabledStateForAction(DUIAction *action) override
    {
        return action->selector() == Sel("doExtra:") ||
               DUIActionController::enabledStateForAction(action);
    }
    NSString *menuTitleForAction(DUIAction *) override { return String("Extra Title"); }
    int performed = 0;
};

class SettingsWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentTestSettingsWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiTestSettings"; }
    NSString *windowTitleSuffix() const override { return suffix; }
    NSString *suffix = nullptr;
};

class HostWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiDocumentTestHostWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

class DuiDocumentTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (NSDocument *d : std::vector<NSDocument *>(
                 DUIDocumentController::sharedDocumentController()->documents())) {
            if (auto *document = dynamic_cast<DUIDocument *>(d)) {
                document->actualClose();
            }
        }
        pool.drain();
    }
    DUIDocument *Document(const std::string &path = "/vms/Work Box.ombrixvm")
    {
        auto *document = new DUIDocument;
        document->setFileURL(String(path));
        return document;
    }
    NSAutoreleasePool pool;
};

TEST_F(DuiDocumentTest, WithoutItsVMEveryItemIsDisabled)
{
    DUIDocument *document = Document();
    auto *extra = new ExtraActions;
    document->pushActionController(extra);
    extra->release();
    for (const char *action : {"vmPowerOn:", "grabInput:", "doExtra:", "unknownThing:"}) {
        auto *item = (new NSMenuItem)->initWithTitle("Item", Sel(action), "");
        EXPECT_FALSE(document->validateUserInterfaceItem(item)) << action;
        EXPECT_FALSE(document->validateMenuItem(item)) << action;
        item->release();
    }
    // The chain still shapes the item: the title comes from its controller.
    auto *item = (new NSMenuItem)->initWithTitle("Item", Sel("doExtra:"), "");
    document->validateMenuItem(item);
    EXPECT_EQ("Extra Title", item->title());
    item->release();
    EXPECT_FALSE(document->canPowerOn());
    EXPECT_FALSE(document->canShowSettings());
    EXPECT_TRUE(document->canDeleteDocument());
    EXPECT_FALSE(document->hasOpenWindows());
    EXPECT_FALSE(document->shouldRunProxyApps());
    EXPECT_EQ(nullptr, document->getHostDevice(String("cdrom0"), 2));
    EXPECT_EQ(nullptr, document->windowForSheet());
    EXPECT_EQ("Work Box", document->displayName());
    EXPECT_FALSE(document->handleEvent(
        NSEvent::keyEvent(NSEventTypeKeyDown, NSEventModifierFlagCommand, 0, "g", 5)));
}

TEST_F(DuiDocumentTest, MessagesTheDocumentLacksGoAlongTheActionChain)
{
    DUIDocument *document = Document();
    EXPECT_FALSE(document->respondsToSelector(Sel("doExtra:")));
    auto *extra = new ExtraActions;
    document->pushActionController(extra);
    EXPECT_EQ(extra, document->actionController());
    EXPECT_TRUE(document->respondsToSelector(Sel("doExtra:")));
    EXPECT_TRUE(document->respondsToSelector(Sel("vmPowerOn:")));  // the controller below
    EXPECT_NE(nullptr, document->methodSignatureForSelector(Sel("doExtra:")));
    document->performSelector(Sel("doExtra:"), nullptr);
    EXPECT_EQ(1, extra->performed);
    extra->release();
    EXPECT_THROW(document->performSelector(Sel("noSuchThing:"), nullptr), NSException);
}

TEST_F(DuiDocumentTest, TheGrabShortcutIsCommandGAlone)
{
    const unsigned kCapsLock = 1u << 16;
    struct Case {
        int type;
        unsigned flags;
        const char *characters;
        bool grab;
    } cases[] = {
        {NSEventTypeKeyDown, NSEventModifierFlagCommand, "g", true},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand | 0x0108u, "g", true},  // device bits
        {NSEventTypeKeyDown, NSEventModifierFlagCommand | NSEventModifierFlagShift, "g", false},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand | NSEventModifierFlagOption, "g", false},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand | NSEventModifierFlagControl, "g", false},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand | kCapsLock, "g", false},
        {NSEventTypeKeyDown, 0, "g", false},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand, "G", false},
        {NSEventTypeKeyDown, NSEventModifierFlagCommand, "h", false},
        {NSEventTypeKeyUp, NSEventModifierFlagCommand, "g", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.grab, DUIIsGrabShortcut(NSEvent::keyEvent(c.type, c.flags, 0, c.characters, 5)))
            << c.type << " " << std::hex << c.flags << " " << c.characters;
    }
    EXPECT_FALSE(DUIIsGrabShortcut(nullptr));
}

TEST_F(DuiDocumentTest, ANewDialogManagerInvalidatesTheOldOneOnlyWhenItDiffers)
{
    DUIDocument *document = Document();
    DUIDlgMgr *first = document->dlgMgr();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(document, first->document());
    first->retain();
    document->setDlgMgr(first);
    EXPECT_EQ(first, document->dlgMgr());
    EXPECT_TRUE(first->adaptationIsValid());
    document->setDlgMgr(nullptr);
    EXPECT_EQ(nullptr, document->dlgMgr());
    first->release();
}

TEST_F(DuiDocumentTest, AFailedOpenReportsUnlessCancelledAndClosesTheDocument)
{
    struct Case {
        const char *name;
        bool cancelled;
        bool withWindow;
        size_t errors;
        int alerts;
    } cases[] = {
        {"cancelled", true, true, 0, 0},
        {"failed without windows", false, false, 1, 0},
        {"failed with a window", false, true, 1, 1},
    };
    for (const Case &c : cases) {
        int alerts = 0;
        AppKitRecorder recorder;
        recorder.onPresent(
            [&](const AppKitPresentation &p, NSWindow *) { alerts += p.message != nullptr; });
        Listener listener;
        listener.Listen(DUIDocumentErrorNotification);
        DUIDocument *document = Document();
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        if (c.withWindow) {
            auto *window =
                DUIDocumentWindowController::instanceForDocument<HostWindowController>(document);
            window->initWithWindow((new NSWindow)
                                       ->initWithContentRect(NSMakeRect(0, 0, 100, 100),
                                                             NSWindowStyleMaskTitled,
                                                             NSBackingStoreBuffered, true));
            window->window()->release();
        }
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(NSNumber::numberWithBool(c.cancelled), DUICBInfoAbortCancelled);
        info->setAnyObject(NSError::errorWithDomain(DUIErrorDomain, 7, nullptr),
                           DUICBInfoAbortError);
        document->onOpenVMAbortWithInfoDictionary(info);
        EXPECT_EQ(c.errors, listener.names.size()) << c.name;
        EXPECT_EQ(c.alerts, alerts) << c.name;
        EXPECT_TRUE(DUIDocumentController::sharedDocumentController()->documents().empty())
            << c.name;
        EXPECT_FALSE(document->pendingOpenVM()) << c.name;
        document->setDlgMgr(nullptr);  // ends the alert
    }
}

TEST_F(DuiDocumentTest, ShowingWindowsBeforeTheVMOnlyRemembersTheRequest)
{
    DUIDocument *document = Document();
    auto *window =
        DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
    document->showWindows();
    EXPECT_TRUE(document->pendingShowWindows());
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(DuiDocumentTest, ATearDownWithoutAVMClosesTheWindowsAndWhenAskedTheDocument)
{
    for (bool close : {false, true}) {
        Listener listener;
        listener.Listen(DUIDocumentWillCloseAllWindowsNotification);
        listener.Listen(DUIDocumentWillCloseVMNotification);
        DUIDocument *document = Document();
        auto *window =
            DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
        window->showWindow(nullptr);
        ASSERT_TRUE(document->hasOpenWindows());
        ASSERT_EQ(1u, DUIDocumentController::sharedDocumentController()->documents().size());
        Completions completions;
        int context = 0;
        document->tearDownWithDelegate(&completions, close, Sel("done:ok:context:"), &context);
        ASSERT_EQ(std::vector<bool>{true}, completions.results) << close;
        EXPECT_EQ((int64)(intptr_t)&context, completions.contexts[0]);
        EXPECT_FALSE(document->hasOpenWindows()) << close;
        EXPECT_TRUE(document->windowControllers().empty()) << close;
        std::vector<std::string> expected = {DUIDocumentWillCloseAllWindowsNotification};
        if (close) {
            expected.push_back(DUIDocumentWillCloseVMNotification);
        }
        EXPECT_EQ(expected, listener.names) << close;
        EXPECT_EQ(close, DUIDocumentController::sharedDocumentController()->documents().empty());
        EXPECT_EQ(close, document->dlgMgr() == nullptr);
        document->actualClose();
    }
}

// Where something asked for the framework's document controller before the application's
// was made, the two differ: a document still leaves the application's when it closes.
TEST_F(DuiDocumentTest, AClosedDocumentLeavesTheApplicationsControllerEvenWhenItIsNotTheShared)
{
    ombrix::test::InFreshProcess([&] {
        NSDocumentController *framework = NSDocumentController::sharedDocumentController();
        DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
        ASSERT_NE(static_cast<NSDocumentController *>(documents), framework);
        DUIDocument *document = Document();
        DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
        ASSERT_EQ(1u, documents->documents().size());
        document->actualClose();
        EXPECT_TRUE(documents->documents().empty());
    });
}

TEST_F(DuiDocumentTest, AskingToCloseTheDocumentAgreesAtOnce)
{
    DUIDocument *document = Document();
    Completions completions;
    document->canCloseDocumentWithDelegate(&completions, Sel("done:ok:context:"), nullptr);
    EXPECT_EQ(std::vector<bool>{true}, completions.results);
    // The framework's close leaves a VM document where it is.
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    document->close();
    EXPECT_EQ(1u, DUIDocumentController::sharedDocumentController()->documents().size());
}

TEST_F(DuiDocumentTest, OneWindowControllerPerDocumentAndClass)
{
    DUIDocument *document = Document();
    DUIDocumentWindowController::closeWindowForDocument<SettingsWindowController>(document);
    EXPECT_TRUE(document->windowControllers().empty());
    auto *settings =
        DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
    EXPECT_EQ(settings,
              DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document));
    auto *host = DUIDocumentWindowController::instanceForDocument<HostWindowController>(document);
    EXPECT_NE((NSWindowController *)settings, (NSWindowController *)host);
    EXPECT_EQ(2u, document->windowControllers().size());
    EXPECT_EQ(settings, document->windowControllerForClass(SettingsWindowController::Class()));
    EXPECT_EQ(settings, document->windowControllerForClass(DUIDocumentWindowController::Class()));
    // Belonging to a document lists it with the document controller.
    EXPECT_EQ(1u, DUIDocumentController::sharedDocumentController()->documents().size());
    DUIDocumentWindowController::showWindowForDocument<SettingsWindowController>(document);
    EXPECT_TRUE(settings->window()->isVisible());
    EXPECT_TRUE(settings->window()->isExcludedFromWindowsMenu());
    EXPECT_FALSE(settings->shouldCascadeWindows());
    // Without a VM there is no path to remember the frame under; a class without a nib never
    // has one.
    EXPECT_EQ("", settings->windowFrameAutosaveName());
    EXPECT_FALSE(host->hasWindowNibName());
    EXPECT_TRUE(settings->hasWindowNibName());
    DUIDocumentWindowController::closeWindowForDocument<SettingsWindowController>(document);
    EXPECT_EQ(nullptr, document->windowControllerForClass(SettingsWindowController::Class()));
    EXPECT_EQ(1u, document->windowControllers().size());
}

TEST_F(DuiDocumentTest, TitlesAreTheNameAndTheSuffix)
{
    struct Case {
        const char *path;
        const char *suffix;
        const char *title;
    } cases[] = {
        {"/vms/Work Box.ombrixvm", nullptr, "Work Box"},
        {"/vms/Work Box.ombrixvm", "Settings", "Work Box: Settings"},
        {"/vms/plain.rux", "", "plain: "},
    };
    for (const Case &c : cases) {
        DUIDocument *document = Document(c.path);
        auto *settings = new SettingsWindowController;
        settings->init();
        settings->suffix = c.suffix != nullptr ? String(c.suffix) : nullptr;
        document->addWindowController(settings);
        settings->release();
        settings->showWindow(nullptr);
        EXPECT_EQ(c.title, settings->window()->title()) << c.path;
        document->actualClose();
    }
}

TEST_F(DuiDocumentTest, TheCloseButtonAsksAndThenClosesWithoutAVM)
{
    for (bool powerDown : {false, true}) {
        DUIDocument *document = Document();
        auto *settings =
            DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
        settings->setShouldPowerDownVMOnClose(powerDown);
        settings->showWindow(nullptr);
        settings->retain();
        // The close button: the window never closes directly, the answer closes it.
        settings->window()->performClose(nullptr);
        EXPECT_FALSE(settings->window()->isVisible()) << powerDown;
        EXPECT_EQ(nullptr, settings->document()) << powerDown;
        settings->release();
        document->actualClose();
    }
}

TEST_F(DuiDocumentTest, KeyChangesPostTheFocusNotificationWithTheDocument)
{
    Listener listener;
    listener.Listen(DUIDocumentWindowFocusChangedNotification);
    DUIDocument *document = Document();
    auto *settings =
        DUIDocumentWindowController::instanceForDocument<SettingsWindowController>(document);
    auto *other = (new NSWindow)
                      ->initWithContentRect(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskTitled,
                                            NSBackingStoreBuffered, true);
    settings->showWindow(nullptr);         // becomes key
    other->makeKeyAndOrderFront(nullptr);  // the settings window resigns
    ASSERT_EQ(2u, listener.names.size());
    EXPECT_EQ(document, listener.objects[0]);
    EXPECT_EQ(document, listener.objects[1]);
    // A controller without a document posts nothing.
    settings->retain();
    document->removeWindowController(settings);
    settings->window()->makeKeyAndOrderFront(nullptr);
    EXPECT_EQ(2u, listener.names.size());
    settings->release();
    other->release();
}

TEST_F(DuiDocumentTest, ImageExtensionLists)
{
    struct Case {
        NSArray *(*list)();
        std::vector<std::string> expected;
    } cases[] = {
        {DUICDROMImageExtensions, {"iso", "cdr", "img", "dmg"}},
        {DUIHardDiskImageExtensions, {"vmdk"}},
        {DUIFloppyImageExtensions, {"flp", "img", "fdd", "dsk"}},
    };
    for (const Case &c : cases) {
        NSArray *list = c.list();
        std::vector<std::string> got;
        for (CFIndex i = 0; i < list->count(); i++) {
            got.push_back(static_cast<NSString *>(list->objectAtIndex(i))->UTF8String());
        }
        EXPECT_EQ(c.expected, got);
    }
}

}  // namespace
