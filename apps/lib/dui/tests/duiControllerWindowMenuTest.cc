// The Window and Dock menus over documents without VMs: which documents and windows are
// listed and in what order, a lone VM window standing for its document, the items kept
// around the rebuilt part, marks, and the guest launcher submenus; and a VM in Seamwork mode,
// listed without windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../model/tests/duiSeamworkTestMgr.h"
#include "appKitApplication.h"
#include "appKitMenu.h"
#include "carbonMenus.h"
#include "duiControllerWindowMenu.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiDocumentWindowController.h"
#include "duiGuestAppList.h"
#include "foundationText.h"

using ns::String;

namespace {

class VMWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiWindowMenuTestVMWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiWindowMenuTestVM"; }
};

class SuffixWindowController : public DUIDocumentWindowController {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DuiWindowMenuTestSuffixWindowController",
                                      &DUIDocumentWindowController::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::string classWindowNibName() const override { return "duiWindowMenuTestOther"; }
    NSString *windowTitleSuffix() const override { return suffix; }
    NSString *suffix = nullptr;
};

// One line per item: indentation, title, "[on]" for the check mark, "{mark N}", "(off)" when
// disabled, "> " and the submenu's lines for a submenu, "---" for a separator.
void Dump(NSMenu *menu, const std::string &indent, std::vector<std::string> *lines)
{
    for (NSMenuItem *item : menu->itemArray()) {
        if (item->isSeparatorItem()) {
            lines->push_back(indent + "---");
            continue;
        }
        std::string line = indent + std::string(2 * item->indentationLevel(), ' ') + item->title();
        line += item->state() == NSControlStateValueOn ? " [on]" : "";
        line += item->carbonMark() != 0 ? " {mark " + std::to_string(item->carbonMark()) + "}" : "";
        line += item->isEnabled() ? "" : " (off)";
        line += item->submenu() != nullptr ? " >" : "";
        lines->push_back(line);
        if (item->submenu() != nullptr) {
            Dump(item->submenu(), indent + "| ", lines);
        }
    }
}

std::vector<std::string> Lines(NSMenu *menu)
{
    std::vector<std::string> lines;
    Dump(menu, "", &lines);
    return lines;
}

class DuiControllerWindowMenuTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (NSDocument *d : std::vector<NSDocument *>(
                 DUIDocumentController::sharedDocumentController()->documents())) {
            if (auto *document = dynamic_cast<DUIDocument *>(d)) {
                document->actualClose();
            }
        }
        NSRelease(windowMenu);
        pool.drain();
    }
    DUIDocument *Document(const std::string &name)
    {
        auto *document = new DUIDocument;
        document->setFileURL(String("/vms/" + name + ".ombrixvm"));
        DUIDocumentController::sharedDocumentController()->addDocument(document);
        document->release();
        return document;
    }
    // A shown window of the document; suffix nil: the VM window, which powers the VM down.
    NSWindow *Window(DUIDocument *document, const char *suffix)
    {
        DUIDocumentWindowController *controller;
        if (suffix == nullptr) {
            controller = new VMWindowController;
            controller->setShouldPowerDownVMOnClose(true);
        } else {
            auto *withSuffix = new SuffixWindowController;
            withSuffix->suffix = String(suffix);
            controller = withSuffix;
        }
        controller->init();
        document->addWindowController(controller);
        controller->release();
        controller->showWindow(nullptr);
        return controller->window();
    }
    NSMenu *WindowMenu()
    {
        windowMenu = (new NSMenu)->initWithTitle("Window");
        for (const char *title : {"Minimize", "Zoom", "Bring All to Front", "", "stale"}) {
            auto *item = (new NSMenuItem)->initWithTitle(title, nullptr, "");
            item->setTag(title[0] == '\0' ? 100 : 0);
            windowMenu->addItem(item);
            item->release();
        }
        return windowMenu;
    }

    DUIControllerWindowMenu controller;
    NSMenu *windowMenu = nullptr;
    NSAutoreleasePool pool;
};

// Documents by display name, windows by title, without regard to case; a document whose one
// window is its VM window is that window's item alone; hidden windows and windows without a
// title are not listed, a document left without listed windows shows "No Windows".
TEST_F(DuiControllerWindowMenuTest, DocumentsAndWindowsAreSortedAndALoneVMWindowStandsAlone)
{
    DUIDocument *beta = Document("beta");
    Window(beta, nullptr);
    DUIDocument *alpha = Document("Alpha");
    Window(alpha, nullptr);
    Window(alpha, "settings");
    Window(alpha, "Snapshots");
    Window(Document("Hidden"), "x")->orderOut(nullptr);
    Window(Document("delta"), "")->setTitle("");

    NSMenu *menu = WindowMenu();
    controller.updateWindowsMenu(menu);
    EXPECT_EQ((std::vector<std::string>{"Minimize", "Zoom", "Bring All to Front", "", "---", "",
                                        "  Alpha", "  settings", "  Snapshots", "---", "beta",
                                        "---", "", "  No Windows (off)"}),
              Lines(menu));
    // A second rebuild replaces what the first added.
    controller.updateWindowsMenu(menu);
    EXPECT_EQ(14u, menu->itemArray().size());
}

