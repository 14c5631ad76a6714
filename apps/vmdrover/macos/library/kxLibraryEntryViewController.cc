/*
 * Presents one library entry as a list row, a library pane or the head of the settings window and
 * carries out its commands. viewControllerWithEntry picks the class, and initWithLibraryEntry
 * loads an interface file whose builder hands its views over through setOutlet. From then on the
 * entry's key paths and the favourite notification run update methods, which compute texts, images
 * and enabled states afresh from the entry, its document and its VM, any of which may be missing.
 * A view type sets just some outlets, so the updates test them for null. closeViewController ends
 * observing before dropping the views.
 */
#include "kxLibraryEntryViewController.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitMenu.h"
#include "appKitNib.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiHost.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiLocalized.h"
#include "duiPrefs.h"
#include "appKitWorkspace.h"
#include "foundationText.h"
#include "vmFoundationAdditions.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "kxController.h"
#include "kxLibraryBootCampEntryViewController.h"
#include "kxLibraryCollectionView.h"
#include "kxLibraryEntries.h"
#include "kxLibraryScreenshotView.h"
#include "vmLibraryEntry.h"
#include "vmRolloverButton.h"
#include "log.h"
#include "appKitPasteboard.h"

const char KXLibraryFavoriteVMChanged[] = "KXLibraryFavoriteVMChanged";

namespace {

// Indexed by view type: 0 is the library pane, 1 the list row, 2 the head of the settings window.
// RegisterInterfaceFiles registers a builder under each name with the same index, so the order
// must not change alone.
const char *const kNibNames[] = {"kxLibraryInfoView", "kxLibraryEntryView",
                                 "kxVMSettingsBrowserInfoView"};

// The entry's key paths and what a change of each updates.
enum class Update { Everything, Buttons, Name, GuestOS, VM };
// observeEntry adds and removes its observers from this one table, which keeps the two in step
// when a path is added. observeValueForKeyPath stops at the first match, so a path needing several
// updates gets an Update value of its own, as VM does, and not a second line.
const struct {
    const char *keyPath;
    Update update;
} kEntryKeyPaths[] = {
    {"error", Update::Everything},
    {"state", Update::Everything},
    {"document.vm.powerState", Update::Everything},
    {"document.vm.action", Update::Buttons},
    {"document.dlgMgr.hasDialog", Update::Buttons},
    {"document.vm.name", Update::Name},
    {"document.vm.guestOSName", Update::GuestOS},
    {"document.vm", Update::VM},
};

using ns::Text;

std::string Localized(const char *messageId)
{
    return Text(DUILocalizedString(messageId));
}

using ns::Sel;

// The result is borrowed: the local holder gives up its reference on return, and the parent keeps
// the view alive as its subview.
template <typename T>
T *MakeView(NSView *parent, NSRect frame)
{
    auto view = NSAdopt(new T);
    view->initWithFrame(frame);
    parent->addSubview(view.get());
    return view.get();
}

// The views of an entry: the list row (type 1) or a pane (types 0 and 2); only the settings
// window's head has the power-state gem.
std::vector<id> BuildEntryView(KXLibraryEntryBaseViewController *owner, int viewType)
{
    NSView *view = nullptr;
    if (viewType == 1) {
        view = (new KXLibraryCollectionViewItem)->initWithFrame(NSMakeRect(0, 0, 220, 60));
    } else {
        view = (new NSView)->initWithFrame(NSMakeRect(0, 0, 400, 300));
    }
    // The y axis points up, so parts are placed by subtracting from the height. In the row, 60
    // points high, the name field lies at y = 60 - 22 = 38; in a pane of 300 at 278.
    const CGFloat top = view->frame().size.height;
    owner->setOutlet("view", view);
    // In a pane the name and the buttons keep to the strip above the large screenshot and the
    // detail fields lie in the box under it; elsewhere all lie in the view, top down.
    const bool pane = viewType == 0;
    const auto box = pane ? NSAdopt((new NSView)->initWithFrame(NSMakeRect(20, 80, 360, 64)))
                          : NSHolder<NSView>();
    NSView *details = pane ? box.get() : view;
    const CGFloat detailsX = pane ? 0 : 60;
    // Chosen so that the offsets below fit the box as well: 64 + 18 = 82 puts the status, guest
    // system and power state fields at y = 42, 26 and 10, all within its 64 points. In the row,
    // with 60, the first two land at 20 and 4.
    const CGFloat detailsTop = pane ? 64 + 18 : top;
    owner->setOutlet("nameField", MakeView<NSTextField>(view, NSMakeRect(60, top - 22, 150, 18)));
    owner->setOutlet("statusField", MakeView<NSTextField>(
                                        details, NSMakeRect(detailsX, detailsTop - 40, 150, 16)));
    owner->setOutlet("guestOSField", MakeView<NSTextField>(
                                         details, NSMakeRect(detailsX, detailsTop - 56, 150, 16)));
    const struct {
        const char *outlet;
        const char *action;
        CGFloat x;
    } buttons[] = {
        {"playButton", "onPlay:", 4},
        {"progressButton", nullptr, 4},
        {"favoriteVMButton", "onFavoriteVM:", 30},
    };
    // Play and progress lie at the same x on purpose: showCurrentPowerActionButton shows one and
    // hides the other. The progress button gets no action, as it is an indicator and
    // updateProgressButton keeps it disabled.
    for (const auto &b : buttons) {
        auto *button =
            MakeView<VMRolloverButton>(view, NSMakeRect(b.x, top - (pane ? 25 : 30), 24, 24));
        button->setTarget(owner);
        if (b.action != nullptr) {
            button->setAction(Sel(b.action));
        }
        owner->setOutlet(b.outlet, button);
    }
    // The row has no field for the power state. updateStatusField looks at this: where
    // powerStateField is null, the status field shows the power state itself.
    if (viewType != 1) {
        owner->setOutlet(
            "powerStateField",
            MakeView<NSTextField>(details, NSMakeRect(detailsX, detailsTop - 72, 150, 16)));
    }
    if (viewType == 1) {
        // The labels end where the row does.
        for (NSView *label : view->subviews()) {
            if (dynamic_cast<NSTextField *>(label) != nullptr) {
                label->setAutoresizingMask(NSViewWidthSizable);
            }
        }
        owner->setOutlet("thumbnailScreenshotView",
                         MakeView<KXLibraryScreenshotView>(view, NSMakeRect(4, 4, 48, 24)));
    }
    if (pane) {
        // The large screenshot follows the pane's width, its top 26 points under the pane's;
        // the box of the detail fields lies under it, above the toolbar.
        for (NSView *strip : view->subviews()) {
            // The loop runs before the box, the toolbar and the screenshot are added, so just the
            // name field and the three buttons get this mask, which holds them at a fixed distance
            // from the pane's top. Adding the others earlier would pin them too.
            strip->setAutoresizingMask(NSViewMinYMargin);
        }
        // From here the pane keeps the box alive; the holder that made it lets go when this
        // function returns.
        view->addSubview(details);
        owner->setOutlet("infoViewFieldBox", details);
        auto *toolbar = MakeView<VMToolbarView>(view, NSMakeRect(0, 0, 400, 48));
        toolbar->setAutoresizingMask(NSViewWidthSizable);
        owner->setOutlet("infoViewToolbar", toolbar);
        toolbar->setDelegate(owner);
        auto screenshot = NSAdopt(new KXLibraryScreenshotView);
        screenshot->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        // With a top of 300 the screenshot spans y = 149 to 274, which leaves the 26 points of the
        // strip above it. The box ends at 80 + 64 = 144, so 5 points lie between them, a gap
        // updateInfoViewLayout preserves.
        screenshot->initWithFrame(NSMakeRect(100, top - 26 - 125, 200, 125));
        view->addSubview(screenshot.get());
        owner->setOutlet("infoViewScreenshotView", screenshot.get());
    }
    if (viewType == 2) {
        owner->setOutlet("powerStateImageView",
                         MakeView<NSImageView>(view, NSMakeRect(40, top - 72, 16, 16)));
        // The settings window's head is shorter than the view is built: all keep to its top.
        for (NSView *part : view->subviews()) {
            // Comes after the image view has been added, so that it is pinned to the top along
            // with the fields and buttons.
            part->setAutoresizingMask(NSViewMinYMargin);
        }
    }
    // Nil actions are separators; the import item goes up the responder chain.
    const struct {
        const char *action;
        bool targeted;
    } items[] = {
        {"onPlay:", true},       {"onShowSettings:", true},    {"onShowWindow:", true},
        {nullptr, false},        {"onImportVM:", false},       {nullptr, false},
        {"onFavoriteVM:", true}, {"onShowReadmeFiles:", true},
    };
    // Other methods find items of this menu by target and action: trimContextMenu looks for
    // onImportVM: with a null target, updateReadme for onShowReadmeFiles: aimed at the controller.
    // A change to the table above must be matched there.
    auto *menu = (new NSMenu)->initWithTitle("");
    for (const auto &entry : items) {
        if (entry.action == nullptr) {
            menu->addItem(NSMenuItem::separatorItem());
            continue;
        }
        auto item = NSAdopt((new NSMenuItem)->initWithTitle("", Sel(entry.action), ""));
        item->setTarget(entry.targeted ? owner : nullptr);
        menu->addItem(item.get());
    }
    owner->setOutlet("contextMenu", menu);
    // The view and the menu have no parent here to keep them, so they go back to the loader as the
    // top-level objects of the interface file. The other views hang below the view.
    return {view, menu};
}

void RegisterInterfaceFiles()
{
    static std::once_flag once;
    // Each initWithLibraryEntry comes through here, but the builders need registering once per
    // process, before the first load asks for them by name.
    std::call_once(once, [] {
        for (int type = 0; type < 3; type++) {
            // The builder casts its owner without a check, so these names may be loaded only with
            // a KXLibraryEntryBaseViewController, or a class derived from it, as owner.
            NSNibRegisterBuilder(kNibNames[type], [type](id owner) {
                return BuildEntryView(static_cast<KXLibraryEntryBaseViewController *>(owner), type);
            });
        }
    });
}

// A button shows its title, any other control its string value, so the button test has to come
// first. A null control is ignored.
void SetTitle(NSControl *control, const std::string &title)
{
    if (auto *button = dynamic_cast<NSButton *>(control)) {
        button->setTitle(title);
    } else if (control != nullptr) {
        control->setStringValue(title);
    }
}

// The dictionaries of an array, in order.
std::vector<NSDictionary *> Dictionaries(NSArray *array)
{
    // A null array gives an empty list, and elements of another class are left out, so callers can
    // loop over the result without tests of their own.
    std::vector<NSDictionary *> out;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        if (auto *dictionary = dynamic_cast<NSDictionary *>(array->objectAtIndex(i))) {
            out.push_back(dictionary);
        }
    }
    return out;
}

