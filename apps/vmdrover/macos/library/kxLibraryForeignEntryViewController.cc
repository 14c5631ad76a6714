/*
 * Builds the interface of one foreign VM in code and keeps it in step with its entry. The factory
 * picks row or pane, attaches the entry and loads the interface, whose parts come back by name
 * through setOutlet. After that, key-value changes and notifications lead to a full refresh
 * through updateEverything. An import starts in onImport, runs through an import view made on
 * demand and reports its end to importDidEnd. Closing, reopening and the end of the import share
 * one flag and one extra reference, which must be set and cleared as a pair.
 */
#include "kxLibraryForeignEntryViewController.h"

#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiLocalized.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxController.h"
#include "kxLibraryCollectionView.h"
#include "kxLibraryEntries.h"
#include "kxLibraryForeignEntries.h"
#include "kxLibraryScreenshotView.h"
#include "log.h"
#include "vm_assert.h"

namespace {

using ns::Sel;
using ns::String;
using ns::Text;

// RegisterInterfaceFiles ties a builder to each of these names and viewControllerWithEntry picks
// one of them to load, so both go through the constants.
const char kRowNib[] = "kxLibraryForeignEntryView";
const char kPaneNib[] = "kxLibraryForeignInfoView";
// These identifiers give the toolbar's order, create its items and find them again in
// updateButtons.
const char kImportItem[] = "toolbar-import";
const char kDeleteItem[] = "toolbar-delete";
// The system's toolbar delete icon: the HFS file type 'tdel'.
constexpr uint32 kToolbarDeleteIconType = 0x7464656c;

// Every change of these runs updateEverything.
const char *const kEntryKeyPaths[] = {
    "name", "guestOSName", "statusString", "error", "isImporting", "shouldShowWarning",
};

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// An outlet is null when the interface did not load, so a missing field is skipped.
void SetText(NSTextField *field, const std::string &text, const std::string &tooltip)
{
    if (field != nullptr) {
        field->setStringValue(text);
        field->setToolTip(tooltip);
    }
}

// The row (type 1) or the pane (type 0) of a foreign VM.
std::vector<id> BuildView(KXLibraryForeignEntryViewController *owner, bool row)
{
    NSView *view = row ? (new KXLibraryCollectionViewItem)->initWithFrame(NSMakeRect(0, 0, 220, 60))
                       : (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    owner->setOutlet("view", view);
    const CGFloat top = view->frame().size.height;
    // addSubview takes its own reference and the temporary holder drops the one from new. The
    // parent then keeps the subview, and the plain pointer returned here is good for as long as it
    // does.
    auto add = [view](NSView *sub) {
        view->addSubview(NSAdopt(sub).get());  // the new view's reference goes to it
        return sub;
    };
    // The offsets count down from the top edge, so one table fits both heights: nameField lies at
    // y = 38 in the 60 point row and at y = 278 in the 300 point pane.
    const struct {
        const char *outlet;
        CGFloat y;
    } fields[] = {{"nameField", top - 22}, {"statusField", top - 40}, {"guestOSField", top - 56}};
    for (const auto &f : fields) {
        owner->setOutlet(f.outlet,
                         add((new NSTextField)->initWithFrame(NSMakeRect(60, f.y, 150, 16))));
    }
    // The row gets no infoViewToolbar. Other methods tell the two kinds apart by that outlet:
    // without it updateButtons does nothing and onImport refuses.
    if (row) {
        auto *shot = new KXLibraryScreenshotView;
        shot->initWithFrame(NSMakeRect(4, 4, 48, 24));
        owner->setOutlet("thumbnailScreenshotView", add(shot));
    } else {
        auto *toolbar = new VMToolbarView;
        toolbar->initWithFrame(NSMakeRect(0, 0, 400, 48));
        owner->setOutlet("infoViewToolbar", add(toolbar));
        // The items made for this toolbar take their tooltips from the entry's state, so the entry
        // has to be attached before the view is built.
        toolbar->setDelegate(owner);
        auto *shot = new KXLibraryScreenshotView;
        // Placed from the top edge: 300 - 26 - 125 puts the lower edge at y = 149 and the upper
        // one at 274. The mask lets the picture grow with the pane in both directions.
        shot->initWithFrame(NSMakeRect(100, top - 26 - 125, 200, 125));
        shot->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        owner->setOutlet("infoViewScreenshotView", add(shot));
        owner->setOutlet("infoViewFieldBox",
                         add((new NSView)->initWithFrame(NSMakeRect(20, 80, 360, 64))));
        // Over the toolbar; the import's progress panel lies over it while an import runs.
        NSView *progress = add((new NSView)->initWithFrame(NSMakeRect(0, 48, 400, 44)));
        // A new pane starts with no import of its own; while one runs, viewControllerWithEntry
        // returns the controller that drives it instead of building another.
        progress->setHidden(true);
        owner->setOutlet("progressView", progress);
    }
    auto *menu = (new NSMenu)->initWithTitle("");
    // The import item goes up the responder chain.
    const struct {
        const char *action;
        bool targeted;
    } items[] = {{"onImportVM:", false}, {"onShowInFinder:", true}};
    // A targeted item calls this controller directly, whichever view has the focus. The holder
    // drops its reference after the menu has taken the item.
    for (const auto &spec : items) {
        auto item = NSAdopt((new NSMenuItem)->initWithTitle("", Sel(spec.action), ""));
        item->setTarget(spec.targeted ? owner : nullptr);
        menu->addItem(item.get());
    }
    owner->setOutlet("contextMenu", menu);
    return {view, menu};
}

// Called for each new controller but registers once per process. The builders run after the loop
// has ended, so row is captured by value. The cast of owner is unchecked: these two names may be
// loaded only by a controller of this class.
void RegisterInterfaceFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (bool row : {true, false}) {
            NSNibRegisterBuilder(row ? kRowNib : kPaneNib, [row](id owner) {
                return BuildView(static_cast<KXLibraryForeignEntryViewController *>(owner), row);
            });
        }
    });
}