// Items of windows that belong to no document come back at the end, after a separator; a
// menu without the marker item is rebuilt whole.
TEST_F(DuiControllerWindowMenuTest, ItemsOfWindowsWithoutADocumentAreKeptAtTheEnd)
{
    Window(Document("vm"), nullptr);
    auto *console = (new NSWindow)
                        ->initWithContentRect(NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled,
                                              NSBackingStoreBuffered, false);
    NSMenu *menu = WindowMenu();
    auto *consoleItem = (new NSMenuItem)->initWithTitle("Console", nullptr, "");
    consoleItem->setTarget(console);
    menu->addItem(consoleItem);
    consoleItem->release();
    controller.updateWindowsMenu(menu);
    EXPECT_EQ((std::vector<std::string>{"Minimize", "Zoom", "Bring All to Front", "", "---",
                                        "vm [on]", "---", "Console"}),
              Lines(menu));

    NSMenu *bare = (new NSMenu)->initWithTitle("Window");
    auto *old = (new NSMenuItem)->initWithTitle("old", nullptr, "");
    bare->addItem(old);
    old->release();
    controller.updateWindowsMenu(bare);
    EXPECT_EQ((std::vector<std::string>{"---", "vm [on]"}), Lines(bare));
    bare->release();
    console->release();
}

// The main window has the check mark; a minimised window gets the minimised mark on the
// menu's Carbon menu, a plain one none.
TEST_F(DuiControllerWindowMenuTest, TheMainWindowIsCheckedAndOthersMarked)
{
    DUIDocument *document = Document("vm");
    NSWindow *main = Window(document, "a main");
    NSWindow *minimised = Window(document, "b minimised");
    Window(document, "c plain");
    main->makeMainWindow();
    minimised->miniaturize(nullptr);
    NSMenu *menu = WindowMenu();
    controller.updateWindowsMenu(menu);
    EXPECT_EQ((std::vector<std::string>{"Minimize", "Zoom", "Bring All to Front", "", "---", "",
                                        "  a main [on]", "  b minimised {mark 19}", "  c plain"}),
              Lines(menu));
}

// Applications launch through the target with their URI, folders nest, separators stay,
// placeholders and unknown kinds are left out; a list of nothing but a placeholder gives an
// empty menu, which the Dock menu does not attach.
TEST_F(DuiControllerWindowMenuTest, LaunchItemsNestAndAnEmptyListGivesAnEmptyMenu)
{
    using Item = cui::GuestAppMgr::LaunchMenuItem;
    auto app = [](const char *name) {
        cui::GuestAppMgr::LaunchMenuItemData data;
        data.localName = name;
        return new Item(data);
    };
    cui::GuestAppMgr::LaunchMenu root;
    root.mItems.push_back(app("Notes"));
    Item *folder = app("Tools");
    folder->mType = Item::FOLDER;
    folder->mSubmenu->mItems.push_back(app("Calc"));
    Item *inner = app("Deep");
    inner->mType = Item::FOLDER;
    inner->mSubmenu->mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));
    folder->mSubmenu->mItems.push_back(inner);
    root.mItems.push_back(folder);
    root.mItems.push_back(new Item(Item::SEPARATOR));
    root.mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));

    DUIDocument *document = Document("vm");
    NSMenu *menu =
        controller.menuForLaunchItems(DUIGuestAppLaunchItem::launchItemsWithMenu(root), document);
    EXPECT_EQ((std::vector<std::string>{"Notes", "Tools >", "| Calc", "| Deep >", "---"}),
              Lines(menu));
    NSMenuItem *notes = menu->itemArray()[0];
    EXPECT_EQ(sel_registerName("launchGuestApp:"), notes->action());
    EXPECT_EQ((id)document, notes->target());
    EXPECT_EQ("", notes->keyEquivalent());

    cui::GuestAppMgr::LaunchMenu empty;
    empty.mItems.push_back(new Item(Item::EMPTY_PLACEHOLDER));
    EXPECT_TRUE(
        controller.menuForLaunchItems(DUIGuestAppLaunchItem::launchItemsWithMenu(empty), document)
            ->itemArray()
            .empty());
}

// The Dock menu lists the documents without a leading separator; with nothing open it is
// empty.
TEST_F(DuiControllerWindowMenuTest, TheDockMenuListsTheDocumentsWithoutALeadingSeparator)
{
    EXPECT_TRUE(controller.applicationDockMenu(nullptr)->itemArray().empty());
    Window(Document("one"), nullptr);
    Window(Document("Two"), nullptr);
    EXPECT_EQ((std::vector<std::string>{"one", "---", "Two [on]"}),
              Lines(controller.applicationDockMenu(nullptr)));
}

class DuiControllerWindowMenuSeamworkTest : public ombrix::test::DuiSeamworkDocumentTest {
protected:
    std::vector<std::string> DockLines() { return Lines(menus.applicationDockMenu(nullptr)); }
    DUIControllerWindowMenu menus;
};

// A VM in Seamwork mode is listed without open windows, "No Windows" under it, and its lone VM
// window does not stand for it.
TEST_F(DuiControllerWindowMenuSeamworkTest, ASeamworkVMIsListedWithoutWindows)
{
    ASSERT_NO_FATAL_FAILURE(MakeDocument(false));
    DUIDocumentController::sharedDocumentController()->addDocument(document);
    EXPECT_TRUE(DockLines().empty());
    mgr->SetOnFlag(true);
    const std::string name = vm->name()->UTF8String();
    EXPECT_EQ((std::vector<std::string>{name, "  No Windows (off)"}), DockLines());

    auto *window = new VMWindowController;
    window->setShouldPowerDownVMOnClose(true);
    window->init();
    document->addWindowController(window);
    window->release();
    window->showWindow(nullptr);
    const std::string title = window->window()->title();
    EXPECT_EQ((std::vector<std::string>{name, "  " + title + " [on]"}), DockLines());
    mgr->SetOnFlag(false);
    EXPECT_EQ((std::vector<std::string>{title + " [on]"}), DockLines());
    window->close();
}

}  // namespace