NSString *StringFor(NSDictionary *dictionary, const char *key)
{
    return NSDictionary::objectOfClassForKey<NSString>(dictionary, key);
}

// The guest systems of a family of the host's table, in display order.
std::vector<DUIGuestOSInfo *> GuestOSes(DUIClientHost *host, NSDictionary *family)
{
    // The host is used unchecked. versionsMenuForGuestOSFamily returns early without one, and
    // onGuestOSMenu then has no families to loop over, so neither gets here with null.
    std::vector<DUIGuestOSInfo *> out;
    NSArray *array = host->guestOSesByFamily(StringFor(family, "key"));
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        if (auto *os = dynamic_cast<DUIGuestOSInfo *>(array->objectAtIndex(i))) {
            out.push_back(os);
        }
    }
    return out;
}

// Resolves symbolic links and dot segments. A path that does not exist or cannot be resolved gives
// an empty string, which KXLibraryReadmePathToOpen takes as a refusal.
std::string RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

// Gives the resolved path of a readme, or an empty string when it is not to be opened. An absolute
// name is resolved as it stands; a relative one must stay below the VM's folder. With the folder
// /VMs/a, the name docs/read.txt gives /VMs/a/docs/read.txt if that file exists, while
// ../b/read.txt is refused at its first segment.
std::string KXLibraryReadmePathToOpen(const std::string &vmFolder, const std::string &name)
{
    if (name.empty()) {
        return std::string();
    }
    std::string path;
    if (name[0] == '/') {
        path = RealPath(name);
    } else {
        // Walks the segments between slashes. For "a/.." the first spans 0 to 1 and the second 2
        // to 4, which equals ".." and is refused. Whole segments are compared, so a name such as
        // "a..b" passes. The min turns a search that finds no further slash into the end of the
        // name.
        for (size_t start = 0; start <= name.size();) {
            const size_t end = std::min(name.find('/', start), name.size());
            if (name.compare(start, end - start, "..") == 0) {
                return std::string();
            }
            start = end + 1;
        }
        const std::string base = RealPath(vmFolder);
        path = RealPath(vmFolder + "/" + name);
        // Both sides are resolved, so a link inside the folder that leads out of it is refused
        // too. The slash added to the base matters: without it /VMs/ab/x would count as lying in
        // /VMs/a.
        if (base.empty() || path.compare(0, base.size() + 1, base + "/") != 0) {
            return std::string();
        }
    }
    struct stat st;
    // Accepts a regular file without an execute bit for owner, group or others. Folders, and thus
    // application bundles, fail the S_ISREG test. This holds for absolute names as well as
    // relative ones.
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0111) != 0) {
        return std::string();
    }
    return path;
}

// ---- Base ----

KXLibraryEntryBaseViewController::~KXLibraryEntryBaseViewController()
{
    // closeViewController does this too; here it covers a controller that is released without
    // having been closed.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// Called by the interface builder with the names it uses. A name not in the table is dropped
// without notice, and the field then stays null, so the update methods skip it. A new outlet needs
// its name here as well as in the builder.
void KXLibraryEntryBaseViewController::setOutlet(const std::string &name, id object)
{
    const struct {
        const char *name;
        void *field;
    } outlets[] = {
        {"view", &view_},
        {"statusField", &statusField_},
        {"nameField", &nameField_},
        {"guestOSField", &guestOSField_},
        {"contextMenu", &contextMenu_},
        {"infoViewToolbar", &infoViewToolbar_},
        {"playButton", &playButton_},
        {"progressButton", &progressButton_},
        {"favoriteVMButton", &favoriteVMButton_},
        {"powerStateField", &powerStateField_},
        {"powerStateImageView", &powerStateImageView_},
        {"infoViewFieldBox", &infoViewFieldBox_},
        {"thumbnailScreenshotView", &thumbnailScreenshotView_},
        {"infoViewScreenshotView", &infoViewScreenshotView_},
    };
    for (const auto &outlet : outlets) {
        if (name == outlet.name) {
            *static_cast<id *>(outlet.field) = object;
            return;
        }
    }
}

DUIMKSChrome *KXLibraryEntryBaseViewController::infoViewScreenshotView() const
{
    return infoViewScreenshotView_;
}

void KXLibraryEntryBaseViewController::setScreenshotEntry(VMLibraryEntry *entry)
{
    for (KXLibraryScreenshotView *view : {thumbnailScreenshotView_, infoViewScreenshotView_}) {
        if (view != nullptr) {
            view->setLibraryEntry(entry);
        }
    }
}

void KXLibraryEntryBaseViewController::awakeBase()
{
    // The entry was set before the interface was loaded, when the screenshot views were still
    // null, so they are given it here.
    setScreenshotEntry(libraryEntry());
    if (view_ != nullptr) {
        // The view must be told to post these notifications before anything arrives. Each change
        // of its frame then runs updateInfoViewLayout through onViewFrameChanged:.
        view_->setPostsFrameChangedNotifications(true);
        NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onViewFrameChanged:"),
                                                           NSViewFrameDidChangeNotification, view_);
    }
    updateEverything();
}

