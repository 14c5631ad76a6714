/*
 * Runs the group of other vendors' virtual machines in the library: its header row, its info pane
 * with a toolbar, and the commands that search for, add and remove entries. The controller holds
 * no entries itself; it works on the one shared list and redraws when the list posts an update or
 * its isSearching value changes. Sheets answer later through selectors, so their handlers check
 * again that the list is still held. Closing drops the list and the pane's outlets, and the
 * methods that may run afterwards test for null.
 */
#include "kxLibraryForeignEntriesViewController.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitOpenPanel.h"
#include "appKitToolbar.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "kxLibraryCollectionView.h"
#include "kxLibraryForeignEntries.h"
#include "kxLibraryForeignEntryViewController.h"
#include "kxLibraryImportViewController.h"
#include "kxLibraryScreenshotView.h"
#include "kxLibraryWindowController.h"
#include "log.h"
#include "vmLibraryEntry.h"

const char KXLibraryForeignSearchItemIdentifier[] = "toolbar-search";

namespace {

using ns::Sel;
using ns::String;
using ns::Text;

const char kNibName[] = "kxLibraryForeignEntriesView";
// Both this path and the stop image belong to the system and may be missing, so searchIcon and
// stopIcon each have a fallback.
const char kSearchPane[] = "/System/Library/PreferencePanes/Spotlight.prefPane";
const char kStopImage[] =
    "/Applications/Utilities/Activity Monitor.app/Contents/Resources/stop.tiff";
// The system's magnifying glass: the HFS file type 'glas'.
constexpr uint32 kSearchIconType = 0x676c6173;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

// False on any stat failure, so a path that exists but can't be reached counts as missing too.
bool Exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// The header row and the info pane of the group.
std::vector<id> BuildGroupView(KXLibraryForeignEntriesViewController *owner)
{
    auto *row = (new KXLibraryCollectionViewItem)->initWithFrame(NSMakeRect(0, 0, 220, 60));
    owner->setOutlet("view", row);
    // Returns the bare pointer for the outlet; it stays valid because the parent keeps its subview
    // after the adopted reference is released.
    auto add = [](NSView *parent, NSView *sub) {
        parent->addSubview(NSAdopt(sub).get());  // the new view's reference goes to it
        return sub;
    };
    owner->setOutlet("nameField",
                     add(row, (new NSTextField)->initWithFrame(NSMakeRect(60, 38, 150, 18))));
    auto *shot = new KXLibraryScreenshotView;
    shot->initWithFrame(NSMakeRect(4, 4, 48, 24));
    owner->setOutlet("thumbnailScreenshotView", add(row, shot));

    auto *pane = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    owner->setOutlet("infoView", pane);
    owner->setOutlet("vmCountField",
                     add(pane, (new NSTextField)->initWithFrame(NSMakeRect(20, 250, 300, 20))));
    owner->setOutlet(
        "spotlightIndicator",
        add(pane, (new NSProgressIndicator)->initWithFrame(NSMakeRect(330, 250, 16, 16))));
    auto *toolbar = new VMToolbarView;
    toolbar->initWithFrame(NSMakeRect(0, 0, 400, 48));
    owner->setOutlet("infoViewToolbar", add(pane, toolbar));
    return {row, pane};
}

}  // namespace

// The result is autoreleased, so a caller that wants to keep it must retain it.
KXLibraryForeignEntriesViewController *
KXLibraryForeignEntriesViewController::viewControllerWithEntry(VMLibraryEntry *entry)
{
    auto *controller = (new KXLibraryForeignEntriesViewController)->initWithLibraryEntry(entry);
    controller->autorelease();
    return controller;
}

// The list and its observers are set up before the nib is loaded, because awakeFromNib already
// counts the entries and may start a search, whose change of isSearching has to arrive here.
KXLibraryForeignEntriesViewController *KXLibraryForeignEntriesViewController::initWithLibraryEntry(
    VMLibraryEntry *entry)
{
    setLibraryEntry(entry);
    libraryEntries_.reset(KXLibraryForeignEntries::sharedLibraryForeignEntries());
    libraryEntries_->addObserver(this, "isSearching");
    // Creating the controller is enough to start the reading of configurations; setShowSubviews
    // later switches it off and on.
    libraryEntries_->setShouldLoadConfigFiles(true);
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // Updates are taken from this list alone, while the two conversion notifications below are
    // taken from any sender.
    center->addObserver(this, Sel("updateEntries:"),
                        KX_LIBRARY_FOREIGN_ENTRIES_UPDATED_NOTIFICATION, libraryEntries_.get());
    center->addObserver(this, Sel("onConversionStateChanged:"), KXImportConversionDone, nullptr);
    center->addObserver(this, Sel("onConversionStateChanged:"), KXImportConversionBegan, nullptr);
    static std::once_flag once;
    // The builder is registered once per process, before the first load by this name. It captures
    // nothing and gets the owner as an argument, so it serves later controllers as well.
    std::call_once(once, [] {
        NSNibRegisterBuilder(kNibName, [](id owner) {
            return BuildGroupView(static_cast<KXLibraryForeignEntriesViewController *>(owner));
        });
    });
    if (loadNibNamed(kNibName)) {
        awakeFromNib();
    }
    return this;
}

