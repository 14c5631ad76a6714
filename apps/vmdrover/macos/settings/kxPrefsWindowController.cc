/*
 * Runs the preferences window: a toolbar with an item for each pane, and the chosen pane's view as
 * the content. Loading the window creates the panes from the class list, keyed by identifier, and
 * the delegate methods pass those identifiers to the toolbar. Toolbar clicks and showWithPane both
 * end in showPreferencePane, which swaps the view, resizes the window and sets its title and
 * selected item. The window builder must be registered before the nib is loaded, so both ways of
 * opening the window see to that first. The General pane is built from a table of preferences.
 */
#include "kxPrefsWindowController.h"

#include "appKitCell.h"
#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitNib.h"
#include "appKitWindow.h"
#include "duiLocalized.h"
#include "duiPrefs.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "kxKeyboardPrefsPaneController.h"
#include "kxURLHandlingPrefsPaneController.h"
#include "vmDrawingAdditions.h"
#include "vmWindowAdditions.h"

using ns::Sel;

namespace {

const char kToolbarIdentifier[] = "KXPrefsWindowToolbar";
const NSRect kWindowFrame = {{0, 0}, {580, 360}};

// Gives an empty string when there is no text, so callers need no null check.
std::string Localized(const char *localizable)
{
    NSString *text = DUILocalizedString(localizable);
    return text != nullptr ? text->UTF8String() : std::string();
}

// Supplies the window in code under the controller's nib name. The flag limits registration to the
// first call, as show and showWithPane both come through here and may run many times.
void RegisterWindow()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        NSNibRegisterWindowBuilder(KXPrefsWindowController::windowNibName(), [] {
            return (new NSWindow)
                ->initWithContentRect(kWindowFrame,
                                      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                      NSBackingStoreBuffered, true);
        });
    }
}

KXPrefsWindowController *Self(id self)
{
    return static_cast<KXPrefsWindowController *>(self);
}

// The General pane's check boxes: each shows one application preference and sets it.
struct GeneralSwitch {
    const char *title;
    bool (*get)(DUIPrefs *prefs);
    void (*set)(DUIPrefs *prefs, bool on);
};
// A row's index becomes its check box's tag, so view() and the onSwitch: handler depend on the
// same order. A further preference needs only another row here.
const GeneralSwitch kGeneralSwitches[] = {
    {"@&!*@*@(msg.halvar.GeneralPrefsPane.confirmQuit)Confirm before quitting",
     [](DUIPrefs *p) { return p->confirmQuit(); },
     [](DUIPrefs *p, bool on) { p->setConfirmQuit(on); }},
    {"@&!*@*@(msg.halvar.GeneralPrefsPane.checkForUpdates)Check for updates automatically",
     [](DUIPrefs *p) { return p->shouldCheckWebForUpdates(); },
     [](DUIPrefs *p, bool on) { p->setShouldCheckWebForUpdates(on); }},
};
const CGFloat kGeneralRowHeight = 28;
const CGFloat kGeneralMargin = 20;

}  // namespace

// The pane interface

const NSClassInfo &KXPrefsPaneController::Class()
{
    static const NSClassInfo info("KXPrefsPaneController", &NSObject::Class());
    return info;
}

std::string KXPrefsPaneIdentifierWithSuffix(const char *suffix)
{
    return NSBundle_MainBundleIdentifier() + suffix;
}

// Returns the one shared list by reference, so a caller can change it; a change counts the next
// time createToolbar runs. The list's order is the toolbar's order, and its first usable entry is
// the pane shown on loading.
std::vector<KXPrefsPaneClass> &KXPrefsPaneClasses()
{
    static std::vector<KXPrefsPaneClass> panes = {
        {"KXGeneralPrefsPaneController", &KXGeneralPrefsPaneController::Make},
        {"KXKeyboardPrefsPaneController", &KXKeyboardPrefsPaneController::Make},
        {"KXURLHandlingPrefsPaneController", &KXURLHandlingPrefsPaneController::Make},
    };
    return panes;
}

// The General pane

const NSClassInfo &KXGeneralPrefsPaneController::Class()
{
    static const NSClassInfo info(
        "KXGeneralPrefsPaneController", &KXPrefsPaneController::Class(),
        {{"onSwitch:", "v@:@", [](id, NSInvocation &inv) {
              auto *box = dynamic_cast<NSButton *>(inv.arguments()[0].object);
              // A sender that is no button gets SIZE_MAX and a negative tag wraps to a huge
              // number, so the single bound check below rejects both.
              const size_t row = box != nullptr ? (size_t)box->tag() : SIZE_MAX;
              if (row < std::size(kGeneralSwitches)) {
                  kGeneralSwitches[row].set(DUIPrefs::sharedPrefs(), box->state() == 1);
              }
              return NSArgument();
          }}});
    return info;
}

