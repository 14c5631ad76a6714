// The settings window of a document on a VM the host services manage, with a stand-in for
// the hard-disk category: opening through the document delegate, asking again while key or
// under a sheet, a category that keeps the window, the warning band growing and shrinking
// the window with its top edge fixed, Add Hardware, and category types from elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../../lib/dui/model/tests/duiSettingsFixture.h"
#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiDocument.h"
#include "duiVMDevices.h"
#include "kxDocumentDelegate.h"
#include "kxVMSettingsBrowserPane.h"
#include "kxVMSettingsWindowController.h"
#include "logCapture.h"
#include "scriptedUser.h"
#include "vmContextualActionButton.h"

namespace {

using ombrix::test::kSettingsDevices;

// The hard-disk category's stand-in: a 500 x 300 view, a can-close answer and warnings the
// test sets, and the items it was asked to select.
class DiskCategory : public KXVMSettingsCategory {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXTestDiskCategory", &KXVMSettingsCategory::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static DiskCategory *&Last()
    {
        static DiskCategory *last = nullptr;
        return last;
    }
    static bool &Allows()
    {
        static bool allows = true;
        return allows;
    }
    static KXVMSettingsCategory *Make(DUIDocument *document, id controller)
    {
        auto *category = new DiskCategory;
        category->setUp(document, controller);
        Last() = category;
        return category;
    }
    std::string categoryType() const override { return "HARD_DISK"; }
    std::string name() override { return "Hard Disks"; }
    std::string icon() override { return "settings-category-harddisk"; }
    std::string status() override { return ""; }
    NSString *warnings() override { return warnings_; }
    void setWarnings(const char *text)
    {
        willChangeValueForKey("warnings");
        NSRelease(warnings_);
        warnings_ = text != nullptr ? NSString::stringWithUTF8String(text) : nullptr;
        NSRetain(warnings_);
        didChangeValueForKey("warnings");
    }
    NSView *view() override
    {
        if (view_ == nullptr) {
            view_ = (new NSView)->initWithFrame(NSMakeRect(0, 0, 500, 300));
        }
        return view_;
    }
    void canCloseViewWithDelegate(id delegate, SEL selector, void *context) override
    {
        asked++;
        NSInvocation(selector,
                     {NSArgument::Integer(Allows()), NSArgument::Integer((int64)(intptr_t)context)})
            .invokeWithTarget(delegate);
    }
    void closeView() override
    {
        closed = true;
        if (view_ != nullptr) {
            view_->removeFromSuperview();
        }
    }
    void selectEditedItem(DUIVMItem *item) override { selected.push_back(item); }