// Fits the large screenshot between the strip at the top and the field box, then moves the box
// along with it. With a pane of 300, a box of 64 and the screenshot at y 149, 125 high, M is 26
// and 210 points are available. A preferred height of 140 gives h = 140 and moved = (300 - 140 -
// 26) - 149 = -15: the screenshot goes to y 134 and the box from 80 to 65, still 5 points below
// it.
void KXLibraryEntryBaseViewController::updateInfoViewLayout()
{
    NSView *superview =
        infoViewScreenshotView_ != nullptr ? infoViewScreenshotView_->superview() : nullptr;
    if (superview == nullptr) {
        return;
    }
    const CGFloat H = superview->frame().size.height;
    const CGFloat B = infoViewFieldBox_ != nullptr ? infoViewFieldBox_->frame().size.height : 0;
    NSRect shot = infoViewScreenshotView_->frame();
    const CGFloat M = H - (shot.origin.y + shot.size.height);
    // Keeps the height positive in a very low pane: with a height of 80, 80 - 64 - 26 would be
    // -10, and the screenshot gets 10 points instead.
    const CGFloat available = std::max<CGFloat>(H - B - M, 10);
    const CGFloat h = std::min(infoViewScreenshotView_->preferredHeight(), available);
    const CGFloat moved = (H - h - 26) - shot.origin.y;
    // The same shift is applied to the box below, which keeps the gap between the two whatever
    // height was chosen.
    shot.origin.y += moved;
    shot.size.height = h;
    infoViewScreenshotView_->setFrame(shot);
    infoViewScreenshotView_->setNeedsDisplay(true);
    if (infoViewFieldBox_ != nullptr) {
        NSRect box = infoViewFieldBox_->frame();
        box.origin.y += moved;
        infoViewFieldBox_->setFrame(box);
        infoViewFieldBox_->setNeedsDisplay(true);
    }
    if (view_ != nullptr) {
        view_->setNeedsDisplay(true);
    }
}

void KXLibraryEntryBaseViewController::onShowInFinder(id)
{
    const std::string path = normalizedURL();
    if (!path.empty()) {
        NSWorkspace::sharedWorkspace()->selectFile(path);
    }
}

void KXLibraryEntryBaseViewController::updateEverything()
{
    updateStatusField();
    updateNameField();
    updateButtons();
}

void KXLibraryEntryBaseViewController::updateNameField()
{
    if (nameField_ != nullptr) {
        nameField_->setStringValue(name());
        nameField_->setToolTip(name());
    }
    // A row of the list goes by the entry's name on the accessibility bus.
    if (auto *row = dynamic_cast<KXLibraryCollectionViewItem *>(view_)) {
        row->setAccessibilityLabel(name());
    }
}

NSString *KXLibraryEntryBaseViewController::statusStringFromError(NSError *)
{
    return DUILocalizedFormat("@&!*@*@(msg.halvar.library.statusGenericError)Error");
}

bool KXLibraryEntryBaseViewController::validateMenuItem(NSMenuItem *item)
{
    if (item->action() == Sel("onImport:")) {
        return isImportEnabled();
    }
    if (item->action() == Sel("delete:")) {
        return isDeleteEntryEnabled();
    }
    // KXLibraryEntryViewController passes on the actions it does not know, so an item whose action
    // neither class lists ends here and is disabled.
    return false;
}

void KXLibraryEntryBaseViewController::closeViewController()
{
    // Taken off first, so that removing the views below cannot call back into a controller that is
    // half closed.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (infoViewToolbar_ != nullptr) {
        // The toolbar was given this controller as its delegate and may be kept by others for a
        // while, so the link is cut before the outlet is forgotten.
        infoViewToolbar_->setDelegate(nullptr);
    }
    if (view_ != nullptr) {
        view_->removeFromSuperview();
        view_ = nullptr;
    }
    closeNib();
    // The outlets point into the view tree, which need not outlive closeNib. Setting them to null
    // also turns a late call of an update method into one that does nothing.
    statusField_ = nameField_ = guestOSField_ = powerStateField_ = nullptr;
    playButton_ = progressButton_ = favoriteVMButton_ = nullptr;
    powerStateImageView_ = nullptr;
    infoViewFieldBox_ = nullptr;
    thumbnailScreenshotView_ = infoViewScreenshotView_ = nullptr;
    contextMenu_ = nullptr;
    infoViewToolbar_ = nullptr;
}

bool KXLibraryEntryBaseViewController::canMoveEntryToTrash()
{
    const std::string url = normalizedURL();
    return !url.empty() &&
           NSFileManagerVMFoundationAdditions::canMoveFileToTrash(
               NSFileManager::defaultManager(), NSString::stringWithUTF8String(url.c_str()));
}

// Called through its selector with the URL that deleteEntry handed to the store. Null counts as
// success because there is no file to move; otherwise the result tells whether the workspace
// recycled the file.
bool KXLibraryEntryBaseViewController::moveEntryURLToTrash(NSString *url)
{
    if (url == nullptr) {
        return true;
    }
    std::string path = Text(url);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    // The recycle operation wants the folder and the name apart. /VMs/a/ has lost its trailing
    // slash by now and gives /VMs and a; /a gives / and a; a bare a gives the current folder and
    // a.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0                   ? "/"
                               : slash == std::string::npos ? "."
                                                            : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return NSWorkspace::sharedWorkspace()->performFileOperation(NSWorkspaceRecycleOperation, folder,
                                                                "", {name}, nullptr);
}

// ---- Own VM ----

const char *KXLibraryEntryViewController::nibNameForViewType(int viewType)
{
    // A type outside 0 to 2 gives null, and viewControllerWithEntry then returns no controller at
    // all.
    return viewType >= 0 && viewType < 3 ? kNibNames[viewType] : nullptr;
}

KXLibraryEntryViewController *KXLibraryEntryViewController::viewControllerWithEntry(
    VMLibraryEntry *entry, int viewType)
{
    const char *nib = nibNameForViewType(viewType);
    return nib != nullptr ? viewControllerWithEntry(entry, nib) : nullptr;
}

KXLibraryEntryViewController *KXLibraryEntryViewController::viewControllerWithEntry(
    VMLibraryEntry *entry, const std::string &nibName)
{
    // The entry decides the class once, for the controller's whole life. A null entry gets the
    // plain controller.
    KXLibraryEntryViewController *made = entry != nullptr && entry->isBootCampEntry()
                                             ? new KXLibraryBootCampEntryViewController
                                             : new KXLibraryEntryViewController;
    auto *controller = made->initWithLibraryEntry(entry, nibName);
    // The caller gets an autoreleased controller and has to retain it to keep it.
    controller->autorelease();
    return controller;
}

KXLibraryEntryViewController *KXLibraryEntryViewController::initWithLibraryEntry(
    VMLibraryEntry *entry, const std::string &nibName)
{
    RegisterInterfaceFiles();
    // Set before the load, so that awakeFromNib fills the new views from the entry at once.
    setLibraryEntry(entry);
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onFavoriteVMChanged:"),
                                                       KXLibraryFavoriteVMChanged, nullptr);
    // The updates in awakeFromNib need the outlets, which are set during the load. When the load
    // fails the controller is still returned, observing its entry but without views.
    if (loadNibNamed(nibName)) {
        awakeFromNib();
    }
    return this;
}

KXLibraryEntryViewController::~KXLibraryEntryViewController()
{
    // After closeViewController the entry is already null and this does nothing. Otherwise it
    // takes this controller off the entry, which may live on and would go on reporting to it.
    observeEntry(false);
}

void KXLibraryEntryViewController::awakeFromNib()
{
    awakeBase();
    // The guest system menu and the readme item are no part of updateEverything, so they are set
    // up here and again when document.vm changes.
    updateGuestOSMenu();
    updateReadme();
    trimContextMenu();
}

void KXLibraryEntryViewController::trimContextMenu()
{
    if (contextMenu_ == nullptr || (libraryEntry_ != nullptr && libraryEntry_->isBootCampEntry())) {
        return;
    }
    const std::vector<NSMenuItem *> &items = contextMenu_->itemArray();
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i]->target() == nullptr && items[i]->action() == Sel("onImportVM:")) {
            // After the removal, index i names the item that followed, which is the separator
            // behind the import item. It goes as well, or two separators would stand side by side:
            // the one before the import item stays at index 3 and the favourite item moves up to
            // 4. The loop ends here because the list has changed under it.
            contextMenu_->removeItemAtIndex(i);
            if (i < contextMenu_->itemArray().size() &&
                contextMenu_->itemArray()[i]->isSeparatorItem()) {
                contextMenu_->removeItemAtIndex(i);
            }
            return;
        }
    }
}