KXGeneralPrefsPaneController::~KXGeneralPrefsPaneController() {}

std::string KXGeneralPrefsPaneController::identifier()
{
    return KXPrefsPaneIdentifierWithSuffix("kxGeneralPrefsPane");
}

std::string KXGeneralPrefsPaneController::label()
{
    return Localized("@&!*@*@(msg.halvar.GeneralPrefsPane)General");
}

NSImage *KXGeneralPrefsPaneController::icon()
{
    return NSImage::imageNamed("toolbar-settings");
}

NSView *KXGeneralPrefsPaneController::view()
{
    // The view is built once and kept, so returning to this pane shows the same check boxes.
    if (view_ != nullptr) {
        return view_.get();
    }
    const size_t rows = std::size(kGeneralSwitches);
    const CGFloat height = 2 * kGeneralMargin + rows * kGeneralRowHeight;
    view_ = NSHolder<NSView>::Adopt(
        (new NSView)->initWithFrame(NSMakeRect(0, 0, kWindowFrame.size.width, height)));
    DUIPrefs *prefs = DUIPrefs::sharedPrefs();
    for (size_t i = 0; i < rows; i++) {
        // Rows are laid out from the top down while y grows upward. Two rows give a height of 2 *
        // 20 + 2 * 28 = 96, which puts the first box at y = 96 - 20 - 28 = 48 and the second at
        // 20.
        const CGFloat y = height - kGeneralMargin - (i + 1) * kGeneralRowHeight;
        auto box = NSAdopt(static_cast<NSButton *>(
            (new NSButton)
                ->initWithFrame(NSMakeRect(kGeneralMargin, y,
                                           kWindowFrame.size.width - 2 * kGeneralMargin,
                                           kGeneralRowHeight))));
        box->cell()->setButtonType(NSSwitchButton);
        box->setTitle(Localized(kGeneralSwitches[i].title));
        box->setTag((int)i);
        box->setState(kGeneralSwitches[i].get(prefs) ? 1 : 0);
        box->setTarget(this);
        // The click finds its handler by this selector name, so it must match the one listed in
        // Class().
        box->setAction(Sel("onSwitch:"));
        view_->addSubview(box.get());
    }
    return view_.get();
}

// The window

const NSClassInfo &KXPrefsWindowController::Class()
{
    static const NSClassInfo info("KXPrefsWindowController", &VMOneShotWindowController::Class(),
                                  {{"onToolbarItemClicked:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        Self(self)->onToolbarItemClicked(inv.arguments()[0].object);
                                        return NSArgument();
                                    }},
                                   {"cancel:", "v@:@", [](id self, NSInvocation &inv) {
                                        Self(self)->cancel(inv.arguments()[0].object);
                                        return NSArgument();
                                    }}});
    return info;
}

KXPrefsWindowController *KXPrefsWindowController::instance()
{
    return VMOneShotWindowController::instance<KXPrefsWindowController>();
}

void KXPrefsWindowController::show()
{
    RegisterWindow();
    KXPrefsWindowController *controller = loadNib<KXPrefsWindowController>();
    NSWindow *window = controller->window();
    // Only a hidden window is placed, so calling show again leaves an open one where the user put
    // it.
    if (!window->isVisible()) {
        NSWindowVMAppKitAdditions::setFrameOrCenterUsingName(window, windowNibName());
    }
    VMOneShotWindowController::show<KXPrefsWindowController>();
}

void KXPrefsWindowController::showWithPane(const std::string &identifier)
{
    KXPrefsWindowController *existing = instance();
    // Read before anything is loaded or shown, so that the pane change is animated only in a
    // window already on screen.
    const bool visible = existing != nullptr && existing->window()->isVisible();
    RegisterWindow();
    loadNib<KXPrefsWindowController>()->showPreferencePane(identifier, visible);
    // Comes after the pane is chosen, so a hidden window appears with that pane already in it.
    show();
}

KXPrefsWindowController::~KXPrefsWindowController()
{
    // The loaded check comes first because window() could otherwise load the window during
    // destruction. A toolbar does not retain its delegate, so the pointer is cleared in case the
    // toolbar outlives this controller.
    if (isWindowLoaded() && window()->toolbar() != nullptr) {
        window()->toolbar()->setDelegate(nullptr);
    }
}

void KXPrefsWindowController::windowDidLoad()
{
    // Must run first: it fills paneIdentifiers_, from which the initial pane is taken.
    createToolbar();
    if (!paneIdentifiers_.empty()) {
        showPreferencePane(paneIdentifiers_.front(), false);
    }
}