KXLibraryForeignEntriesViewController::~KXLibraryForeignEntriesViewController()
{
    // The shared list outlives this controller and must not keep it as an observer. After
    // closeViewController the list is null here, so the observer isn't removed twice.
    if (libraryEntries_ != nullptr) {
        libraryEntries_->removeObserver(this, "isSearching");
    }
}

// Takes the three outlets that this class adds; other names, such as "view", "nameField" or
// "infoViewToolbar", go on to the base class.
void KXLibraryForeignEntriesViewController::setOutlet(const std::string &name, id object)
{
    if (name == "infoView") {
        infoView_ = static_cast<NSView *>(object);
    } else if (name == "vmCountField") {
        vmCountField_ = static_cast<NSTextField *>(object);
    } else if (name == "spotlightIndicator") {
        spotlightIndicator_ = static_cast<NSProgressIndicator *>(object);
    } else {
        KXLibraryEntryBaseViewController::setOutlet(name, object);
    }
}

void KXLibraryForeignEntriesViewController::awakeFromNib()
{
    if (infoViewToolbar_ != nullptr) {
        infoViewToolbar_->setDelegate(this);
    }
    updateEntries(nullptr);
    // The automatic search runs only while the stored flag says none has been done. Later searches
    // come from the toolbar button.
    if (!libraryEntries_->hasDoneSpotlightSearch()) {
        libraryEntries_->startSpotlightSearch(nullptr);
    }
    awakeBase();
}

void KXLibraryForeignEntriesViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (libraryEntries_ != nullptr) {
        // Observing ends before the search is stopped, so a change of isSearching caused by the
        // stop no longer reaches a controller that is being taken down.
        libraryEntries_->removeObserver(this, "isSearching");
        libraryEntries_->stopSpotlightSearch(nullptr);
        libraryEntries_ = nullptr;
    }
    if (infoView_ != nullptr) {
        infoView_->removeFromSuperview();
        infoView_ = nullptr;
    }
    // The count field and the indicator are subviews of the info pane, so their outlets are
    // cleared along with it. updateEntries and updateButtons skip null outlets.
    vmCountField_ = nullptr;
    spotlightIndicator_ = nullptr;
    KXLibraryMultiSelectViewController::closeViewController();
}

// The member changes between the two key-value calls, so that observers see the old value before
// and the new one after. The same switch drives the reading of configurations: collapsing the
// group turns it off, and expanding it turns it on and reads entries still unread.
void KXLibraryForeignEntriesViewController::setShowSubviews(bool on)
{
    willChangeValueForKey("showSubviews");
    showSubviews_ = on;
    didChangeValueForKey("showSubviews");
    if (libraryEntries_ != nullptr) {
        libraryEntries_->setShouldLoadConfigFiles(on);
    }
}

int KXLibraryForeignEntriesViewController::numberOfEntries() const
{
    return libraryEntries_ != nullptr ? libraryEntries_->numberOfEntries() : 0;
}

// Differs from infoViewControllerForEntry only in the last argument, 1 here and 0 there. In both,
// an entry of another class reaches the factory as null.
KXLibraryForeignEntryViewController *KXLibraryForeignEntriesViewController::controllerForEntry(
    VMLibraryEntry *entry)
{
    return KXLibraryForeignEntryViewController::viewControllerWithEntry(
        dynamic_cast<KXLibraryForeignEntry *>(entry), 1);
}

KXLibraryForeignEntryViewController *
KXLibraryForeignEntriesViewController::infoViewControllerForEntry(VMLibraryEntry *entry)
{
    return KXLibraryForeignEntryViewController::viewControllerWithEntry(
        dynamic_cast<KXLibraryForeignEntry *>(entry), 0);
}

