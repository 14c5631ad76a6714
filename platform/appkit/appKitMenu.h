// Menus as state holders with Cocoa's validation: an item whose target is nil is enabled
// when some responder on the chain takes its action and does not refuse it.
#pragma once

#include <string>
#include <vector>

#include "appKitApplication.h"
#include "appKitImage.h"
#include "carbonMenus.h"

// Posted with the menu as object when the user opens it (tracking begins) and closes it.
extern const char NSMenuDidBeginTrackingNotification[];
extern const char NSMenuDidEndTrackingNotification[];

// Item states: the check mark, none, the dash.
enum { NSControlStateValueOff = 0, NSControlStateValueOn = 1, NSControlStateValueMixed = -1 };

class NSMenuItem : public NSObject, public NSValidatedUserInterfaceItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSMenuItem *initWithTitle(const std::string &title, SEL action,
                              const std::string &keyEquivalent);
    // A new separator (autoreleased): no title, no action, never enabled.
    static NSMenuItem *separatorItem();
    bool isSeparatorItem() const { return separator_; }

    const std::string &title() const { return title_; }
    void setTitle(const std::string &title) { title_ = title; }
    SEL action() const override { return action_; }
    void setAction(SEL action) { action_ = action; }
    id target() const { return target_; }
    void setTarget(id target) { target_ = target; }
    int tag() const override { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::string &keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(const std::string &key) { keyEquivalent_ = key; }
    // Command alone unless set.
    unsigned keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
    void setKeyEquivalentModifierMask(unsigned mask) { keyEquivalentModifierMask_ = mask; }
    id representedObject() const { return representedObject_.get(); }
    void setRepresentedObject(id object);
    NSMenu *submenu() const { return submenu_.get(); }
    void setSubmenu(NSMenu *menu);
    int indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int level) { indentationLevel_ = level; }
    // The mark character its Carbon menu shows beside it (0: none); kept apart from state.
    int carbonMark() const { return carbonMark_; }
    void setCarbonMark(int mark) { carbonMark_ = mark; }
    const std::string &toolTip() const { return toolTip_; }
    void setToolTip(const std::string &toolTip) { toolTip_ = toolTip; }
    NSImage *image() const { return image_.get(); }
    void setImage(NSImage *image);
    // A custom view shown in place of the title (retained), or nil.
    NSView *view() const { return view_.get(); }
    void setView(NSView *view);

protected:
    ~NSMenuItem() override;

private:
    std::string title_;
    SEL action_ = nullptr;
    id target_ = nullptr;
    int tag_ = 0;
    int state_ = 0;
    bool enabled_ = true;
    std::string keyEquivalent_;
    unsigned keyEquivalentModifierMask_ = NSEventModifierFlagCommand;
    NSHolder<NSObject> representedObject_;
    NSHolder<NSMenu> submenu_;
    bool separator_ = false;
    int indentationLevel_ = 0;
    int carbonMark_ = 0;
    std::string toolTip_;
    NSHolder<NSImage> image_;
    NSHolder<NSView> view_;
};

class NSMenu : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSMenu *initWithTitle(const std::string &title);

    const std::string &title() const { return title_; }
    std::vector<NSMenuItem *> itemArray() const { return NSHeldObjects(items_); }
    void addItem(NSMenuItem *item);  // retained
    // Retained; an index past the end adds the item at the end.
    void insertItemAtIndex(NSMenuItem *item, size_t index);
    // Releases the item; an index past the end removes nothing.
    void removeItemAtIndex(size_t index);
    // The item with the tag, searched through the submenus too; NULL when none.
    NSMenuItem *itemWithTag(int tag) const;
    NSMenuItem *itemWithAction(SEL action) const;
    bool autoenablesItems() const { return autoenablesItems_; }
    void setAutoenablesItems(bool on) { autoenablesItems_ = on; }
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // Asks the delegate menuNeedsUpdate: (the application's Windows menu also asks the
    // application), then validates each item along the responder chain (validateMenuItem:,
    // else validateUserInterfaceItem:).
    void update();
    // Sends the item's action through the application; FALSE when nobody took it.
    bool performActionForItem(NSMenuItem *item);
    // A key-down whose characters and device-independent modifiers are an enabled item's
    // key equivalent performs that item (submenus too); TRUE when one did.
    bool performKeyEquivalent(NSEvent *event);
    // The height of the bar the main menu shows on the menu-bar screen.
    CGFloat menuBarHeight() const;
    // The user opens and closes the menu: each posts its tracking notification; an end
    // without a begin is logged and ignored.
    void beginTracking();
    void endTracking();
    bool isTracking() const { return tracking_; }
    // The menu's Carbon menu, made on first use and owned by the menu.
    MenuRef carbonMenu();
    // The bottom margin under the content as the menu last showed (when tracking began).
    CGFloat contentBottomMargin() const { return contentBottomMargin_; }
    void removeAllItems();
    // Shows the menu as a context menu of the view at the event's location (window
    // coordinates): the model tracks it open and closed at once and keeps what was shown
    // last (the menu is not retained).
    static void popUpContextMenu(NSMenu *menu, NSEvent *event, NSView *view);
    struct ContextMenuShown {
        NSMenu *menu;
        NSView *view;
        NSPoint location;
        int clickCount;
    };
    static const ContextMenuShown &lastContextMenu();