void KXPrefsWindowController::createToolbar()
{
    for (const KXPrefsPaneClass &pane : KXPrefsPaneClasses()) {
        // The holder takes over the reference the factory returns. An entry without a factory, or
        // whose factory returns null, is skipped.
        auto controller = NSHolder<KXPrefsPaneController>::Adopt(
            pane.create != nullptr ? pane.create() : nullptr);
        if (controller == nullptr) {
            continue;
        }
        const std::string identifier = controller->identifier();
        // The first pane with an identifier wins. A later one is released by its holder, which
        // keeps the ordered list and the map in step.
        if (paneControllers_.count(identifier) != 0) {
            continue;
        }
        paneIdentifiers_.push_back(identifier);
        paneControllers_[identifier] = std::move(controller);
    }
    // The model's toolbars are never customised nor saved, and its windows have no button
    // that hides the toolbar.
    auto toolbar = NSAdopt((new NSToolbar)->initWithIdentifier(kToolbarIdentifier));
    // Set only after the identifiers are complete, because the toolbar asks its delegate for them
    // and for the items.
    toolbar->setDelegate(this);
    window()->setToolbar(toolbar.get());
}

KXPrefsPaneController *KXPrefsWindowController::paneController(const std::string &identifier) const
{
    auto found = paneControllers_.find(identifier);
    return found != paneControllers_.end() ? found->second.get() : nullptr;
}

void KXPrefsWindowController::showPreferencePane(const std::string &identifier, bool animate)
{
    NSWindow *window = this->window();
    // Taking the focus away makes a field being edited finish first. If it refuses, the switch is
    // dropped and the old pane stays with its edit.
    if (window->isVisible() && !window->makeFirstResponder(nullptr)) {
        return;
    }
    KXPrefsPaneController *pane = paneController(identifier);
    NSView *view = pane != nullptr ? pane->view() : nullptr;
    if (view == nullptr) {
        return;
    }
    NSView *content = window->contentView();
    // Looking at the front subview is enough, since the content holds one pane at a time. A pane
    // that is already showing is left in place.
    if (!content->subviews().empty() && content->subviews().front() != view) {
        VMRemoveAllSubviews(content);
    }
    const NSRect w = window->frame();
    const NSRect p = view->frame();
    const NSRect c = content->frame();
    // The frame's height minus the content's is what the title bar and toolbar take up, and the
    // pane's height is added to that. Moving y by the change keeps the top edge still: a frame 382
    // high with 360 of content and a pane of 96 becomes 118 high, and y rises by 264.
    const CGFloat height = w.size.height - c.size.height + p.size.height;
    window->setFrame(
        NSMakeRect(w.origin.x, w.origin.y + w.size.height - height, p.size.width, height), true,
        animate);
    window->setTitle(pane->label());
    window->toolbar()->setSelectedItemIdentifier(identifier);
    // The flexible margin above the pane lets it keep its size and its place at the bottom when
    // the content's height changes.
    view->setAutoresizingMask(NSViewMaxYMargin);
    if (view->superview() != content) {
        content->addSubview(view);
    }
}

void KXPrefsWindowController::cancel(id)
{
    window()->close();
}

void KXPrefsWindowController::onToolbarItemClicked(id sender)
{
    auto *item = dynamic_cast<NSToolbarItem *>(sender);
    KXPrefsPaneController *pane =
        item != nullptr ? paneController(item->itemIdentifier()) : nullptr;
    // The title is the shown pane's label, so a match means the pane is already up and the click
    // needs no work.
    if (pane == nullptr || window()->title() == pane->label()) {
        return;
    }
    showPreferencePane(item->itemIdentifier(), true);
}

// The allowed, default and selectable lists are the same, so each pane gets an item from the start
// and can be marked as the current one.
std::vector<std::string> KXPrefsWindowController::toolbarAllowedItemIdentifiers(NSToolbar *)
{
    return paneIdentifiers_;
}

std::vector<std::string> KXPrefsWindowController::toolbarDefaultItemIdentifiers(NSToolbar *)
{
    return paneIdentifiers_;
}

std::vector<std::string> KXPrefsWindowController::toolbarSelectableItemIdentifiers(NSToolbar *)
{
    return paneIdentifiers_;
}

NSToolbarItem *KXPrefsWindowController::toolbarItemForItemIdentifier(NSToolbar *,
                                                                     const std::string &identifier,
                                                                     bool)
{
    // An identifier without a pane yields no item.
    KXPrefsPaneController *pane = paneController(identifier);
    if (pane == nullptr) {
        return nullptr;
    }
    auto *item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
    item->setTarget(this);
    item->setAction(Sel("onToolbarItemClicked:"));
    const std::string label = pane->label();
    item->setLabel(label);
    item->setPaletteLabel(label);
    item->setImage(pane->icon());
    // Balances the reference from new, so the caller gets an item it need not release.
    item->autorelease();
    return item;
}