// With three entries the English text is "Other Virtual Machines: 3". Without a list, as after
// closing, the count is 0.
std::string KXLibraryForeignEntriesViewController::name() const
{
    return Text(DUILocalizedFormat(
        "@&!*@*@(msg.halvar.library.otherVirtualMachines)Other Virtual Machines: %d",
        numberOfEntries()));
}

// The notification isn't looked at, so direct callers pass null. The count goes to the pane and
// the header row alike, and into the tooltips, where it can be read if the field cuts it off.
void KXLibraryForeignEntriesViewController::updateEntries(NSNotification *)
{
    const std::string count = name();
    for (NSTextField *field : {vmCountField_, nameField_}) {
        if (field != nullptr) {
            field->setStringValue(count);
            field->setToolTip(count);
        }
    }
}

void KXLibraryForeignEntriesViewController::updateEverything()
{
    updateEntries(nullptr);
    updateButtons();
}

// ---- Deleting ----

bool KXLibraryForeignEntriesViewController::isDeleteEntryEnabled()
{
    if (libraryEntries_ == nullptr) {
        return false;
    }
    // Removal here concerns the whole list, so a single entry being imported is enough to forbid
    // it. An empty list leaves it enabled.
    for (const NSHolder<VMLibraryEntry> &entry : libraryEntries_->libraryEntries()) {
        auto *foreign = dynamic_cast<KXLibraryForeignEntry *>(entry.get());
        if (foreign != nullptr && foreign->isImporting()) {
            return false;
        }
    }
    return true;
}

std::string KXLibraryForeignEntriesViewController::tooltipStringForDeleteButton()
{
    return Localized(
        "@&!*@*@(msg.dui.toolbar.deleteAllNonHalvarVMs.tooltip)Remove all non-Halvar virtual "
        "machines from the library.");
}

// The flag for moving to the trash is ignored. The importing check is made here again, since
// deleteEntries also comes this way without asking it first.
void KXLibraryForeignEntriesViewController::deleteEntry(bool)
{
    if (isDeleteEntryEnabled()) {
        askToRemoveAll();
    }
}

void KXLibraryForeignEntriesViewController::askToRemoveAll()
{
    const auto alert = NSAdopt(KXLibraryClassicAlert(
        Localized("@&!*@*@(msg.halvar.library.deleteNonHalvarMessageText)Remove Virtual Machines"),
        "@&!*@*@(button.halvar.library.remove)Remove", "@&!*@*@(button.cancel)Cancel", nullptr,
        Localized("@&!*@*@(msg.halvar.library.deleteNonHalvarInformativeText)Do you wish to "
                  "remove the entire list of other virtual machines from the library?")));
    // The sheet goes on the info pane's window if the pane is in one, otherwise on the header
    // row's window. Nothing is removed yet: the answer comes to deleteSelectionAlertDidEnd.
    NSWindow *sheetParent = infoView_ != nullptr && infoView_->window() != nullptr
                                ? infoView_->window()
                                : (view_ != nullptr ? view_->window() : nullptr);
    alert->beginSheetModalForWindow(
        sheetParent, this, Sel("deleteSelectionAlertDidEnd:returnCode:contextInfo:"), nullptr);
}