// Works on the entry held at the moment, so it has to be called with false before libraryEntry_
// changes and with true after. Without an entry it does nothing.
void KXLibraryEntryViewController::observeEntry(bool on)
{
    if (libraryEntry_ == nullptr) {
        return;
    }
    for (const auto &path : kEntryKeyPaths) {
        if (on) {
            libraryEntry_->addObserver(this, path.keyPath);
        } else {
            libraryEntry_->removeObserver(this, path.keyPath);
        }
    }
}

void KXLibraryEntryViewController::setLibraryEntry(VMLibraryEntry *entry)
{
    if (entry == libraryEntry_) {
        return;
    }
    observeEntry(false);
    // Holds the old entry until this method returns. It is thus still alive when
    // setScreenshotEntry replaces it in the screenshot views, even if this controller had the last
    // reference.
    const NSHolder<VMLibraryEntry> old = std::move(libraryEntry_);
    libraryEntry_.reset(entry);
    setScreenshotEntry(entry);
    // A null entry refreshes nothing. closeViewController relies on this to let the entry go just
    // before the views are taken down.
    if (entry != nullptr) {
        observeEntry(true);
        updateReadme();
    }
}

// The new value is not used: the update methods read the current state themselves, so several
// changes in a row or out of order still end in the right display. A key path not in the table
// does nothing.
void KXLibraryEntryViewController::observeValueForKeyPath(const std::string &keyPath, id)
{
    for (const auto &path : kEntryKeyPaths) {
        if (keyPath != path.keyPath) {
            continue;
        }
        switch (path.update) {
            case Update::Everything:
                updateEverything();
                break;
            case Update::Buttons:
                updateButtons();
                break;
            case Update::VM:
                updateButtons();
                updateGuestOSMenu();
                updateReadme();
                break;
            case Update::Name:
                updateNameField();
                break;
            case Update::GuestOS:
                updateGuestOSMenu();
                break;
        }
        return;
    }
}

void KXLibraryEntryViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    // Done before the base class clears the outlets, so that the screenshot views can still be
    // told to let the entry go. It also stops the key path observing.
    setLibraryEntry(nullptr);
    KXLibraryEntryBaseViewController::closeViewController();
}

DUIDocument *KXLibraryEntryViewController::document() const
{
    return libraryEntry_ != nullptr ? libraryEntry_->document() : nullptr;
}

DUIVM *KXLibraryEntryViewController::vm() const
{
    DUIDocument *d = document();
    return d != nullptr ? d->vm() : nullptr;
}

std::string KXLibraryEntryViewController::name() const
{
    if (libraryEntry_ == nullptr) {
        return std::string();
    }
    // The VM's own name wins as soon as the VM is loaded. Until then, or when it cannot be loaded,
    // the name stored with the entry is shown.
    if (vm() != nullptr) {
        return Text(vm()->name());
    }
    return Text(libraryEntry_->cachedName());
}

NSError *KXLibraryEntryViewController::error() const
{
    return libraryEntry_ != nullptr ? libraryEntry_->error() : nullptr;
}

// There are three ways to have no VM: no document, which means never opened; a document with an
// error, which means the load failed; and a document without an error. Just the last counts as
// loading.
bool KXLibraryEntryViewController::isLoading() const
{
    // An entry never opened loads nothing: it shows play, which opens it.
    return document() != nullptr && vm() == nullptr && error() == nullptr;
}

bool KXLibraryEntryViewController::isVMFileNotFound() const
{
    NSError *e = error();
    return e != nullptr && e->domain() == "DUIErrorDomain" && e->code() == 1;
}

KXLibraryPowerAction KXLibraryEntryViewController::currentPowerAction() const
{
    DUIVM *v = vm();
    // Without a VM the answer is power on, which gives the button its play look; onPlay then opens
    // or reopens the document and runs no power action.
    if (v == nullptr) {
        return KXLibraryPowerActionPowerOn;
    }
    // Gives the action to offer in a state, not the state itself. State 1 offers suspend, or power
    // off where suspending is disabled, state 3 offers resume, and the rest offer power on.
    switch (v->powerState()) {
        case 1:
            return v->isSuspendDisabled() ? KXLibraryPowerActionPowerOff
                                          : KXLibraryPowerActionSuspend;
        case 3:
            return KXLibraryPowerActionResume;
        default:
            return KXLibraryPowerActionPowerOn;
    }
}

int KXLibraryEntryViewController::powerStateForLibraryAction() const
{
    // Indexed by the value of the action, so the order must follow that of the
    // KXLibraryPowerAction values, and a new action needs a number here.
    static const int kStates[] = {2, 1, 4, 3};
    return kStates[currentPowerAction()];
}

DUIAction *KXLibraryEntryViewController::currentAction() const
{
    return DUIPowerActionForState(powerStateForLibraryAction(), false);
}

// A document brings its own action controller. Before one is open the shared document controller's
// serves, so that labels and images can be shown for an entry never opened. The result may be
// null, which the callers test.
DUIActionController *KXLibraryEntryViewController::actionController() const
{
    if (DUIDocument *d = document()) {
        return d->actionController();
    }
    DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
    return documents != nullptr ? documents->actionController() : nullptr;
}

bool KXLibraryEntryViewController::isCurrentPowerActionEnabled() const
{
    DUIActionController *controller = actionController();
    return controller != nullptr && controller->enabledStateForAction(currentAction());
}

bool KXLibraryEntryViewController::isPowerOnEnabled()
{
    return vm() != nullptr && vm()->isPowerOnEnabled();
}

bool KXLibraryEntryViewController::isSettingsEnabled()
{
    DUIDocument *d = document();
    // The order of the tests matters: vm() is null without a document, so d is known to be set
    // once the right side is reached. The document.dlgMgr.hasDialog key path runs updateButtons
    // when a dialog opens or closes, which keeps the toolbar item in step.
    return vm() != nullptr && (d->dlgMgr() == nullptr || !d->dlgMgr()->hasDialog());
}

bool KXLibraryEntryViewController::isDeleteEntryEnabled()
{
    DUIDocument *d = document();
    return d == nullptr || d->canDeleteDocument();
}

// Besides answering, this sets the titles of the play and favourite items, because both name the
// action that applies at the moment. Actions not listed go to the base class.
bool KXLibraryEntryViewController::validateMenuItem(NSMenuItem *item)
{
    const SEL action = item->action();
    if (action == Sel("onPlay:")) {
        item->setTitle(actionStringForPlayButton(2));
        return isCurrentPowerActionEnabled();
    }
    if (action == Sel("onShowSettings:")) {
        return isSettingsEnabled();
    }
    if (action == Sel("onShowWindow:")) {
        return !isLoading() && vm() != nullptr;
    }
    if (action == Sel("onFavoriteVM:")) {
        item->setTitle(actionStringForFavoriteVMButton(2));
        return isFavoriteVMEnabled();
    }
    if (action == Sel("onShowReadmeFiles:")) {
        return vm() != nullptr;
    }
    if (action == Sel("onGuestOSMenu:")) {
        return true;
    }
    if (action == Sel("onShowInFinder:")) {
        struct stat st;
        const std::string path = normalizedURL();
        // The file is looked up each time, so the item is disabled once the VM's file has been
        // moved or removed behind the library's back.
        return !path.empty() && stat(path.c_str(), &st) == 0;
    }
    return KXLibraryEntryBaseViewController::validateMenuItem(item);
}

