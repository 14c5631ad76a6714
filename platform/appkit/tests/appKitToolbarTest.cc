// A window's toolbar as the window server hears it: its items validated along their targets,
// their labels, images (as pixels) and kinds, the display and size modes, told again only when
// what it shows changed; a choice told back sends the item's action.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitRecorder.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "runLoopPass.h"

namespace {

// Takes "toolbarGo:" and "toolbarStop:"; validateToolbarItem: refuses the tags it is told to.
class ToolbarTarget : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "AppKitToolbarTestTarget", &NSObject::Class(),
            {{"toolbarGo:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<ToolbarTarget *>(self)->taken.push_back("go");
                  return NSArgument();
              }},
             {"toolbarStop:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<ToolbarTarget *>(self)->taken.push_back("stop");
                  return NSArgument();
              }},
             {"validateToolbarItem:", "c@:@", [](id self, NSInvocation &inv) {
                  auto *item = static_cast<NSToolbarItem *>(inv.arguments()[0].object);
                  return NSArgument::Integer(static_cast<ToolbarTarget *>(self)->refused !=
                                             item->tag());
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    std::vector<std::string> taken;
    int refused = -1;
};
NS_REGISTER_CLASS(ToolbarTarget);

NSToolbarItem *Item(const char *identifier, const char *label, const char *action, int tag,
                    id target)
{
    auto *item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
    item->autorelease();
    item->setLabel(label);
    item->setToolTip(std::string("tip of ") + label);
    if (action != nullptr) {
        item->setAction(sel_registerName(action));
    }
    item->setTag(tag);
    item->setTarget(target);
    return item;
}

std::string Shown(const AppKitRecorder::Toolbar &t)
{
    std::string text;
    for (const AppKitRecorder::ToolbarItem &item : t.items) {
        text += (text.empty() ? "" : "|") + std::to_string(item.kind) + ":" + item.label +
                (item.enabled ? "" : " off") + (item.selected ? " selected" : "");
    }
    return text;
}

TEST(AppKitToolbarTest, TheWindowServerHearsTheItemsAsValidatedAndOnlyWhatChanged)
{
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    auto *target = new ToolbarTarget;
    NSWindow *window = (new NSWindow)
                           ->initWithContentRect(NSMakeRect(0, 0, 300, 200),
                                                 NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                 false);
    const int number = window->windowNumber();
    auto *toolbar = (new NSToolbar)->initWithIdentifier("test.toolbar");
    // A 2 x 1 image: red, then half-transparent blue, in RGBA.
    NSImage *image = NSBitmapImageRep::imageRepWithPixels(2, 1, {255, 0, 0, 255, 0, 0, 255, 128})
                         ->image();
    ASSERT_NE(nullptr, image);
    NSToolbarItem *go = Item("go", "Go", "toolbarGo:", 1, target);
    go->setImage(image);
    toolbar->insertItem(go, 0);
    toolbar->insertItem(Item(NSToolbarSeparatorItemIdentifier, "", nullptr, 0, nullptr), 1);
    toolbar->insertItem(Item("stop", "Stop", "toolbarStop:", 2, target), 2);
    toolbar->insertItem(Item(NSToolbarFlexibleSpaceItemIdentifier, "", nullptr, 0, nullptr), 3);
    // Nobody along the chain takes this action.
    toolbar->insertItem(Item("lost", "Lost", "toolbarNobodyTakes:", 3, nullptr), 4);
    toolbar->insertItem(Item(NSToolbarSpaceItemIdentifier, "", nullptr, 0, nullptr), 5);
    // An item of a button view shows the button's title, image and state, and clicks it.
    auto *button = static_cast<NSButton *>((new NSButton)->initWithFrame(NSMakeRect(0, 0, 40, 25)));
    button->setTitle("Viewed");
    button->setImage(image);
    button->setTarget(target);
    button->setAction(sel_registerName("toolbarGo:"));
    NSToolbarItem *viewed = Item("viewed", "", nullptr, 0, nullptr);
    viewed->setView(button);
    button->release();
    toolbar->insertItem(viewed, 6);
    target->refused = 2;
    window->setToolbar(toolbar);
    toolbar->release();

    AppKitRecorder::Toolbar t = recorder.toolbar(number);
    EXPECT_EQ("0:Go|3:|0:Stop off|2:|0:Lost off|1:|0:Viewed", Shown(t));
    ASSERT_EQ(7u, t.items.size());
    EXPECT_EQ(t.items[0].image, t.items[6].image);
    EXPECT_EQ("tip of Go", t.items[0].toolTip);
    ASSERT_EQ(2u, t.items[0].imageWidth);
    ASSERT_EQ(1u, t.items[0].imageHeight);
    EXPECT_EQ((std::vector<uint32>{0xffff0000, 0x800000ff}), t.items[0].image);
    EXPECT_TRUE(t.items[2].image.empty());
    EXPECT_EQ(NSToolbarDisplayModeDefault, t.displayMode);
    EXPECT_EQ(NSToolbarSizeModeDefault, t.sizeMode);

    // Nothing changed: not told again. A change of the target's answer is.
    window->orderFront(nullptr);
    const int told = recorder.toolbar(number).told;
    AppKit_UpdateToolbars();
    EXPECT_EQ(told, recorder.toolbar(number).told);
    target->refused = 1;
    AppKit_UpdateToolbars();
    t = recorder.toolbar(number);
    EXPECT_EQ(told + 1, t.told);
    EXPECT_EQ("0:Go off|3:|0:Stop|2:|0:Lost off|1:|0:Viewed", Shown(t));

    // The modes, the selection and hiding.
    toolbar->setDisplayMode(NSToolbarDisplayModeIconOnly);
    toolbar->setSizeMode(NSToolbarSizeModeSmall);
    toolbar->setSelectedItemIdentifier("stop");
    t = recorder.toolbar(number);
    EXPECT_EQ(NSToolbarDisplayModeIconOnly, t.displayMode);
    EXPECT_EQ(NSToolbarSizeModeSmall, t.sizeMode);
    EXPECT_EQ("0:Go off|3:|0:Stop selected|2:|0:Lost off|1:|0:Viewed", Shown(t));
    toolbar->setDisplayMode(99);
    EXPECT_EQ(NSToolbarDisplayModeDefault, recorder.toolbar(number).displayMode);
    window->toggleToolbarShown(nullptr);
    EXPECT_EQ("", Shown(recorder.toolbar(number)));
    window->toggleToolbarShown(nullptr);
    EXPECT_EQ(7u, recorder.toolbar(number).items.size());

    // A choice sends the action of an enabled item only; an index past the items is ignored.
    for (size_t index : {size_t(0), size_t(2), size_t(4), size_t(5), size_t(6), size_t(7),
                         size_t(99)}) {
        AppKit_ToolbarItemChosen(number, index);
    }
    EXPECT_EQ((std::vector<std::string>{"stop", "go"}), target->taken);
    // A button turned off is shown off.
    button->setEnabled(false);
    AppKit_UpdateToolbars();
    EXPECT_FALSE(recorder.toolbar(number).items[6].enabled);

    // The window's toolbar taken away: the window server shows none.
    window->setToolbar(nullptr);
    EXPECT_EQ("", Shown(recorder.toolbar(number)));
    window->close();
    target->release();
}

// An item without a target is validated, and chosen, along the chain of the toolbar's own
// window even while another window is key; a change of what that chain answers shows once
// the loop is about to wait, with no event or drawing in between.
TEST(AppKitToolbarTest, ItemsValidateAlongTheirOwnWindowsChainWhileAnotherWindowIsKey)
{
    NSAutoreleasePool pool;
    AppKitRecorder recorder;
    // The toolbar's window's delegate takes the action; the key window's refuses it.
    struct Side {
        NSWindow *window;
        ToolbarTarget *delegate;
    } sides[2];
    for (Side &side : sides) {
        side.window = (new NSWindow)
                          ->initWithContentRect(NSMakeRect(0, 0, 300, 200),
                                                NSWindowStyleMaskTitled, NSBackingStoreBuffered,
                                                false);
        side.delegate = new ToolbarTarget;
        side.window->setDelegate(side.delegate);
    }
    Side &own = sides[0], &key = sides[1];
    key.delegate->refused = 1;
    auto *toolbar = (new NSToolbar)->initWithIdentifier("test.toolbar");
    toolbar->insertItem(Item("go", "Go", "toolbarGo:", 1, nullptr), 0);
    own.window->setToolbar(toolbar);
    toolbar->release();
    own.window->orderFront(nullptr);
    key.window->makeKeyAndOrderFront(nullptr);
    ASSERT_EQ(key.window, NSApp->keyWindow());
    const int number = own.window->windowNumber();

    AppKit_UpdateToolbars();
    EXPECT_EQ("0:Go", Shown(recorder.toolbar(number)));
    AppKit_ToolbarItemChosen(number, 0);
    EXPECT_EQ((std::vector<std::string>{"go"}), own.delegate->taken);
    EXPECT_TRUE(key.delegate->taken.empty());

    own.delegate->refused = 1;
    ombrix::test::RunLoopOnePass();
    EXPECT_EQ("0:Go off", Shown(recorder.toolbar(number)));
    own.delegate->refused = -1;
    ombrix::test::RunLoopOnePass();
    EXPECT_EQ("0:Go", Shown(recorder.toolbar(number)));

    for (Side &side : sides) {
        side.window->setToolbar(nullptr);
        side.window->setDelegate(nullptr);
        side.window->close();
        side.delegate->release();
    }
}

}  // namespace