    int asked = 0;
    bool closed = false;
    std::vector<DUIVMItem *> selected;

protected:
    ~DiskCategory() override
    {
        if (Last() == this) {
            Last() = nullptr;
        }
        NSRelease(view_);
        NSRelease(warnings_);
    }

private:
    NSView *view_ = nullptr;
    NSString *warnings_ = nullptr;
};

// The sharing category's stand-in: it records the folders it was asked to add.
class SharingCategory : public DiskCategory {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("KXTestSharingCategory", &DiskCategory::Class(),
                                      {{"onAddSharedFolder:", "v@:@", [](id self, NSInvocation &) {
                                            static_cast<SharingCategory *>(self)->adds++;
                                            return NSArgument();
                                        }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    static KXVMSettingsCategory *Make(DUIDocument *document, id controller)
    {
        auto *category = new SharingCategory;
        category->setUp(document, controller);
        return category;
    }
    std::string categoryType() const override { return "SHARING"; }
    int adds = 0;
};

class KXVMSettingsWindowControllerTest : public ombrix::test::SettingsTest {
protected:
    std::vector<KXVMSettingsCategoryClass> registered_;
    void SetUp() override
    {
        SettingsTest::SetUp();
        registered_ = KXVMSettingsCategoryClasses();
        ASSERT_TRUE(KXVMSettingsCategoryRegister("HARD_DISK", DiskCategory::Make));
        ASSERT_TRUE(KXVMSettingsCategoryRegister("SHARING", SharingCategory::Make));
        DiskCategory::Allows() = true;
        Open(kSettingsDevices);
        document = new DUIDocument;
        document->setVm(vm);
        delegate = (new KXDocumentDelegate)->initWithDocument(document);
        document->setDelegate(delegate);
    }
    void TearDown() override
    {
        document->setVm(nullptr);
        document->actualClose();
        document->setDelegate(nullptr);
        delegate->release();
        // The categories registered before, as the next test expects them.
        for (const KXVMSettingsCategoryClass &c : registered_) {
            KXVMSettingsCategoryRegister(c.type, c.create);
        }
        SettingsTest::TearDown();
    }
    KXVMSettingsWindowController *Controller() const
    {
        return static_cast<KXVMSettingsWindowController *>(
            document->windowControllerForClass(KXVMSettingsWindowController::Class()));
    }
    std::string Shown() const
    {
        KXVMSettingsCategory *category =
            Controller() != nullptr ? Controller()->currentCategory() : nullptr;
        return category != nullptr ? category->categoryType() : "(none)";
    }
    void ShowCategory(id type)
    {
        delegate->performSelector(sel_registerName("delegateShowSettingsForCategory:"), type);
    }

    ScriptedUser user;
    DUIDocument *document = nullptr;
    KXDocumentDelegate *delegate = nullptr;
};

// The document delegate opens the window on the category; asked again while the window is
// key it returns to the browser; under a sheet it only comes forward.
TEST_F(KXVMSettingsWindowControllerTest, OpeningThroughTheDocument)
{
    // The action as the menus and other processes send it, down the document's actions.
    SEL show = sel_registerName("showSettingsCategory:");
    document->actionController()->performSelector(show,
                                                  DUIActionMake(show, String("HARD_DISK"), 0));
    ASSERT_NE(nullptr, Controller());
    NSWindow *window = Controller()->window();
    EXPECT_EQ("HARD_DISK", Shown());
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_NE(std::string::npos, window->title().find(": Hard Disks")) << window->title();

    delegate->performSelector(sel_registerName("delegateShowVMSettings"));
    EXPECT_EQ("BROWSER", Shown()) << "asked again while key";
    EXPECT_NE(std::string::npos, window->title().find(": Settings")) << window->title();

    ShowCategory(String("HARD_DISK"));
    auto *sheet = new NSAlert;
    sheet->beginSheetModalForWindow(window, nullptr, nullptr, nullptr);
    delegate->performSelector(sel_registerName("delegateShowVMSettings"));
    EXPECT_EQ("HARD_DISK", Shown()) << "a sheet is up";
    EXPECT_TRUE(window->isKeyWindow());
    NSApp->endSheet(window->attachedSheet(), NSAlertFirstButtonReturn);
    sheet->release();
}

// Types that no category has, or values that are no type, show the browser and are logged.
TEST_F(KXVMSettingsWindowControllerTest, ForeignCategoryTypesShowTheBrowser)
{
    ombrix::test::LogCapture log;
    auto *number = NSNumber::numberWithInt(4);
    for (id type : std::vector<id>{String("NO_SUCH_CATEGORY"), String(""), number, nullptr}) {
        ShowCategory(type);
        EXPECT_EQ("BROWSER", Shown());
    }
    EXPECT_EQ(4u, log.count("unknown settings category")) << log.text();
}

// A category that refuses to close keeps the window; a forced change replaces it anyway.
TEST_F(KXVMSettingsWindowControllerTest, TheShownCategoryMayKeepTheWindow)
{
    ShowCategory(String("HARD_DISK"));
    DiskCategory *disks = DiskCategory::Last();
    ASSERT_NE(nullptr, disks);
    DiskCategory::Allows() = false;
    Controller()->showSettingsCategory("BROWSER", false);
    EXPECT_EQ(1, disks->asked);
    EXPECT_EQ("HARD_DISK", Shown());
    EXPECT_FALSE(disks->closed);

    // The same category with an item only selects it.
    DUIVMDeviceProxy *disk = vm->devices()->deviceForKey(String("ide0:0"));
    KXVMSettingsWindowController::showSettingsWindowForDocument(document, disk);
    EXPECT_EQ(std::vector<DUIVMItem *>{disk}, disks->selected);
    EXPECT_EQ(1, disks->asked);

    Controller()->showSettingsCategory("BROWSER", true);
    EXPECT_EQ("BROWSER", Shown());
    EXPECT_TRUE(disks->closed);
}

// Warnings add a band above the view: the window grows by its height with the top edge
// fixed, and shrinks back when they are cleared; the window takes the view's width.
TEST_F(KXVMSettingsWindowControllerTest, WarningBandKeepsTheTopEdge)
{
    ShowCategory(String("HARD_DISK"));
    NSWindow *window = Controller()->window();
    const NSRect plain = window->frame();
    const CGFloat chrome = plain.size.height - window->contentView()->frame().size.height;
    EXPECT_EQ(500, plain.size.width);
    EXPECT_EQ(300 + chrome, plain.size.height);

    DiskCategory::Last()->setWarnings("This disk is larger than the host's free space.");
    const NSRect warned = window->frame();
    NSView *band = Controller()->warningView();
    ASSERT_NE(nullptr, band->superview());
    EXPECT_GT(band->frame().size.height, 14);
    EXPECT_EQ(plain.size.height + band->frame().size.height, warned.size.height);
    EXPECT_EQ(plain.origin.y + plain.size.height, warned.origin.y + warned.size.height);
    EXPECT_EQ(300, band->frame().origin.y) << "above the category view";

    DiskCategory::Last()->setWarnings(nullptr);
    EXPECT_EQ(plain, window->frame());
    EXPECT_EQ(nullptr, band->superview());
}

// Add Hardware enables what the device list allows; a new disk opens in its category.
TEST_F(KXVMSettingsWindowControllerTest, AddHardware)
{
    KXVMSettingsWindowController::showSettingsWindowForDocument(document);
    KXVMSettingsWindowController *controller = Controller();
    NSMenu *menu = controller->addDevicesMenu();
    ASSERT_NE(nullptr, menu);
    NSMenuItem *diskItem = nullptr;
    for (NSMenuItem *item : menu->itemArray()) {
        SCOPED_TRACE(item->tag());
        EXPECT_EQ(vm->devices()->canAddDevice(item->tag()), controller->validateMenuItem(item));
        if (item->tag() == DUIVMDeviceTypeHardDisk) {
            diskItem = item;
        }
    }
    ASSERT_NE(nullptr, diskItem);
    ASSERT_TRUE(controller->validateMenuItem(diskItem));
    controller->onAddDevice(diskItem);
    DUIVMDeviceProxy *added = vm->devices()->pendingNewDevice();
    ASSERT_NE(nullptr, added);
    EXPECT_EQ("HARD_DISK", Shown());
    ASSERT_NE(nullptr, DiskCategory::Last());
    EXPECT_EQ(std::vector<DUIVMItem *>{added}, DiskCategory::Last()->selected);
    EXPECT_FALSE(controller->validateMenuItem(diskItem)) << "one new device at a time";
}

}  // namespace

namespace {

// Adding a shared folder opens the sharing category and hands it the request; a shown
// category that keeps the window means no folder is added.
TEST_F(KXVMSettingsWindowControllerTest, AddSharedFolderOpensSharing)
{
    ShowCategory(String("HARD_DISK"));
    DiskCategory::Allows() = false;
    Controller()->onAddSharedFolder(nullptr);
    EXPECT_EQ("HARD_DISK", Shown());
    DiskCategory::Allows() = true;
    Controller()->onAddSharedFolder(nullptr);
    ASSERT_EQ("SHARING", Shown());
    EXPECT_EQ(1, static_cast<SharingCategory *>(Controller()->currentCategory())->adds);
}

// The toolbar: "Show All" (at least 80 points wide) back to the browser, and the Add
// Hardware menu button (at least 40), each item as wide as its button; nothing else.
TEST_F(KXVMSettingsWindowControllerTest, Toolbar)
{
    ShowCategory(String("HARD_DISK"));
    KXVMSettingsWindowController *controller = Controller();
    ASSERT_NE(nullptr, controller);
    NSToolbar *toolbar = controller->window()->toolbar();
    ASSERT_NE(nullptr, toolbar);
    EXPECT_EQ("KXVMSettingsWindowToolbar", toolbar->identifier());
    EXPECT_EQ(NSToolbarDisplayModeIconOnly, toolbar->displayMode());
    EXPECT_EQ(NSToolbarSizeModeSmall, toolbar->sizeMode());
    ASSERT_EQ(2u, toolbar->items().size());
    const struct {
        const char *identifier;
        const char *label;
        CGFloat minimumWidth;
        const char *action;  // "" for none
    } cases[] = {
        {"settings.showall", "Show All", 80, "onShowAll:"},
        {"settings.addDevice", "Add Hardware", 40, ""},
    };
    for (size_t i = 0; i < 2; i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.identifier);
        NSToolbarItem *item = toolbar->items()[i];
        EXPECT_EQ(c.identifier, item->itemIdentifier());
        EXPECT_EQ(c.label, item->label());
        EXPECT_EQ(c.label, item->paletteLabel());
        auto *button = dynamic_cast<NSButton *>(item->view());
        ASSERT_NE(nullptr, button);
        const NSSize size = button->frame().size;
        EXPECT_GE(size.width, c.minimumWidth);
        const CGFloat fitted =
            NSTextMeasure(button->title(), button->font(), 1e9).width + NSButton::kBezelPadding;
        EXPECT_EQ(std::max(fitted, c.minimumWidth), size.width);
        EXPECT_EQ(size, item->minSize());
        EXPECT_EQ(*c.action ? sel_registerName(c.action) : nullptr, item->action());
        EXPECT_EQ(*c.action ? controller : nullptr, item->target());
    }
    auto *add = dynamic_cast<VMContextualActionButton *>(toolbar->items()[1]->view());
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(controller->addDevicesMenu(), add->menu());
    EXPECT_TRUE(add->title().empty()) << "image only";

    auto *showAll = static_cast<NSButton *>(toolbar->items()[0]->view());
    EXPECT_TRUE(showAll->performClick());
    EXPECT_EQ("BROWSER", Shown());

    ombrix::test::LogCapture log;
    EXPECT_EQ(nullptr, controller->toolbarItemForItemIdentifier(toolbar, "settings.other", true));
    EXPECT_TRUE(log.contains("no toolbar item")) << log.text();
}

}  // namespace