void KXLibraryEntryViewController::deleteEntry(bool moveToTrash)
{
    if (!isDeleteEntryEnabled() || libraryEntry_ == nullptr) {
        return;
    }
    // onFavoriteVM toggles, so without this test it would make the entry the favourite. It runs
    // before the removal because the comparison needs the entry and its URL.
    if (isFavoriteVM()) {
        onFavoriteVM(nullptr);
    }
    KXController *app = KXController::sharedController();
    KXLibraryEntries *store = app != nullptr ? app->libraryEntries() : nullptr;
    if (store == nullptr) {
        return;
    }
    if (!moveToTrash) {
        store->removeEntry(libraryEntry_.get());
        return;
    }
    // The store keeps this controller until it calls back; the URL lives here till then.
    trashURL_ = NSHolder<NSString>(NSString::stringWithUTF8String(normalizedURL().c_str()));
    // The selector must be the name under which the base class's table lists moveEntryURLToTrash,
    // since the store gets a name and not a C++ method.
    store->removeEntry(libraryEntry_.get(), this, Sel("moveEntryURLToTrash:"), trashURL_.get());
}

// ---- The power road ----

void KXLibraryEntryViewController::onPlay(id)
{
    if (libraryEntry_ == nullptr) {
        return;
    }
    // A press takes one step: it opens the document, or reopens one whose VM is not loaded, or
    // runs the power action. The first two return without powering on, so starting a VM that was
    // not open takes another press once it is loaded.
    DUIDocument *d = document();
    if (d == nullptr) {
        libraryEntry_->openDocument();
        // The entry may now have a document without a VM, which counts as loading; this swaps the
        // play button for the progress button at once.
        updateEverything();
        return;
    }
    if (d->vm() == nullptr) {
        d->reopenVMInteractive(nullptr);
        return;
    }
    // While a sheet is open on the document's window nothing is started, so that a question in it
    // is answered first. The window is asked for only when the document has window controllers.
    if (!d->windowControllers().empty()) {
        NSWindow *sheetWindow = d->windowForSheet();
        if (sheetWindow != nullptr && sheetWindow->attachedSheet() != nullptr) {
            return;
        }
    }
    // Tested here too, as a double click on the row arrives through onDoubleAction without a
    // button or menu item having been checked.
    if (isCurrentPowerActionEnabled()) {
        currentAction()->performOnTarget(d);
    }
}

void KXLibraryEntryViewController::onDoubleAction(id sender)
{
    const KXLibraryPowerAction action = currentPowerAction();
    // A VM for which suspend or power off is offered is running, so a double click brings up its
    // window. Passing it to onPlay would suspend or stop it.
    if (action == KXLibraryPowerActionPowerOff || action == KXLibraryPowerActionSuspend) {
        onShowWindow(sender);
    } else {
        onPlay(sender);
    }
}

void KXLibraryEntryViewController::onShowWindow(id)
{
    if (DUIDocument *d = document()) {
        d->showWindows();
    }
}

void KXLibraryEntryViewController::onShowSettings(id sender)
{
    if (DUIDocument *d = document()) {
        // Sent to the document through the application rather than called here, so the document
        // answers the selector itself.
        NSApplicationSendAction(Sel("showVMSettings:"), d, sender);
    }
}

void KXLibraryEntryViewController::onMouseEnteredButton(id sender)
{
    if (sender == playButton_ || sender == favoriteVMButton_) {
        // The button's title, which updatePlayButton and updateFavoriteVMButton keep current, is
        // shown in the status field while the pointer is over the button. The cast holds because
        // the sender has just been found to be one of the two buttons.
        buttonStatusString_ = static_cast<NSButton *>(sender)->title();
        updateStatusField();
    }
}

void KXLibraryEntryViewController::onMouseExitedButton(id)
{
    // With the text gone, updateStatusField falls back to the error, the power state or the
    // loading text.
    buttonStatusString_.clear();
    updateStatusField();
}

// ---- Favourite VM ----

bool KXLibraryEntryViewController::isFavoriteVM() const
{
    DUIPrefs *prefs = DUIPrefs::sharedPrefs();
    NSString *favourite = prefs != nullptr ? prefs->pathOfFavoriteVM() : nullptr;
    // An empty favourite path matches no entry, and neither does an entry without a URL.
    if (favourite == nullptr || favourite->UTF8String().empty() || libraryEntry_ == nullptr ||
        libraryEntry_->url() == nullptr) {
        return false;
    }
    // Compared as paths rather than as plain strings; 0 means equal.
    return NSStringVMFoundationAdditions::compareStringsAsPaths(favourite, libraryEntry_->url()) ==
           0;
}

bool KXLibraryEntryViewController::isFavoriteVMEnabled() const
{
    // The favourite can be switched off even when its VM is not loaded or its file is gone.
    // Switching it on needs a loaded VM.
    if (isFavoriteVM()) {
        return true;
    }
    return !isLoading() && vm() != nullptr;
}

void KXLibraryEntryViewController::onFavoriteVM(id)
{
    DUIPrefs *prefs = DUIPrefs::sharedPrefs();
    if (prefs == nullptr || libraryEntry_ == nullptr) {
        return;
    }
    // Toggles. The preferences hold one path, so making this entry the favourite replaces any
    // other.
    prefs->setPathOfFavoriteVM(isFavoriteVM() ? NSString::stringWithUTF8String("")
                                              : libraryEntry_->url());
    // Each controller of this class listens, this one included, so the button of the entry that
    // was the favourite until now changes along with this one's.
    NSNotificationCenter::defaultCenter()->postNotificationName(KXLibraryFavoriteVMChanged,
                                                                nullptr);
}

void KXLibraryEntryViewController::updateFavoriteVMButton()
{
    if (favoriteVMButton_ == nullptr) {
        return;
    }
    favoriteVMButton_->setEnabled(isFavoriteVMEnabled());
    favoriteVMButton_->setImage(
        NSImage::imageNamed(isFavoriteVM() ? "library-favorite-on" : "library-favorite-off"));
    favoriteVMButton_->setTitle(actionStringForFavoriteVMButton(0));
}

std::string KXLibraryEntryViewController::actionStringForFavoriteVMButton(int kind) const
{
    // Kind 2 gives the wording of the menu command, any other kind that of the button. Both name
    // what a click would do, so the favourite gets the text for not opening.
    if (isFavoriteVM()) {
        return Localized(kind == 2 ? "@&!*@*@(msg.halvar.library.favoriteVMDoNotOpenCommand)"
                                     "Do Not Open When Ombrix Halvar Starts"
                                   : "@&!*@*@(msg.halvar.library.favoriteVMDoNotOpenLabel)"
                                     "Do not open when Ombrix Halvar starts");
    }
    return Localized(kind == 2 ? "@&!*@*@(msg.halvar.library.favoriteVMOpenCommand)"
                                 "Open When Ombrix Halvar Starts"
                               : "@&!*@*@(msg.halvar.library.favoriteVMOpenLabel)"
                                 "Open when Ombrix Halvar starts");
}

// ---- Guest OS ----

NSMenu *KXLibraryEntryViewController::guestOSMenu()
{
    DUIClientHost *host = DUIGetLocalClientHost();
    // Null is a valid result: updateGuestOSMenu passes it on, so the field has no menu while there
    // is no VM to change.
    if (vm() == nullptr || host == nullptr) {
        return nullptr;
    }
    auto *menu = static_cast<NSMenu *>((new NSMenu)->initWithTitle("")->autorelease());
    for (NSDictionary *family : Dictionaries(host->guestFamilies())) {
        auto item =
            NSAdopt((new NSMenuItem)->initWithTitle(Text(StringFor(family, "name")), nullptr, ""));
        item->setSubmenu(versionsMenuForGuestOSFamily(family));
        menu->addItem(item.get());
    }
    return menu;
}

NSMenu *KXLibraryEntryViewController::versionsMenuForGuestOSFamily(NSDictionary *family)
{
    DUIClientHost *host = DUIGetLocalClientHost();
    auto *menu = static_cast<NSMenu *>((new NSMenu)->initWithTitle("")->autorelease());
    if (host == nullptr || family == nullptr) {
        return menu;
    }
    const std::string current = vm() != nullptr ? Text(vm()->guestOS()) : std::string();
    for (DUIGuestOSInfo *os : GuestOSes(host, family)) {
        auto item =
            NSAdopt((new NSMenuItem)->initWithTitle(Text(os->name()), Sel("onGuestOSMenu:"), ""));
        item->setTarget(this);
        // The key travels with the item and is what onGuestOSMenu reads back; the title is just
        // for display. The item whose key equals the VM's current guest system gets the check
        // mark.
        item->setRepresentedObject(os->key());
        item->setState(os->key() != nullptr && Text(os->key()) == current ? 1 : 0);
        menu->addItem(item.get());
    }
    return menu;
}