bool IsHelperVMActive()
{
    KXController *controller = KXController::sharedController();
    return controller != nullptr && controller->isHelperVMActive();
}

}  // namespace

// For a pane, the entry's driver is asked first who its delegate is. The dynamic_cast matters
// because the driver can have a delegate of another kind, for example during a configuration
// reading; then a new pane is made. A row is always new, even during an import.
KXLibraryForeignEntryViewController *KXLibraryForeignEntryViewController::viewControllerWithEntry(
    KXLibraryForeignEntry *entry, int viewType)
{
    VERIFY(viewType != 2);
    if (viewType == 0 && entry != nullptr) {
        // The controller that drives a running import is shown again.
        if (auto *running = dynamic_cast<KXLibraryForeignEntryViewController *>(
                entry->converter()->delegate())) {
            // Not autoreleased again: this controller was made earlier, and no new reference is
            // handed out here.
            return running;
        }
    }
    if (viewType != 0 && viewType != 1) {
        return nullptr;
    }
    // The reference from new goes to the autorelease pool, so a caller that keeps the controller
    // must retain it.
    auto *controller = (new KXLibraryForeignEntryViewController)
                           ->initWithLibraryEntry(entry, viewType == 1 ? kRowNib : kPaneNib);
    controller->autorelease();
    return controller;
}

// The builders must be registered before the load, and the entry is set before it so that the
// toolbar's tooltips and awakeBase find it. If the load fails the controller is still returned,
// without its view, which is why later methods check their outlets for null.
KXLibraryForeignEntryViewController *KXLibraryForeignEntryViewController::initWithLibraryEntry(
    KXLibraryForeignEntry *entry, const std::string &nibName)
{
    RegisterInterfaceFiles();
    setLibraryEntry(entry);
    if (loadNibNamed(nibName)) {
        awakeBase();
    }
    return this;
}

KXLibraryForeignEntryViewController::~KXLibraryForeignEntryViewController()
{
    // Takes off the observers, which would otherwise be left pointing at a destroyed object. After
    // a completed close the entry is already null and this does nothing.
    setLibraryEntry(nullptr);
}

VMLibraryEntry *KXLibraryForeignEntryViewController::libraryEntry() const
{
    return libraryEntry_.get();
}