void KXLibraryForeignEntriesViewController::deleteSelectionAlertDidEnd(NSAlert *alert,
                                                                       int returnCode)
{
    if (alert->window() != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // 1 is the Remove button and 0 is Cancel, which needs no action; other codes are only logged.
    // The controller may have been closed while the sheet was up, hence the test for the list.
    if (returnCode == 1) {
        if (libraryEntries_ != nullptr) {
            libraryEntries_->removeAllEntries();
        }
        updateEntries(nullptr);
    } else if (returnCode != 0) {
        Log("KXLibraryForeignEntriesViewController: the remove sheet ended with %d\n", returnCode);
    }
}

void KXLibraryForeignEntriesViewController::deleteEntries(
    const std::vector<VMLibraryEntry *> &entries, bool moveToTrash)
{
    if (entries.empty() || libraryEntries_ == nullptr) {
        return;
    }
    // Selecting the group itself stands for all its entries. With five entries in the list, a
    // selection of two is removed at once without a question, while a selection of all five, or
    // one that includes the group, goes through deleteEntry and its confirmation.
    const bool hasGroup =
        std::find(entries.begin(), entries.end(), libraryEntry()) != entries.end();
    if (!hasGroup && int(entries.size()) < libraryEntries_->numberOfEntries()) {
        libraryEntries_->removeEntriesInArray(entries);
        return;
    }
    deleteEntry(moveToTrash);
}

// ---- Adding a file ----

void KXLibraryForeignEntriesViewController::openForeignVM(id)
{
    if (libraryEntries_ == nullptr) {
        return;
    }
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->setMessage(KXLibraryForeignEntries::defaultFileOpenMessage());
    panel->beginSheetForDirectory(libraryEntries_->defaultDirectory(), std::string(),
                                  libraryEntries_->supportedTypes(),
                                  infoView_ != nullptr ? infoView_->window() : nullptr, this,
                                  Sel("openSourceFileDidEnd:returnCode:contextInfo:"), nullptr);
}

void KXLibraryForeignEntriesViewController::openSourceFileDidEnd(NSOpenPanel *panel, int returnCode)
{
    // The name is copied before the panel is put away, and a cancelled panel adds nothing.
    const std::string chosen = panel->filename();
    panel->orderOut(nullptr);
    if (returnCode == NSOKButton && !chosen.empty()) {
        addFileAtPath(chosen);
    }
}

void KXLibraryForeignEntriesViewController::addFileAtPath(const std::string &path)
{
    if (libraryEntries_ == nullptr) {
        return;
    }
    // Expanding the group also turns on the reading of configurations, so it comes before the
    // entry is added.
    setShowSubviews(true);
    NSString *url = String(path);
    libraryEntries_->addEntryFromURL(url, -1);
    // The entry is looked up again under its normalized URL, the form the list uses, rather than
    // the path as chosen. If none is found, nothing is loaded; if its configuration is already
    // read or being read, loadConfigFile does nothing more.
    auto *entry = dynamic_cast<KXLibraryForeignEntry *>(
        libraryEntries_->entryForURL(libraryEntries_->normalizeURL(url)));
    if (entry != nullptr) {
        entry->loadConfigFile();
    }
}

// ---- Search ----

void KXLibraryForeignEntriesViewController::toggleSpotlightSearch(id sender)
{
    if (libraryEntries_ == nullptr) {
        return;
    }
    if (libraryEntries_->isSearching()) {
        libraryEntries_->stopSpotlightSearch(sender);
    } else {
        libraryEntries_->startSpotlightSearch(sender);
        setShowSubviews(true);
    }
}

void KXLibraryForeignEntriesViewController::observeValueForKeyPath(const std::string &keyPath, id)
{
    if (keyPath == "isSearching") {
        updateButtons();
    }
}

NSImage *KXLibraryForeignEntriesViewController::searchIcon()
{
    if (Exists(kSearchPane)) {
        return NSWorkspace::sharedWorkspace()->iconForFile(kSearchPane);
    }
    return NSWorkspace::sharedWorkspace()->iconForFileType(kSearchIconType);
}

NSImage *KXLibraryForeignEntriesViewController::stopIcon()
{
    // Only images the platform decodes count; anything else falls back to the named one.
    std::ifstream in(kStopImage, std::ios::binary);
    // A file that can't be opened gives an empty string, which skips the decoding and leads to the
    // named image.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!bytes.empty()) {
        auto *image = (new NSImage)->initWithData(bytes.data(), bytes.size());
        if (image != nullptr) {
            image->autorelease();
            return image;
        }
    }
    return NSImage::imageNamed("toolbar-stop");
}

// Brings the search button, the indicator and the delete button in line with the list. It may run
// before the toolbar has made its items or after closing, so each item and outlet is tested.
void KXLibraryForeignEntriesViewController::updateButtons()
{
    const bool searching = libraryEntries_ != nullptr && libraryEntries_->isSearching();
    if (NSToolbarItem *item =
            infoViewToolbar_ != nullptr
                ? infoViewToolbar_->itemWithIdentifier(KXLibraryForeignSearchItemIdentifier)
                : nullptr) {
        item->setImage(searching ? stopIcon() : searchIcon());
        item->setLabel(Localized(searching ? "@&!*@*@(button.halvar.library.endSearch)End Search"
                                           : "@&!*@*@(button.halvar.library.search)Search"));
    }
    if (spotlightIndicator_ != nullptr) {
        if (searching) {
            spotlightIndicator_->startAnimation(nullptr);
        } else {
            spotlightIndicator_->stopAnimation(nullptr);
        }
    }
    KXLibraryMultiSelectViewController::updateButtons();
    // Set after the base class has updated its buttons, so that the text about removing the whole
    // list is the one that stays.
    if (NSToolbarItem *item =
            infoViewToolbar_ != nullptr
                ? infoViewToolbar_->itemWithIdentifier(KXLibraryMultiSelectDeleteItemIdentifier)
                : nullptr) {
        item->setToolTip(tooltipStringForDeleteButton());
    }
}