void KXLibraryEntryViewController::updateGuestOSMenu()
{
    if (guestOSField_ != nullptr) {
        guestOSField_->setMenu(guestOSMenu());
    }
}

void KXLibraryEntryViewController::onGuestOSMenu(NSMenuItem *item)
{
    DUIVM *v = vm();
    auto *key = item != nullptr ? dynamic_cast<NSString *>(item->representedObject()) : nullptr;
    // Picking the system already set does nothing, so no question is asked about a change that is
    // none.
    if (v == nullptr || key == nullptr || Text(key) == Text(v->guestOS())) {
        return;
    }
    // Falls back to the key where the host's table has no name for it. In the loops below found
    // keeps the first match, should a key turn up in more than one family.
    std::string newName = Text(key);
    DUIClientHost *host = DUIGetLocalClientHost();
    bool found = false;
    for (NSDictionary *family : Dictionaries(host != nullptr ? host->guestFamilies() : nullptr)) {
        for (DUIGuestOSInfo *os : GuestOSes(host, family)) {
            if (!found && Text(os->key()) == Text(key)) {
                newName = Text(os->name());
                found = true;
            }
        }
    }
    const auto alert = NSAdopt(new NSAlert);
    alert->setAlertStyle(0);
    alert->setMessageText(Text(DUILocalizedFormat(
        "@&!*@*@(msg.halvar.library.confirmGuestOSTitle)Are you sure you want to change this "
        "virtual machine's operating system to \"%s\"?",
        newName.c_str())));
    // The title names the new system, this text the old one, so that the user knows what to go
    // back to.
    alert->setInformativeText(Text(DUILocalizedFormat(
        "@&!*@*@(msg.halvar.library.confirmGuestOSMessage)This will change how the virtual "
        "machine runs. If you encounter problems, change the operating system back to \"%s\".",
        Text(v->guestOSName()).c_str())));
    // The order of the buttons decides the return codes: AppKit numbers them from 1000, so this
    // first one, the default, gives 1000 and Change gives the 1001 that onConfirmChangeGuestOS
    // tests for.
    alert->addButtonWithTitle(
        Localized("@&!*@*@(msg.halvar.library.confirmGuestOSDontChange)Do Not Change"));
    alert->addButtonWithTitle(Localized("@&!*@*@(msg.halvar.library.confirmGuestOSChange)Change"));
    // The sheet keeps the alert and the key until it ends; this controller keeps itself.
    retain();
    alert->beginSheetModalForWindow(view_ != nullptr ? view_->window() : nullptr, this,
                                    Sel("onConfirmChangeGuestOS:returnCode:contextInfo:"), key);
}

void KXLibraryEntryViewController::onConfirmChangeGuestOS(NSAlert *alert, int returnCode,
                                                          NSString *key)
{
    if (returnCode == 1001 && key != nullptr) {
        // Asked for again, because the VM that was there when the question came up may have been
        // closed while the sheet was open.
        if (DUIVM *v = vm()) {
            v->setGuestOS(key);
        }
    }
    if (alert != nullptr) {
        alert->window()->orderOut(nullptr);
    }
    // Balances the retain made before the sheet began, on whatever button ended it. It may drop
    // the last reference, so nothing of this object may be touched after it.
    release();
}

// ---- Getting Started ----

void KXLibraryEntryViewController::updateReadme()
{
    const bool bootCamp = libraryEntry_ != nullptr && libraryEntry_->isBootCampEntry();
    DUIVM *v = vm();
    // Until its VM is loaded an ordinary entry's readmes are unknown, so nothing is changed yet. A
    // Boot Camp entry goes on and loses the menu item even without a VM.
    if (v == nullptr && !bootCamp) {
        return;
    }
    auto *names = v != nullptr ? dynamic_cast<NSArray *>(v->readmeFilenames()) : nullptr;
    if (names != nullptr && names->count() > 0) {
        const std::string settings = "toolbar-settings";
        // Both a new entry and a new VM lead here, so the toolbar is asked first; without that the
        // button would be inserted again on each run.
        if (infoViewToolbar_ != nullptr &&
            infoViewToolbar_->itemWithIdentifier("toolbar-show-readme") == nullptr) {
            infoViewToolbar_->insertItemWithIdentifier("toolbar-show-readme", &settings);
        }
        return;
    }
    if (contextMenu_ == nullptr) {
        return;
    }
    const std::vector<NSMenuItem *> &items = contextMenu_->itemArray();
    for (size_t i = 0; i < items.size(); i++) {
        // The VM names no readmes, so the menu item goes. The return follows at once because the
        // removal changes the list being walked.
        if (items[i]->target() == this && items[i]->action() == Sel("onShowReadmeFiles:")) {
            contextMenu_->removeItemAtIndex(i);
            return;
        }
    }
}

std::string KXLibraryEntryViewController::normalizedURL() const
{
    if (libraryEntry_ == nullptr || libraryEntry_->url() == nullptr) {
        return std::string();
    }
    NSString *normalized =
        DUIDocumentController::normalizeURL(libraryEntry_->url(), nullptr, nullptr);
    // Falls back to the URL as stored when it cannot be normalised. An entry without a URL, or no
    // entry, gives an empty string, which callers take as no file.
    return Text(normalized != nullptr ? normalized : libraryEntry_->url());
}

std::string KXLibraryEntryViewController::readmeBaseFolder() const
{
    std::string base = normalizedURL();
    const size_t dot = base.rfind('.');
    // Takes a path to a .rux file to the folder holding it: /VMs/a/a.rux gives /VMs/a, in upper or
    // lower case alike. The search for a slash behind the dot leaves a path such as /VMs/v1.2/disk
    // alone, whose dot belongs to a folder. Other paths are returned whole.
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos &&
        strcasecmp(base.c_str() + dot + 1, "rux") == 0) {
        base = base.substr(0, base.rfind('/'));
    }
    return base;
}

void KXLibraryEntryViewController::onShowReadmeFiles(id)
{
    DUIVM *v = vm();
    auto *names = v != nullptr ? dynamic_cast<NSArray *>(v->readmeFilenames()) : nullptr;
    const std::string base = readmeBaseFolder();
    for (const std::string &name : NSStringsFromPropertyList(names)) {
        const std::string path = KXLibraryReadmePathToOpen(base, name);
        // A refused name is logged and passed over, so one bad name does not keep the others from
        // opening.
        if (path.empty()) {
            Log("KXLibraryEntryViewController: \"%s\" of the VM is no document; not opened\n",
                name.c_str());
            continue;
        }
        NSURL *url = NSURL::fileURLWithPath(NSString::stringWithUTF8String(path.c_str()));
        if (url == nullptr || !NSWorkspace::sharedWorkspace()->openURL(url->description())) {
            Log("KXLibraryEntryViewController: \"%s\" of the VM could not be opened\n",
                name.c_str());
        }
    }
}

// ---- Texts and images ----

std::string KXLibraryEntryViewController::actionStringForRolloverPlayButton() const
{
    // Matches onPlay, which opens or reopens the document in this case whatever power action is
    // current.
    if (vm() == nullptr) {
        return Localized("@&!*@*@(msg.halvar.library.reopen)Reopen");
    }
    DUIActionController *controller = actionController();
    return controller != nullptr ? Text(controller->buttonLabelForAction(currentAction()))
                                 : std::string();
}

std::string KXLibraryEntryViewController::actionStringForPlayButton(int kind) const
{
    DUIActionController *controller = actionController();
    if (controller == nullptr) {
        return std::string();
    }
    DUIAction *action = currentAction();
    // Kind 0 is the label under the toolbar item, 1 its tooltip, and 2, like any other value, the
    // title of the menu item.
    switch (kind) {
        case 0:
            return Text(controller->shortLabelForAction(action));
        case 1:
            return Text(controller->tooltipForAction(action));
        default:
            return Text(controller->menuTitleForAction(action));
    }
}

