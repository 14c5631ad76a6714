#include "appKitMenu.h"

#include <algorithm>

#include "appKitImage.h"

#include "appKitScreen.h"
#include "carbonControlEvents.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"

#include "log.h"

const NSClassInfo &NSMenuItem::Class()
{
    static const NSClassInfo info(
        "NSMenuItem", &NSObject::Class(),
        {{"representedObject", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<NSMenuItem *>(self)->representedObject());
          }},
         {"setView:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<NSMenuItem *>(self)->setView(
                  static_cast<NSView *>(inv.arguments().at(0).object));
              return NSArgument();
          }}});
    return info;
}

NSMenuItem *NSMenuItem::initWithTitle(const std::string &title, SEL action,
                                      const std::string &keyEquivalent)
{
    title_ = title;
    action_ = action;
    keyEquivalent_ = keyEquivalent;
    return this;
}

NSMenuItem::~NSMenuItem() {}

void NSMenuItem::setView(NSView *view)
{
    view_.reset(view);
}

NSMenuItem *NSMenuItem::separatorItem()
{
    auto *item = (new NSMenuItem)->initWithTitle("", nullptr, "");
    item->separator_ = true;
    item->enabled_ = false;
    return static_cast<NSMenuItem *>(item->autorelease());
}

void NSMenuItem::setImage(NSImage *image)
{
    image_.reset(image);
}

void NSMenuItem::setRepresentedObject(id object)
{
    representedObject_.reset(object);
}

void NSMenuItem::setSubmenu(NSMenu *menu)
{
    submenu_.reset(menu);
}

const NSClassInfo &NSMenu::Class()
{
    static const NSClassInfo info("NSMenu", &NSObject::Class());
    return info;
}

NSMenu *NSMenu::initWithTitle(const std::string &title)
{
    title_ = title;
    return this;
}

CGFloat NSMenu::menuBarHeight() const
{
    return kNSScreenMenuBarHeight;
}

const char NSMenuDidBeginTrackingNotification[] = "NSMenuDidBeginTrackingNotification";
const char NSMenuDidEndTrackingNotification[] = "NSMenuDidEndTrackingNotification";

MenuRef NSMenu::carbonMenu()
{
    if (carbonMenu_ == nullptr) {
        carbonMenu_ = CreateNewMenu();
        Carbon_SetMenuOwner(carbonMenu_, this);
    }
    return carbonMenu_;
}

void NSMenu::beginTracking()
{
    contentBottomMargin_ = HIMenuShow(carbonMenu());
    tracking_ = true;
    NSNotificationCenter::defaultCenter()->postNotificationName(NSMenuDidBeginTrackingNotification,
                                                                this);
}

void NSMenu::endTracking()
{
    if (!tracking_) {
        Log("%s: menu \"%s\" is not being tracked\n", __func__, title_.c_str());
        return;
    }
    tracking_ = false;
    NSNotificationCenter::defaultCenter()->postNotificationName(NSMenuDidEndTrackingNotification,
                                                                this);
}

NSMenu::~NSMenu()
{
    DisposeMenu(carbonMenu_);
}

void NSMenu::addItem(NSMenuItem *item)
{
    if (item != nullptr) {
        items_.emplace_back(item);
    }
}

void NSMenu::insertItemAtIndex(NSMenuItem *item, size_t index)
{
    if (item != nullptr) {
        items_.insert(items_.begin() + (ptrdiff_t)std::min(index, items_.size()),
                      NSHolder<NSMenuItem>(item));
    }
}

void NSMenu::removeItemAtIndex(size_t index)
{
    if (index < items_.size()) {
        const NSHolder<NSMenuItem> item = std::move(items_[index]);
        items_.erase(items_.begin() + (ptrdiff_t)index);
    }
}

NSMenuItem *NSMenu::itemWithTag(int tag) const
{
    for (NSMenuItem *item : NSHeldObjects(items_)) {
        if (item->tag() == tag) {
            return item;
        }
        if (item->submenu() != nullptr) {
            if (NSMenuItem *found = item->submenu()->itemWithTag(tag)) {
                return found;
            }
        }
    }
    return nullptr;
}

NSMenuItem *NSMenu::itemWithAction(SEL action) const
{
    for (NSMenuItem *item : NSHeldObjects(items_)) {
        if (item->action() == action && action != nullptr) {
            return item;
        }
        if (item->submenu() != nullptr) {
            if (NSMenuItem *found = item->submenu()->itemWithAction(action)) {
                return found;
            }
        }
    }
    return nullptr;
}

namespace {

// Shift is part of the chord: the item's lower-case key with Shift in its mask is the
// upper-case character the event carries.
bool KeyEquivalentMatches(const NSMenuItem *item, const std::string &characters, unsigned modifiers)
{
    const std::string &key = item->keyEquivalent();
    if (key.empty() || item->keyEquivalentModifierMask() != modifiers) {
        return false;
    }
    if (key == characters) {
        return true;
    }
    return (modifiers & NSEventModifierFlagShift) != 0 && key.size() == 1 &&
           characters.size() == 1 && key[0] >= 'a' && key[0] <= 'z' &&
           characters[0] == key[0] - 'a' + 'A';
}

}  // namespace