protected:
    ~NSMenu() override;

private:
    std::string title_;
    std::vector<NSHolder<NSMenuItem>> items_;
    bool autoenablesItems_ = true;
    id delegate_ = nullptr;
    bool tracking_ = false;
    MenuRef carbonMenu_ = nullptr;
    CGFloat contentBottomMargin_ = 0;
};

// An alert: a message, buttons answering their tags (1000, 1001, 1002 in the order added
// unless set), each with a key equivalent (Return on the first), and an optional suppression
// box. Its panel carries it for whoever answers the presentation.
class NSAlert;
class NSError;

class NSAlertPanel : public NSWindow {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSAlert *alert() const { return alert_; }
    void setAlert(NSAlert *alert) { alert_ = alert; }

private:
    NSAlert *alert_ = nullptr;  // not retained: the alert holds its panel
};

class NSAlert : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSAlert();
    // Autoreleased: the error's description as the message, its recovery suggestion as the
    // informative text and one "OK" button.
    static NSAlert *alertWithError(NSError *error);

    const std::string &messageText() const { return messageText_; }
    void setMessageText(const std::string &text) { messageText_ = text; }
    const std::string &informativeText() const { return informativeText_; }
    void setInformativeText(const std::string &text) { informativeText_ = text; }
    // The index of the new button.
    size_t addButtonWithTitle(const std::string &title);
    const std::vector<std::string> &buttonTitles() const { return buttons_; }
    // Of the button at an index of buttonTitles (an index outside: 0 and "", not set).
    int buttonTag(size_t index) const;
    void setButtonTag(size_t index, int tag);
    std::string buttonKeyEquivalent(size_t index) const;
    void setButtonKeyEquivalent(size_t index, const std::string &key);
    // 0 warning, 1 informational, 2 critical.
    int alertStyle() const { return alertStyle_; }
    void setAlertStyle(int style) { alertStyle_ = style; }
    const std::string &suppressionButtonTitle() const { return suppressionTitle_; }
    void setSuppressionButtonTitle(const std::string &title) { suppressionTitle_ = title; }
    bool showsSuppressionButton() const { return showsSuppressionButton_; }
    void setShowsSuppressionButton(bool on) { showsSuppressionButton_ = on; }
    int suppressionButtonState() const { return suppressionState_; }
    void setSuppressionButtonState(int state) { suppressionState_ = state; }
    NSAlertPanel *window() const { return panel_.get(); }

    int runModal();
    // The did-end selector receives (alert, return code, context).
    void beginSheetModalForWindow(NSWindow *window, id delegate, SEL didEndSelector,
                                  id contextInfo);

protected:
    ~NSAlert() override;

private:
    std::string messageText_;
    std::string informativeText_;
    std::vector<std::string> buttons_;
    std::vector<int> tags_;
    std::vector<std::string> keyEquivalents_;
    int alertStyle_ = 0;
    std::string suppressionTitle_ = "Do not show this message again";
    bool showsSuppressionButton_ = false;
    int suppressionState_ = 0;
    NSHolder<NSAlertPanel> panel_;
};