// Adds or removes the complete set of observers for the current entry. Both directions must cover
// the same key paths and notifications, and removal has to run while libraryEntry_ is still the
// entry that was observed.
void KXLibraryForeignEntryViewController::observeEntry(bool on)
{
    if (libraryEntry_ == nullptr) {
        return;
    }
    for (const char *path : kEntryKeyPaths) {
        if (on) {
            libraryEntry_->addObserver(this, path);
        } else {
            libraryEntry_->removeObserver(this, path);
        }
    }
    // The driver is claimed and let go by the reading and by the import: the end of a
    // reading and the import's begin and end change what the buttons offer.
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    if (on) {
        center->addObserver(this, Sel("onEntryChanged:"),
                            KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION,
                            libraryEntry_.get());
        // A null object means imports of any entry: another VM's import also changes the reason
        // that actionStringForDisabledButton gives.
        center->addObserver(this, Sel("onEntryChanged:"), KXImportConversionBegan, nullptr);
        center->addObserver(this, Sel("onEntryChanged:"), KXImportConversionDone, nullptr);
    } else {
        center->removeObserver(this, KX_LIBRARY_FOREIGN_ENTRY_CONFIG_FILE_LOADED_NOTIFICATION);
        center->removeObserver(this, KXImportConversionBegan);
        center->removeObserver(this, KXImportConversionDone);
    }
}

// Swaps the entry and moves the observers with it; null detaches the controller. The early return
// for the same entry prevents a second registration, after which one change would be reported
// twice.
void KXLibraryForeignEntryViewController::setLibraryEntry(KXLibraryForeignEntry *entry)
{
    if (entry == libraryEntry_) {
        return;
    }
    observeEntry(false);
    // Keeps the former entry alive to the end of the method, past the point where the screenshot
    // has been switched to the new one.
    const NSHolder<KXLibraryForeignEntry> old = std::move(libraryEntry_);
    libraryEntry_.reset(entry);
    setScreenshotEntry(entry);
    observeEntry(true);
}

void KXLibraryForeignEntryViewController::observeValueForKeyPath(const std::string &, id)
{
    updateEverything();
}

void KXLibraryForeignEntryViewController::setOutlet(const std::string &name, id object)
{
    if (name == "progressView") {
        progressView_ = static_cast<NSView *>(object);
    } else {
        KXLibraryEntryBaseViewController::setOutlet(name, object);
    }
}

// Nothing is made without an entry, so the result can be null. Once made, the same import view
// serves until closeViewController drops it. Adopt takes over the reference from new without
// adding one.
KXLibraryImportViewController *KXLibraryForeignEntryViewController::importViewController()
{
    if (importViewController_ == nullptr && libraryEntry_ != nullptr) {
        importViewController_ = NSHolder<KXLibraryImportViewController>::Adopt(
            (new KXLibraryImportViewController)->initWithLibraryEntry(libraryEntry_.get(), this));
    }
    return importViewController_.get();
}

// ---- Availability and texts ----

bool KXLibraryForeignEntryViewController::isImportEnabled()
{
    // A non-null delegate means the driver is busy, be it with a reading or an import, and a
    // second user would take it over. canImport is therefore asked last, of a free driver without
    // an error.
    KXLibraryForeignEntry *e = libraryEntry_.get();
    if (e == nullptr || e->error() != nullptr || e->isImporting() ||
        e->converter()->delegate() != nullptr) {
        return false;
    }
    return e->converter()->canImport();
}

bool KXLibraryForeignEntryViewController::isDeleteEntryEnabled()
{
    // A configuration being read does not block removal; an import of this entry does.
    return libraryEntry_ != nullptr && !libraryEntry_->isImporting();
}

void KXLibraryForeignEntryViewController::deleteEntry(bool)
{
    if (isDeleteEntryEnabled()) {
        KXLibraryForeignEntries::sharedLibraryForeignEntries()->removeEntry(libraryEntry_.get());
    }
}