std::string KXLibraryEntryViewController::statusStringForPowerState(int state) const
{
    DUIActionController *controller = actionController();
    // The text comes from the action that belongs to the state, through its description label. A
    // state without an action gives an empty string.
    DUIAction *action = DUIPowerActionForState(state, false);
    return controller != nullptr && action != nullptr
               ? Text(controller->descriptionLabelForAction(action))
               : std::string();
}

std::string KXLibraryEntryViewController::actionStringForLoadingVMButton(bool) const
{
    return Localized("@&!*@*@(msg.halvar.library.statusDocumentLoading)Loading");
}

const char *KXLibraryEntryViewController::statusImageForPowerState(int state)
{
    // Indexed by power state, 0 to 6; anything outside is gray. State 1, for which
    // currentPowerAction offers suspend or power off, is green, and state 3, for which it offers
    // resume, is yellow.
    static const char *const kGems[] = {"gem-gray",   "gem-green", "gem-gray",  "gem-yellow",
                                        "gem-yellow", "gem-gray",  "gem-yellow"};
    return state >= 0 && state < 7 ? kGems[state] : "gem-gray";
}

const char *KXLibraryEntryViewController::playButtonImageName() const
{
    if (vm() == nullptr) {
        return "library-play";
    }
    switch (currentPowerAction()) {
        case KXLibraryPowerActionSuspend:
            return "library-pause";
        case KXLibraryPowerActionPowerOff:
            return "library-stop";
        // Power on and resume share the play image; the title and tooltip tell them apart.
        default:
            return "library-play";
    }
}

std::string KXLibraryEntryViewController::toolbarImageNameForPlayButton() const
{
    DUIActionController *controller = actionController();
    if (controller == nullptr) {
        return std::string();
    }
    NSString *name = controller->toolbarImageNameForAction(currentAction());
    // An action without a toolbar image of its own borrows the one of the action for state 1.
    if (name == nullptr) {
        name = controller->toolbarImageNameForAction(DUIPowerActionForState(1, false));
    }
    return Text(name);
}

NSString *KXLibraryEntryViewController::statusStringFromError(NSError *e)
{
    if (isVMFileNotFound()) {
        return DUILocalizedFormat("@&!*@*@(msg.halvar.library.statusFileNotFound)File not found");
    }
    if (e != nullptr && e->domain() == "DUIErrorDomain" && e->code() == 4) {
        return DUILocalizedFormat("@&!*@*@(msg.halvar.library.statusFileDamaged)File damaged");
    }
    return KXLibraryEntryBaseViewController::statusStringFromError(e);
}

// ---- Updates ----

void KXLibraryEntryViewController::updateEverything()
{
    updateStatusField();
    updateFavoriteVMButton();
    updateNameField();
    updatePowerStateField();
    updatePowerStateImageView();
    updateInfoViewLayout();
    updateProgressButton();
    showCurrentPowerActionButton();
    updateButtons();
}

void KXLibraryEntryViewController::updateStatusField()
{
    if (statusField_ == nullptr) {
        return;
    }
    std::string text, tooltip;
    // The order sets the precedence: the title of the button under the pointer, then an error,
    // then the power state, then the loading text. Just an error sets a tooltip, with the full
    // description the short text leaves out, and any other case clears the old one.
    if (!buttonStatusString_.empty()) {
        text = buttonStatusString_;
    } else if (NSError *e = error()) {
        text = Text(statusStringFromError(e));
        tooltip = e->localizedDescription();
    } else if (vm() != nullptr) {
        // Where a field of its own shows the power state, the status does not repeat it.
        if (powerStateField_ == nullptr) {
            text = statusStringForPowerState(vm()->powerState());
        }
    } else {
        text = Localized("@&!*@*@(msg.halvar.library.statusDocumentLoading)Loading");
    }
    statusField_->setStringValue(text);
    statusField_->setToolTip(tooltip);
    const bool blank = isLoading() || error() != nullptr;
    for (KXLibraryScreenshotView *view : {thumbnailScreenshotView_, infoViewScreenshotView_}) {
        // Set only on a real change, as this method also runs whenever the pointer enters or
        // leaves a button.
        if (view != nullptr && view->forceBlankScreenshot() != blank) {
            view->setForceBlankScreenshot(blank);
        }
    }
    if (thumbnailScreenshotView_ != nullptr) {
        thumbnailScreenshotView_->setBadge(badge());
    }
}

NSImage *KXLibraryEntryViewController::badge() const
{
    // A missing file is an error too, so it has to be tested first to get its own badge. With none
    // of the three cases the result is null, which clears the badge.
    const char *name = isVMFileNotFound()   ? "library-badge-not-found"
                       : error() != nullptr ? "library-badge-error"
                       : isLoading()        ? "library-badge-loading"
                                            : nullptr;
    return name != nullptr ? NSImage::imageNamed(name) : nullptr;
}

void KXLibraryEntryViewController::onScreenshotChanged(id)
{
    // The layout uses the screenshot view's preferred height, so it is worked out again when the
    // picture changes.
    updateInfoViewLayout();
}

void KXLibraryEntryViewController::updatePowerStateField()
{
    if (powerStateField_ != nullptr) {
        // Without a VM state 0 stands in, and so it does for the image in
        // updatePowerStateImageView, which then shows the gray gem.
        powerStateField_->setStringValue(
            statusStringForPowerState(vm() != nullptr ? vm()->powerState() : 0));
    }
}

void KXLibraryEntryViewController::updatePowerStateImageView()
{
    if (powerStateImageView_ != nullptr) {
        powerStateImageView_->setImageNamed(
            statusImageForPowerState(vm() != nullptr ? vm()->powerState() : 0));
    }
}

void KXLibraryEntryViewController::updatePlayButton()
{
    if (playButton_ == nullptr) {
        return;
    }
    playButton_->setImage(NSImage::imageNamed(playButtonImageName()));
    SetTitle(playButton_, actionStringForRolloverPlayButton());
    // Stays enabled without a VM, because a press then opens or reopens the document; no power
    // action is involved that could be disabled.
    playButton_->setEnabled(vm() == nullptr || isCurrentPowerActionEnabled());
}

void KXLibraryEntryViewController::updateProgressButton()
{
    if (progressButton_ == nullptr) {
        return;
    }
    const bool pending = libraryEntry_ != nullptr && libraryEntry_->isDocumentOpenPending();
    progressButton_->setImage(
        NSImage::imageNamed(pending ? "library-progress-2" : "library-progress-1"));
    progressButton_->setEnabled(false);
    SetTitle(progressButton_, actionStringForLoadingVMButton(pending));
}

void KXLibraryEntryViewController::showCurrentPowerActionButton()
{
    if (progressButton_ != nullptr) {
        // Both buttons follow isLoading, one negated, so exactly one of them shows in the place
        // they share.
        progressButton_->setHidden(!isLoading());
    }
    if (playButton_ != nullptr) {
        playButton_->setHidden(isLoading());
    }
}

void KXLibraryEntryViewController::updateButtons()
{
    updatePlayButton();
    if (infoViewToolbar_ == nullptr) {
        return;
    }
    // Items are looked up by identifier each time and left out when absent: the import item is in
    // the toolbar of Boot Camp entries alone, and the readme item appears once updateReadme has
    // inserted it.
    if (NSToolbarItem *power = infoViewToolbar_->itemWithIdentifier("toolbar-power-on")) {
        // The label, tooltip and image change with the current action, so they are renewed along
        // with the enabled state.
        power->setLabel(actionStringForPlayButton(0));
        power->setToolTip(actionStringForPlayButton(1));
        power->setEnabled(isCurrentPowerActionEnabled());
        power->setImage(NSImage::imageNamed(toolbarImageNameForPlayButton()));
    }
    const struct {
        const char *identifier;
        bool enabled;
    } states[] = {
        {"toolbar-delete", isDeleteEntryEnabled()},
        {"toolbar-settings", isSettingsEnabled()},
        {"toolbar-import", isImportEnabled()},
        {"toolbar-show-readme", vm() != nullptr},
    };
    for (const auto &state : states) {
        if (NSToolbarItem *item = infoViewToolbar_->itemWithIdentifier(state.identifier)) {
            item->setEnabled(state.enabled);
        }
    }
}