bool NSMenu::performKeyEquivalent(NSEvent *event)
{
    if (event == nullptr || event->type() != NSEventTypeKeyDown) {
        return false;
    }
    // A delegate that answers NO keeps this menu out of the search.
    NSArgument has;
    if (NSSendIfAnswered(delegate_, "menuHasKeyEquivalent:forEvent:target:action:",
                         {NSArgument::Object(this), NSArgument::Object(event),
                          NSArgument::Integer(0), NSArgument::Integer(0)},
                         &has) &&
        has.integer == 0) {
        return false;
    }
    // Caps Lock changes no key equivalent.
    unsigned modifiers =
        event->modifierFlags() & 0xffff0000u & ~unsigned(NSEventModifierFlagCapsLock);
    for (NSMenuItem *item : NSHeldObjects(items_)) {
        if (item->submenu() != nullptr && item->submenu()->performKeyEquivalent(event)) {
            return true;
        }
        if (KeyEquivalentMatches(item, event->characters(), modifiers) && item->isEnabled()) {
            return performActionForItem(item);
        }
    }
    return false;
}

void NSMenu::update()
{
    NSSendIfAnswered(delegate_, "menuNeedsUpdate:", {NSArgument::Object(this)});
    // The application object hears of its Windows menu as it does of the menus it delegates,
    // without keeping the menu's key equivalents from the search as a delegate would.
    if (NSApp != nullptr && this == NSApp->windowsMenu() && delegate_ != NSApp) {
        NSSendIfAnswered(NSApp, "menuNeedsUpdate:", {NSArgument::Object(this)});
    }
    for (NSMenuItem *item : NSHeldObjects(items_)) {
        if (item->submenu() != nullptr) {
            item->submenu()->update();
        }
        if (!autoenablesItems_ || item->action() == nullptr) {
            continue;
        }
        id target =
            item->target() != nullptr ? item->target() : NSApp->targetForAction(item->action());
        bool enabled = target != nullptr && target->respondsToSelector(item->action());
        NSArgument answer;
        if (enabled &&
            (NSSendIfAnswered(target, "validateMenuItem:", {NSArgument::Object(item)}, &answer) ||
             NSSendIfAnswered(target, "validateUserInterfaceItem:", {NSArgument::Object(item)},
                              &answer))) {
            enabled = answer.integer != 0;
        }
        item->setEnabled(enabled);
    }
}

bool NSMenu::performActionForItem(NSMenuItem *item)
{
    if (item == nullptr || !item->isEnabled()) {
        return false;
    }
    return NSApp->sendAction(item->action(), item->target(), item);
}

const NSClassInfo &NSAlertPanel::Class()
{
    static const NSClassInfo info("NSAlertPanel", &NSWindow::Class());
    return info;
}

const NSClassInfo &NSAlert::Class()
{
    static const NSClassInfo info("NSAlert", &NSObject::Class());
    return info;
}

NSAlert *NSAlert::alertWithError(NSError *error)
{
    auto *alert = new NSAlert;
    alert->setMessageText(error != nullptr ? error->localizedDescription() : std::string());
    alert->setInformativeText(error != nullptr ? error->localizedRecoverySuggestion()
                                               : std::string());
    alert->addButtonWithTitle("OK");
    alert->autorelease();
    return alert;
}

NSAlert::NSAlert()
{
    panel_ = NSAdopt(new NSAlertPanel);
    panel_->initWithContentRect(NSMakeRect(0, 0, 420, 150), NSWindowStyleMaskTitled,
                                NSBackingStoreBuffered, false);
    panel_->setAlert(this);
}

NSAlert::~NSAlert()
{
    panel_->setAlert(nullptr);
}

size_t NSAlert::addButtonWithTitle(const std::string &title)
{
    buttons_.push_back(title);
    tags_.push_back(NSAlertFirstButtonReturn + (int)(buttons_.size() - 1));
    keyEquivalents_.push_back(buttons_.size() == 1 ? "\r" : "");
    return buttons_.size() - 1;
}

int NSAlert::buttonTag(size_t index) const
{
    return index < tags_.size() ? tags_[index] : 0;
}

void NSAlert::setButtonTag(size_t index, int tag)
{
    if (index < tags_.size()) {
        tags_[index] = tag;
    }
}

std::string NSAlert::buttonKeyEquivalent(size_t index) const
{
    return index < keyEquivalents_.size() ? keyEquivalents_[index] : std::string();
}

void NSAlert::setButtonKeyEquivalent(size_t index, const std::string &key)
{
    if (index < keyEquivalents_.size()) {
        keyEquivalents_[index] = key;
    }
}

int NSAlert::runModal()
{
    if (buttons_.empty()) {
        addButtonWithTitle("OK");
    }
    return NSApp->runModalForWindow(panel_.get());
}

void NSAlert::beginSheetModalForWindow(NSWindow *window, id delegate, SEL didEndSelector,
                                       id contextInfo)
{
    if (buttons_.empty()) {
        addButtonWithTitle("OK");
    }
    NSApp->beginSheet(panel_.get(), window, delegate, didEndSelector, contextInfo, this);
}

void NSMenu::removeAllItems()
{
    while (!items_.empty()) {
        removeItemAtIndex(items_.size() - 1);
    }
}

namespace {

NSMenu::ContextMenuShown &LastContextMenu()
{
    static NSMenu::ContextMenuShown shown{};
    return shown;
}

}  // namespace

void NSMenu::popUpContextMenu(NSMenu *menu, NSEvent *event, NSView *view)
{
    if (menu == nullptr || event == nullptr) {
        return;
    }
    LastContextMenu() = {menu, view, event->locationInWindow(), event->clickCount()};
    menu->beginTracking();
    menu->endTracking();
}

const NSMenu::ContextMenuShown &NSMenu::lastContextMenu()
{
    return LastContextMenu();
}