// The entry's own import is tested first because the helper can be active for that very import,
// and the text must not blame another VM. An entry that is disabled for a different reason, such
// as an error, gets an empty string, and the callers then show their normal tooltip.
std::string KXLibraryForeignEntryViewController::actionStringForDisabledButton() const
{
    if (libraryEntry_ != nullptr && libraryEntry_->isImporting()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.isImportingThisVM.tooltip)This operation is unavailable "
            "because an import of this virtual machine is in progress.");
    }
    if (IsHelperVMActive()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.isImportingAnotherVM.tooltip)This operation is "
            "unavailable because another import is in progress.");
    }
    return std::string();
}

std::string KXLibraryForeignEntryViewController::tooltipStringForImportButton()
{
    const std::string reason = isImportEnabled() ? std::string() : actionStringForDisabledButton();
    return !reason.empty()
               ? reason
               : Localized(
                     "@&!*@*@(msg.dui.toolbar.importForeignVM.tooltip)Import this virtual "
                     "machine.");
}

// Removal stays enabled while another VM is imported, so the tooltip then is the plain one and not
// the reason text.
std::string KXLibraryForeignEntryViewController::tooltipStringForDeleteButton()
{
    const std::string reason =
        isDeleteEntryEnabled() ? std::string() : actionStringForDisabledButton();
    return !reason.empty() ? reason
                           : Localized(
                                 "@&!*@*@(msg.dui.toolbar.delete.tooltip)Remove this virtual "
                                 "machine from the library.");
}

// A name that is set wins even if it is empty; the file's display name stands in only for a null
// name. Without an entry or a URL the result is empty.
std::string KXLibraryForeignEntryViewController::name() const
{
    if (libraryEntry_ == nullptr) {
        return std::string();
    }
    if (libraryEntry_->name() != nullptr) {
        return Text(libraryEntry_->name());
    }
    NSString *url = libraryEntry_->url();
    return url != nullptr ? Text(NSFileManager::defaultManager()->displayNameAtPath(url))
                          : std::string();
}

std::string KXLibraryForeignEntryViewController::normalizedURL() const
{
    return libraryEntry_ != nullptr && libraryEntry_->url() != nullptr ? Text(libraryEntry_->url())
                                                                       : std::string();
}

NSError *KXLibraryForeignEntryViewController::error() const
{
    return libraryEntry_ != nullptr ? libraryEntry_->error() : nullptr;
}

// An error outranks the file type. The image for the extension is looked up before its name is
// returned: for a file ending in "abc" without an image "library-badge-abc" the result is the
// blank import badge.
std::string KXLibraryForeignEntryViewController::badgeName() const
{
    if (error() != nullptr) {
        return "library-badge-error";
    }
    const std::string extension = KXLibraryFileExtension(normalizedURL());
    if (!extension.empty() && NSImage::imageNamed("library-badge-" + extension) != nullptr) {
        return "library-badge-" + extension;
    }
    return "library-badge-import-blank";
}

NSImage *KXLibraryForeignEntryViewController::badge() const
{
    return NSImage::imageNamed(badgeName());
}

NSWindow *KXLibraryForeignEntryViewController::window() const
{
    return view_ != nullptr ? view_->window() : nullptr;
}

// The first match wins: error, warning, import status, guest system. An entry that is importing
// and also has a warning shows the warning, not the progress. For errors and warnings the field
// has a short text and the tooltip the longer one; otherwise both are the same, and empty while
// the guest system is unknown.
void KXLibraryForeignEntryViewController::updateStatusField()
{
    KXLibraryForeignEntry *e = libraryEntry_.get();
    if (e == nullptr) {
        return;
    }
    std::string text, tooltip;
    if (NSError *err = e->error()) {
        text = Text(statusStringFromError(err));
        tooltip = err->localizedDescription();
    } else if (e->shouldShowWarning()) {
        text = Localized("@&!*@*@(msg.halvar.library.importWarning)Warning");
        tooltip = e->warningText();
    } else if (e->isImporting()) {
        text = tooltip = e->statusString();
    } else {
        text = tooltip = e->guestOSName() != nullptr ? Text(e->guestOSName()) : std::string();
    }
    SetText(statusField_, text, tooltip);
}