// The flexible space pushes the delete button to the far end of the toolbar.
std::vector<std::string> KXLibraryForeignEntriesViewController::toolbarViewDefaultItemIdentifiers(
    VMToolbarView *)
{
    return {KXLibraryForeignSearchItemIdentifier, NSToolbarFlexibleSpaceItemIdentifier,
            KXLibraryMultiSelectDeleteItemIdentifier};
}

std::vector<std::string> KXLibraryForeignEntriesViewController::toolbarViewAllowedItemIdentifiers(
    VMToolbarView *view)
{
    return toolbarViewDefaultItemIdentifiers(view);
}

NSToolbarItem *KXLibraryForeignEntriesViewController::toolbarViewItemForItemIdentifier(
    VMToolbarView *view, const std::string &identifier, bool willBeInserted)
{
    // The search item is made here and the others by the base class, whose delete item only gets
    // this group's tooltip.
    if (identifier != KXLibraryForeignSearchItemIdentifier) {
        NSToolbarItem *item = KXLibraryMultiSelectViewController::toolbarViewItemForItemIdentifier(
            view, identifier, willBeInserted);
        if (item != nullptr && identifier == KXLibraryMultiSelectDeleteItemIdentifier) {
            item->setToolTip(tooltipStringForDeleteButton());
        }
        return item;
    }
    // The item may be created while a search is already running, so it starts with the matching
    // label and image instead of waiting for the next updateButtons.
    const bool searching = libraryEntries_ != nullptr && libraryEntries_->isSearching();
    auto *item = static_cast<NSToolbarItem *>(
        (new NSToolbarItem)->initWithItemIdentifier(identifier)->autorelease());
    item->setLabel(Localized(searching ? "@&!*@*@(button.halvar.library.endSearch)End Search"
                                       : "@&!*@*@(button.halvar.library.search)Search"));
    item->setAction(Sel("toggleSpotlightSearch:"));
    item->setTarget(this);
    item->setImage(searching ? stopIcon() : searchIcon());
    item->setToolTip(Localized(
        "@&!*@*@(msg.halvar.library.searchForNonHalvarVMs)Search for Parallels Desktop for Mac "
        "or Virtual PC for Mac virtual machines"));
    return item;
}

// Maps selector names to methods, so a name passed to Sel for this class needs its entry here. The
// type strings are Objective-C encodings: "v@:@i@" returns nothing and takes, after the receiver
// and selector, an object, an int and an object.
const NSClassInfo &KXLibraryForeignEntriesViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryForeignEntriesViewController *>(o); };
    // Wraps a method that takes a sender; a call without arguments passes null. The lambdas
    // capture by value because the static table outlives the locals of this call.
    auto action = [self](void (KXLibraryForeignEntriesViewController::*method)(id)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXLibraryForeignEntriesViewController", &KXLibraryMultiSelectViewController::Class(),
        {{"showSubviews", "c@:",
          [self](id o, NSInvocation &) { return NSArgument::Integer(self(o)->showSubviews()); }},
         {"toggleSpotlightSearch:", "v@:@",
          action(&KXLibraryForeignEntriesViewController::toggleSpotlightSearch)},
         {"openForeignVM:", "v@:@", action(&KXLibraryForeignEntriesViewController::openForeignVM)},
         {"updateEntries:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->updateEntries(static_cast<NSNotification *>(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onConversionStateChanged:", "v@:@",
          [self](id o, NSInvocation &) {
              self(o)->updateButtons();
              return NSArgument();
          }},
         {"openSourceFileDidEnd:returnCode:contextInfo:", "v@:@i@",
          [self](id o, NSInvocation &inv) {
              self(o)->openSourceFileDidEnd(static_cast<NSOpenPanel *>(inv.arguments()[0].object),
                                            int(inv.arguments()[1].integer));
              return NSArgument();
          }},
         {"deleteSelectionAlertDidEnd:returnCode:contextInfo:", "v@:@i@",
          [self](id o, NSInvocation &inv) {
              self(o)->deleteSelectionAlertDidEnd(static_cast<NSAlert *>(inv.arguments()[0].object),
                                                  int(inv.arguments()[1].integer));
              return NSArgument();
          }}});
    return info;
}
