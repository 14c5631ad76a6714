/*
 * Builds the pane for a multiple selection in code and keeps its Delete item in step with the
 * library window. Creation registers a nib builder, loads it to fill the outlets, then becomes the
 * toolbar's delegate, so the toolbar gets its item list and its items from the methods below. The
 * VM count and the delete permission are asked of the window at each call and not stored, so a
 * changed selection shows only after updateButtons or updateEverything runs.
 */
#include "kxLibraryMultiSelectViewController.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitNib.h"
#include "appKitToolbar.h"
#include "appKitWorkspace.h"
#include "duiLocalized.h"
#include "foundationText.h"
#include "kxLibraryWindowController.h"
#include "vmLibraryEntry.h"

// Links the default item list, the item factory and the lookup in updateButtons; all three must
// use this same identifier.
const char KXLibraryMultiSelectDeleteItemIdentifier[] = "toolbar-delete";

namespace {

const char kNibName[] = "kxLibraryMultiSelectView";
// The system's toolbar delete icon: the HFS file type 'tdel'.
constexpr uint32 kToolbarDeleteIconType = 0x7464656c;

std::string Localized(const char *text)
{
    return ns::Text(DUILocalizedString(text));
}

// The field and the toolbar are adopted, so their local references end with this function and the
// superview keeps them. The top view is not adopted: its reference goes out with the returned list
// of top-level objects.
std::vector<id> BuildMultiSelectView(KXLibraryMultiSelectViewController *owner)
{
    auto *view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    owner->setOutlet("view", view);
    auto name = NSAdopt((new NSTextField)->initWithFrame(NSMakeRect(20, 250, 300, 20)));
    view->addSubview(name.get());
    owner->setOutlet("nameField", name.get());
    auto toolbar = NSAdopt((new VMToolbarView)->initWithFrame(NSMakeRect(0, 0, 400, 48)));
    view->addSubview(toolbar.get());
    owner->setOutlet("infoViewToolbar", toolbar.get());
    return {view};
}

}  // namespace

KXLibraryMultiSelectViewController *KXLibraryMultiSelectViewController::viewControllerWithDelegate(
    KXLibraryWindowController *window)
{
    auto *controller = (new KXLibraryMultiSelectViewController)->initWithDelegate(window);
    controller->autorelease();
    return controller;
}

KXLibraryMultiSelectViewController *KXLibraryMultiSelectViewController::initWithDelegate(
    KXLibraryWindowController *window)
{
    delegate_ = window;
    static std::once_flag once;
    // Each new pane passes here, but the builder is registered once per process. It has to happen
    // before loadNibNamed, which asks for the same name.
    std::call_once(once, [] {
        NSNibRegisterBuilder(kNibName, [](id owner) {
            return BuildMultiSelectView(static_cast<KXLibraryMultiSelectViewController *>(owner));
        });
    });
    loadNibNamed(kNibName);
    // The outlet is null if the load did not set it; updateButtons makes the same check.
    if (infoViewToolbar_ != nullptr) {
        infoViewToolbar_->setDelegate(this);
    }
    blankScreenshotCount_ = 3;
    return this;
}

KXLibraryMultiSelectViewController::~KXLibraryMultiSelectViewController() {}

void KXLibraryMultiSelectViewController::setLibraryEntry(VMLibraryEntry *entry)
{
    libraryEntry_.reset(entry);
}

std::string KXLibraryMultiSelectViewController::name() const
{
    // Without a window the count is 0, and the English text reads "Virtual Machines: 0".
    return ns::Text(
        DUILocalizedFormat("@&!*@*@(msg.halvar.library.selectedVMCount)Virtual Machines: %d",
                           delegate_ != nullptr ? delegate_->selectedVMCount() : 0));
}

bool KXLibraryMultiSelectViewController::isDeleteEntryEnabled()
{
    return delegate_ != nullptr && delegate_->isDeleteEnabled();
}

std::string KXLibraryMultiSelectViewController::tooltipStringForDeleteButton()
{
    // Takes the same test as the enabled flag, so the text explains a disabled button instead of
    // offering the removal.
    return Localized(isDeleteEntryEnabled()
                         ? "@&!*@*@(msg.dui.toolbar.deleteMultiple.tooltip)Remove the selected "
                           "virtual machines from the library."
                         : "@&!*@*@(msg.dui.toolbar.deleteMultiple.disabled.tooltip)Some or all "
                           "of the selected virtual machines cannot be deleted.");
}

void KXLibraryMultiSelectViewController::updateButtons()
{
    NSToolbarItem *item =
        infoViewToolbar_ != nullptr
            ? infoViewToolbar_->itemWithIdentifier(KXLibraryMultiSelectDeleteItemIdentifier)
            : nullptr;
    // The toolbar may not hold the item, in which case there is nothing to update.
    if (item != nullptr) {
        item->setEnabled(isDeleteEntryEnabled());
        item->setToolTip(tooltipStringForDeleteButton());
    }
}

void KXLibraryMultiSelectViewController::updateEverything()
{
    updateInfoViewLayout();
    updateNameField();
    updateButtons();
}

void KXLibraryMultiSelectViewController::closeViewController()
{
    // Lets go of the entry first, so the base class closes a pane that no longer has one.
    setLibraryEntry(nullptr);
    KXLibraryEntryBaseViewController::closeViewController();
}

std::vector<std::string> KXLibraryMultiSelectViewController::toolbarViewAllowedItemIdentifiers(
    VMToolbarView *view)
{
    // Allowing just the default items leaves nothing else to add to this toolbar.
    return toolbarViewDefaultItemIdentifiers(view);
}

std::vector<std::string> KXLibraryMultiSelectViewController::toolbarViewDefaultItemIdentifiers(
    VMToolbarView *)
{
    // The flexible space takes the spare width and so pushes Delete to the far end.
    return {NSToolbarFlexibleSpaceItemIdentifier, KXLibraryMultiSelectDeleteItemIdentifier};
}

NSToolbarItem *KXLibraryMultiSelectViewController::toolbarViewItemForItemIdentifier(
    VMToolbarView *, const std::string &identifier, bool)
{
    // Other identifiers, the flexible space among them, get no item from here.
    if (identifier != KXLibraryMultiSelectDeleteItemIdentifier) {
        return nullptr;
    }
    auto *item = (new NSToolbarItem)->initWithItemIdentifier(identifier);
    item->autorelease();
    item->setLabel(Localized("@&!*@*@(button.delete)Delete"));
    // The selector is matched by name at run time, so renaming the handler breaks the button
    // without a compile error.
    item->setAction(sel_registerName("onDeleteVM:"));
    item->setTarget(nullptr);
    item->setImage(NSWorkspace::sharedWorkspace()->iconForFileType(kToolbarDeleteIconType));
    // Sets only the first tooltip; updateButtons renews it and sets the enabled flag.
    item->setToolTip(tooltipStringForDeleteButton());
    return item;
}

const NSClassInfo &KXLibraryMultiSelectViewController::Class()
{
    static const NSClassInfo info("KXLibraryMultiSelectViewController",
                                  &KXLibraryEntryBaseViewController::Class());
    return info;
}