// Enabled state and tooltip are set together, since the tooltip explains a disabled button. An
// item that is not in the toolbar is skipped.
void KXLibraryForeignEntryViewController::updateButtons()
{
    if (infoViewToolbar_ == nullptr) {
        return;
    }
    if (NSToolbarItem *item = infoViewToolbar_->itemWithIdentifier(kImportItem)) {
        item->setEnabled(isImportEnabled());
        item->setToolTip(tooltipStringForImportButton());
    }
    if (NSToolbarItem *item = infoViewToolbar_->itemWithIdentifier(kDeleteItem)) {
        item->setEnabled(isDeleteEntryEnabled());
        item->setToolTip(tooltipStringForDeleteButton());
    }
}

bool KXLibraryForeignEntryViewController::validateMenuItem(NSMenuItem *item)
{
    // Show in Finder is answered here and so stays available during an import or after an error;
    // other items follow the base class's rules.
    if (item->action() == Sel("onShowInFinder:")) {
        return true;
    }
    return KXLibraryEntryBaseViewController::validateMenuItem(item);
}

// ---- Toolbar ----

std::vector<std::string> KXLibraryForeignEntryViewController::toolbarViewDefaultItemIdentifiers(
    VMToolbarView *)
{
    // The flexible space takes up the free width and pushes the delete item to the far end.
    return {kImportItem, NSToolbarFlexibleSpaceItemIdentifier, kDeleteItem};
}

std::vector<std::string> KXLibraryForeignEntryViewController::toolbarViewAllowedItemIdentifiers(
    VMToolbarView *view)
{
    return toolbarViewDefaultItemIdentifiers(view);
}

// Makes the two items of this pane and returns null for other identifiers, the flexible space
// among them. The item is autoreleased, so whoever asks for it must keep it.
NSToolbarItem *KXLibraryForeignEntryViewController::toolbarViewItemForItemIdentifier(
    VMToolbarView *, const std::string &identifier, bool)
{
    const bool isImport = identifier == kImportItem;
    if (!isImport && identifier != kDeleteItem) {
        return nullptr;
    }
    auto *item = static_cast<NSToolbarItem *>(
        (new NSToolbarItem)->initWithItemIdentifier(identifier)->autorelease());
    if (isImport) {
        item->setLabel(Localized("@&!*@*@(button.import)Import"));
        item->setAction(Sel("onImport:"));
        item->setTarget(this);
        item->setImage(NSImage::imageNamed("importer32x"));
        item->setToolTip(tooltipStringForImportButton());
    } else {
        item->setLabel(Localized("@&!*@*@(button.delete)Delete"));
        item->setAction(Sel("onDeleteVM:"));
        // With a null target the action travels up the responder chain, unlike the import action,
        // which is sent to this controller directly.
        item->setTarget(nullptr);
        item->setImage(NSWorkspace::sharedWorkspace()->iconForFileType(kToolbarDeleteIconType));
        item->setToolTip(tooltipStringForDeleteButton());
    }
    return item;
}

// ---- Actions, the import, closing ----

void KXLibraryForeignEntryViewController::onImport(id)
{
    if (infoViewToolbar_ == nullptr) {
        Log("%s: sent to entry view\n", __func__);
        return;
    }
    // Null when the controller has no entry; the click is then ignored.
    if (KXLibraryImportViewController *import = importViewController()) {
        import->promptForImport();
    }
}

// The finished import yields an ordinary VM file, which is added to the main library. Without a
// shared controller or its list of entries nothing is added.
void KXLibraryForeignEntryViewController::conversionDidEndForFile(const std::string &path)
{
    KXController *controller = KXController::sharedController();
    if (KXLibraryEntries *store = controller != nullptr ? controller->libraryEntries() : nullptr) {
        store->addEntryFromURL(String(path), -1);
    }
}

void KXLibraryForeignEntryViewController::importDidEnd()
{
    // A close that was put off is carried out now. The flag is cleared first, and the driver must
    // already have let go of this controller: with delegate() still equal to this,
    // closeViewController would only hide the view and take another reference.
    if (delayCloseViewController_) {
        delayCloseViewController_ = false;
        closeViewController();
        // This can be the last reference, so nothing may touch the object after this line.
        release();  // the hold taken when the close was delayed
    } else {
        updateEverything();
    }
}