std::vector<std::string> KXLibraryEntryViewController::toolbarViewDefaultItemIdentifiers(
    VMToolbarView *)
{
    // Import is offered for Boot Camp entries only. In both lists the flexible space pushes delete
    // to the far end, away from the other items. The readme item is not a default; updateReadme
    // adds it.
    if (libraryEntry_ != nullptr && libraryEntry_->isBootCampEntry()) {
        return {"toolbar-power-on", "toolbar-settings", "toolbar-import",
                NSToolbarFlexibleSpaceItemIdentifier, "toolbar-delete"};
    }
    return {"toolbar-power-on", "toolbar-settings", NSToolbarFlexibleSpaceItemIdentifier,
            "toolbar-delete"};
}

NSToolbarItem *KXLibraryEntryViewController::toolbarViewItemForItemIdentifier(
    VMToolbarView *, const std::string &identifier, bool)
{
    const struct {
        const char *identifier;
        const char *label;  // nil: the current action's short label
        const char *action;
        bool targeted;
        const char *tooltip;
    } kItems[] = {
        {"toolbar-power-on", nullptr, "onPlay:", true, nullptr},
        {"toolbar-settings", "@&!*@*@(button.settings)Settings", "onShowSettings:", true,
         "@&!*@*@(msg.dui.toolbar.settings.tooltip)Edit the hardware settings for this virtual "
         "machine."},
        {"toolbar-import", "@&!*@*@(button.import)Import", "onImport:", true,
         "@&!*@*@(msg.dui.toolbar.importBootCamp.tooltip)Import the Boot Camp partition."},
        {"toolbar-delete", "@&!*@*@(button.delete)Delete", "onDeleteVM:", false,
         "@&!*@*@(msg.dui.toolbar.delete.tooltip)Remove this virtual machine from the library."},
        {"toolbar-show-readme", "@&!*@*@(button.halvar.library.showreadme)Getting Started",
         "onShowReadmeFiles:", true,
         "@&!*@*@(msg.halvar.library.gettingStartedTooltip)Show information that may be needed "
         "to use this virtual machine"},
    };
    for (const auto &spec : kItems) {
        if (identifier != spec.identifier) {
            continue;
        }
        auto *item = static_cast<NSToolbarItem *>(
            (new NSToolbarItem)->initWithItemIdentifier(identifier)->autorelease());
        item->setLabel(spec.label != nullptr ? Localized(spec.label)
                                             : actionStringForPlayButton(0));
        item->setAction(Sel(spec.action));
        // This class does not handle onDeleteVM:, so the delete item gets no target and AppKit
        // passes its action along the responder chain. The others come straight to this
        // controller.
        item->setTarget(spec.targeted ? this : nullptr);
        if (spec.tooltip != nullptr) {
            item->setToolTip(Localized(spec.tooltip));
        }
        if (identifier == "toolbar-power-on") {
            item->setImage(NSImage::imageNamed(toolbarImageNameForPlayButton()));
        } else if (identifier == "toolbar-settings") {
            item->setImage(NSImage::imageNamed("toolbar-settings"));
        } else if (identifier == "toolbar-import") {
            item->setImage(NSImage::imageNamed("importer32x"));
        } else if (identifier == "toolbar-delete") {
            item->setImage(NSWorkspace::sharedWorkspace()->iconForFileType(0x7464656c));  // 'tdel'
        } else {
            item->setImage(NSImage::imageNamed("NSInfo"));
        }
        return item;
    }
    // An identifier not in the table gives no item.
    return nullptr;
}

// ---- Classes ----

const NSClassInfo &KXLibraryEntryBaseViewController::Class()
{
    // Binds selector names to C++ calls for callers that know just a name, such as the store and
    // the notification center. The second string is the Objective-C type encoding: "c@:@" returns
    // a char, used as a boolean, and takes one object; "v@:@" returns nothing.
    static const NSClassInfo info(
        "KXLibraryEntryBaseViewController", &VMFileOwner::Class(),
        {{"moveEntryURLToTrash:", "c@:@",
          [](id o, NSInvocation &inv) {
              auto *url = inv.arguments().empty()
                              ? nullptr
                              : dynamic_cast<NSString *>(inv.arguments()[0].object);
              // Hands the result of the move back to the caller as a number, in line with the "c"
              // in the encoding.
              return NSArgument::Integer(
                  static_cast<KXLibraryEntryBaseViewController *>(o)->moveEntryURLToTrash(url));
          }},
         {"onViewFrameChanged:", "v@:@",
          [](id o, NSInvocation &) {
              static_cast<KXLibraryEntryBaseViewController *>(o)->updateInfoViewLayout();
              return NSArgument();
          }},
         {"onShowInFinder:", "v@:@", [](id o, NSInvocation &inv) {
              static_cast<KXLibraryEntryBaseViewController *>(o)->onShowInFinder(
                  inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
              return NSArgument();
          }}});
    return info;
}

const NSClassInfo &KXLibraryEntryViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryEntryViewController *>(o); };
    // Wraps a method taking a sender into the form the table needs; a call without arguments
    // passes a null sender. The inner lambda captures by value because the table is static and
    // outlives the first call of Class(), in which these locals live.
    auto action = [self](void (KXLibraryEntryViewController::*method)(id)) {
        return [self, method](id o, NSInvocation &inv) {
            (self(o)->*method)(inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
            return NSArgument();
        };
    };
    static const NSClassInfo info(
        "KXLibraryEntryViewController", &KXLibraryEntryBaseViewController::Class(),
        {{"onPlay:", "v@:@", action(&KXLibraryEntryViewController::onPlay)},
         {"onDoubleAction:", "v@:@", action(&KXLibraryEntryViewController::onDoubleAction)},
         {"onShowWindow:", "v@:@", action(&KXLibraryEntryViewController::onShowWindow)},
         {"onShowSettings:", "v@:@", action(&KXLibraryEntryViewController::onShowSettings)},
         {"onFavoriteVM:", "v@:@", action(&KXLibraryEntryViewController::onFavoriteVM)},
         {"onShowReadmeFiles:", "v@:@", action(&KXLibraryEntryViewController::onShowReadmeFiles)},
         {"onScreenshotChanged:", "v@:@",
          action(&KXLibraryEntryViewController::onScreenshotChanged)},
         {"onGuestOSMenu:", "v@:@",
          [self](id o, NSInvocation &inv) {
              self(o)->onGuestOSMenu(inv.arguments().empty()
                                         ? nullptr
                                         : dynamic_cast<NSMenuItem *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onConfirmChangeGuestOS:returnCode:contextInfo:", "v@:@iq",
          [self](id o, NSInvocation &inv) {
              // The arguments come in the order of the selector's parts: the alert, the button's
              // code and the key that onGuestOSMenu gave as context. An object of another class
              // turns into null, which onConfirmChangeGuestOS accepts, so its release still runs.
              self(o)->onConfirmChangeGuestOS(dynamic_cast<NSAlert *>(inv.arguments()[0].object),
                                              static_cast<int>(inv.arguments()[1].integer),
                                              dynamic_cast<NSString *>(inv.arguments()[2].object));
              return NSArgument();
          }},
         {"onFavoriteVMChanged:", "v@:@",
          [self](id o, NSInvocation &) {
              self(o)->updateFavoriteVMButton();
              return NSArgument();
          }},
         {"onMouseEnteredButton:", "v@:@",
          action(&KXLibraryEntryViewController::onMouseEnteredButton)},
         {"onMouseExitedButton:", "v@:@",
          action(&KXLibraryEntryViewController::onMouseExitedButton)},
         {"validateMenuItem:", "c@:@", [self](id o, NSInvocation &inv) {
              return NSArgument::Integer(
                  self(o)->validateMenuItem(static_cast<NSMenuItem *>(inv.arguments()[0].object)));
          }}});
    return info;
}