void KXLibraryForeignEntryViewController::updateOperationWithProgressInfo(HCProgressInfo *info)
{
    // Progress does not create an import view; with none there, the message is dropped.
    if (importViewController_ != nullptr) {
        importViewController_->updateOperationWithProgressInfo(info);
    }
}

NSError *KXLibraryForeignEntryViewController::buildErrorWithDomain(const std::string &domain,
                                                                   int code)
{
    return KXLibraryImportViewController::buildErrorWithDomain(domain, code);
}

void KXLibraryForeignEntryViewController::applicationWillTerminate()
{
    if (importViewController_ != nullptr) {
        importViewController_->applicationWillTerminate();
    }
}

// Undoes a delayed close: shows the hidden view again and gives back the reference taken then. The
// flag ensures that the release matches exactly one retain, so an ordinary opening releases
// nothing.
void KXLibraryForeignEntryViewController::openViewController()
{
    if (view_ != nullptr && libraryEntry_ != nullptr && libraryEntry_->isImporting()) {
        view_->setHidden(false);
    }
    if (delayCloseViewController_) {
        delayCloseViewController_ = false;
        release();  // shown again: whoever shows it holds it now
    }
}

// Has two outcomes. While this controller drives the entry's import, the view is only hidden; the
// entry and the observers stay, so the import can still report here. Otherwise the controller is
// taken apart. Closing twice during one import takes one reference, because the flag is already
// set the second time.
void KXLibraryForeignEntryViewController::closeViewController()
{
    if (libraryEntry_ != nullptr && libraryEntry_->converter()->delegate() == this) {
        if (view_ != nullptr) {
            view_->setHidden(true);
        }
        // The driver does not hold its delegate: this controller holds itself until the
        // import ends or it is shown again.
        if (!delayCloseViewController_) {
            delayCloseViewController_ = true;
            retain();
        }
        return;
    }
    // Held: the window may drop its last reference to this controller meanwhile.
    NSHolder<NSObject> hold(this);
    // Observers go first, so that no change reaches a controller that is partly closed.
    setLibraryEntry(nullptr);
    importViewController_ = nullptr;
    KXLibraryEntryBaseViewController::closeViewController();
}

// The table through which messages sent by selector name reach the C++ methods. The handlers
// outlive this call, so they capture self by value. Several strings here are also used elsewhere,
// for instance "onEntryChanged:" in observeEntry and "onImport:" in the toolbar item, and must
// match them exactly.
const NSClassInfo &KXLibraryForeignEntryViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryForeignEntryViewController *>(o); };
    static const NSClassInfo info(
        "KXLibraryForeignEntryViewController", &KXLibraryEntryBaseViewController::Class(),
        {{"onImport:", "v@:@",
          [self](id o, NSInvocation &inv) {
              // The action may arrive without a sender, which is then passed as null.
              self(o)->onImport(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onDoubleAction:", "v@:@", [](id, NSInvocation &) { return NSArgument(); }},
         {"onEntryChanged:", "v@:@",
          [self](id o, NSInvocation &) {
              // The notification itself is ignored; the refresh reads the entry's present state,
              // so it does not matter which of the observed events came.
              self(o)->updateEverything();
              return NSArgument();
          }},
         {"updateOperationWithProgressInfo:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->updateOperationWithProgressInfo(
                  static_cast<HCProgressInfo *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"buildErrorWithDomain:code:", "@@:@q",
          [](id, NSInvocation &inv) {
              return NSArgument::Object(
                  buildErrorWithDomain(Text(static_cast<NSString *>(inv.arguments()[0].object)),
                                       (int)inv.arguments()[1].integer));
          }},
         {"applicationWillTerminate", "v@:",
          [self](id o, NSInvocation &) {
              self(o)->applicationWillTerminate();
              return NSArgument();
          }},
         {"validateMenuItem:", "c@:@", [self](id o, NSInvocation &inv) {
              return NSArgument::Integer(
                  self(o)->validateMenuItem(static_cast<NSMenuItem *>(inv.arguments()[0].object)));
          }}});
    return info;
}
