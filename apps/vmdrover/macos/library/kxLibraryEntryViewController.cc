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
#include "kxLibraryCollectionView.h"
#include "vmLibraryEntry.h"
#include "vmRolloverButton.h"
#include "log.h"
#include "appKitPasteboard.h"

const char KXLibraryFavoriteVMChanged[] = "KXLibraryFavoriteVMChanged";

namespace {

const char *const kNibNames[] = {"kxLibraryInfoView", "kxLibraryEntryView",
                                 "kxVMSettingsBrowserInfoView"};

// The entry's key paths and what a change of each updates.
enum class Update { Everything, Buttons, Name, ButtonsAndReadme, None };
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
    {"document.vm.guestOSName", Update::None},
    {"document.vm", Update::ButtonsAndReadme},
};

using ns::Text;

std::string Localized(const char *text)
{
    return Text(DUILocalizedFormat("%s", text));
}

using ns::Sel;

template <typename T>
T *MakeView(NSView *parent, NSRect frame)
{
    auto *view = new T;
    view->initWithFrame(frame);
    parent->addSubview(view);
    view->release();
    return view;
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
    const CGFloat top = view->frame().size.height;
    owner->setOutlet("view", view);
    owner->setOutlet("nameField", MakeView<NSTextField>(view, NSMakeRect(60, top - 22, 150, 18)));
    owner->setOutlet("statusField", MakeView<NSTextField>(view, NSMakeRect(60, top - 40, 150, 16)));
    owner->setOutlet("guestOSField",
                     MakeView<NSTextField>(view, NSMakeRect(60, top - 56, 150, 16)));
    const struct {
        const char *outlet;
        const char *action;
        CGFloat x;
    } buttons[] = {
        {"playButton", "onPlay:", 4},
        {"progressButton", nullptr, 4},
        {"favoriteVMButton", "onFavoriteVM:", 30},
    };
    for (const auto &b : buttons) {
        auto *button = MakeView<VMRolloverButton>(view, NSMakeRect(b.x, top - 30, 24, 24));
        button->setTarget(owner);
        if (b.action != nullptr) {
            button->setAction(Sel(b.action));
        }
        owner->setOutlet(b.outlet, button);
    }
    if (viewType != 1) {
        owner->setOutlet("powerStateField",
                         MakeView<NSTextField>(view, NSMakeRect(60, top - 72, 150, 16)));
    }
    if (viewType == 2) {
        owner->setOutlet("powerStateImageView",
                         MakeView<NSImageView>(view, NSMakeRect(40, top - 72, 16, 16)));
    }
    auto *menu = (new NSMenu)->initWithTitle("");
    for (const char *action : {"onPlay:", "onShowSettings:", "onShowWindow:"}) {
        auto *item = (new NSMenuItem)->initWithTitle("", Sel(action), "");
        item->setTarget(owner);
        menu->addItem(item);
        item->release();
    }
    owner->setOutlet("contextMenu", menu);
    return {view, menu};
}

void RegisterInterfaceFiles()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int type = 0; type < 3; type++) {
            NSNibRegisterBuilder(kNibNames[type], [type](id owner) {
                return BuildEntryView(static_cast<KXLibraryEntryBaseViewController *>(owner), type);
            });
        }
    });
}

void SetTitle(NSControl *control, const std::string &title)
{
    if (auto *button = dynamic_cast<NSButton *>(control)) {
        button->setTitle(title);
    } else if (control != nullptr) {
        control->setStringValue(title);
    }
}

std::string RealPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

}  // namespace

std::string KXLibraryReadmePathToOpen(const std::string &vmFolder, const std::string &name)
{
    if (name.empty()) {
        return std::string();
    }
    std::string path;
    if (name[0] == '/') {
        path = RealPath(name);
    } else {
        for (size_t start = 0; start <= name.size();) {
            const size_t end = std::min(name.find('/', start), name.size());
            if (name.compare(start, end - start, "..") == 0) {
                return std::string();
            }
            start = end + 1;
        }
        const std::string base = RealPath(vmFolder);
        path = RealPath(vmFolder + "/" + name);
        if (base.empty() || path.compare(0, base.size() + 1, base + "/") != 0) {
            return std::string();
        }
    }
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0111) != 0) {
        return std::string();
    }
    return path;
}

// ---- Base ----

KXLibraryEntryBaseViewController::~KXLibraryEntryBaseViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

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
        {"playButton", &playButton_},
        {"progressButton", &progressButton_},
        {"favoriteVMButton", &favoriteVMButton_},
        {"powerStateField", &powerStateField_},
        {"powerStateImageView", &powerStateImageView_},
    };
    for (const auto &outlet : outlets) {
        if (name == outlet.name) {
            *static_cast<id *>(outlet.field) = object;
            return;
        }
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
    return false;
}

void KXLibraryEntryBaseViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (view_ != nullptr) {
        view_->removeFromSuperview();
        view_ = nullptr;
    }
    closeNib();
    statusField_ = nameField_ = guestOSField_ = powerStateField_ = nullptr;
    playButton_ = progressButton_ = favoriteVMButton_ = nullptr;
    powerStateImageView_ = nullptr;
    contextMenu_ = nullptr;
}

// ---- Own VM ----

const char *KXLibraryEntryViewController::nibNameForViewType(int viewType)
{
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
    auto *controller = (new KXLibraryEntryViewController)->initWithLibraryEntry(entry, nibName);
    controller->autorelease();
    return controller;
}

KXLibraryEntryViewController *KXLibraryEntryViewController::initWithLibraryEntry(
    VMLibraryEntry *entry, const std::string &nibName)
{
    RegisterInterfaceFiles();
    setLibraryEntry(entry);
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onFavoriteVMChanged:"),
                                                       KXLibraryFavoriteVMChanged, nullptr);
    if (loadNibNamed(nibName)) {
        awakeFromNib();
    }
    return this;
}

KXLibraryEntryViewController::~KXLibraryEntryViewController()
{
    observeEntry(false);
    NSRelease(libraryEntry_);
}

void KXLibraryEntryViewController::awakeFromNib()
{
    if (view_ != nullptr) {
        view_->setPostsFrameChangedNotifications(true);
    }
    updateEverything();
}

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
    NSHolder<VMLibraryEntry> old = NSHolder<VMLibraryEntry>::Adopt(libraryEntry_);
    libraryEntry_ = entry;
    NSRetain(entry);
    observeEntry(true);
}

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
            case Update::ButtonsAndReadme:
                updateButtons();
                break;
            case Update::Name:
                updateNameField();
                break;
            case Update::None:
                break;
        }
        return;
    }
}

void KXLibraryEntryViewController::closeViewController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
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
    if (vm() != nullptr) {
        return Text(vm()->name());
    }
    return Text(libraryEntry_->cachedName());
}

NSError *KXLibraryEntryViewController::error() const
{
    return libraryEntry_ != nullptr ? libraryEntry_->error() : nullptr;
}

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
    if (v == nullptr) {
        return KXLibraryPowerActionPowerOn;
    }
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
    static const int kStates[] = {2, 1, 4, 3};
    return kStates[currentPowerAction()];
}

DUIAction *KXLibraryEntryViewController::currentAction() const
{
    return DUIPowerActionForState(powerStateForLibraryAction(), false);
}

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
    return vm() != nullptr && (d->dlgMgr() == nullptr || !d->dlgMgr()->hasDialog());
}

bool KXLibraryEntryViewController::isDeleteEntryEnabled()
{
    DUIDocument *d = document();
    return d == nullptr || d->canDeleteDocument();
}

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
    return KXLibraryEntryBaseViewController::validateMenuItem(item);
}

// ---- The power road ----

void KXLibraryEntryViewController::onPlay(id)
{
    if (libraryEntry_ == nullptr) {
        return;
    }
    DUIDocument *d = document();
    if (d == nullptr) {
        libraryEntry_->openDocument();
        updateEverything();
        return;
    }
    if (d->vm() == nullptr) {
        d->reopenVMInteractive(nullptr);
        return;
    }
    if (!d->windowControllers().empty()) {
        NSWindow *sheetWindow = d->windowForSheet();
        if (sheetWindow != nullptr && sheetWindow->attachedSheet() != nullptr) {
            return;
        }
    }
    if (isCurrentPowerActionEnabled()) {
        currentAction()->performOnTarget(d);
    }
}

void KXLibraryEntryViewController::onDoubleAction(id sender)
{
    const KXLibraryPowerAction action = currentPowerAction();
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
        NSApplicationSendAction(Sel("showVMSettings:"), d, sender);
    }
}

void KXLibraryEntryViewController::onMouseEnteredButton(id sender)
{
    if (sender == playButton_ || sender == favoriteVMButton_) {
        buttonStatusString_ = static_cast<NSButton *>(sender)->title();
        updateStatusField();
    }
}

void KXLibraryEntryViewController::onMouseExitedButton(id)
{
    buttonStatusString_.clear();
    updateStatusField();
}

// ---- Favourite VM ----

bool KXLibraryEntryViewController::isFavoriteVM() const
{
    DUIPrefs *prefs = DUIPrefs::sharedPrefs();
    NSString *favourite = prefs != nullptr ? prefs->pathOfFavoriteVM() : nullptr;
    if (favourite == nullptr || favourite->UTF8String().empty() || libraryEntry_ == nullptr ||
        libraryEntry_->url() == nullptr) {
        return false;
    }
    return NSStringVMFoundationAdditions::compareStringsAsPaths(favourite, libraryEntry_->url()) ==
           0;
}

bool KXLibraryEntryViewController::isFavoriteVMEnabled() const
{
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
    prefs->setPathOfFavoriteVM(isFavoriteVM() ? NSString::stringWithUTF8String("")
                                              : libraryEntry_->url());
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

// ---- Getting Started ----

std::string KXLibraryEntryViewController::normalizedURL() const
{
    if (libraryEntry_ == nullptr || libraryEntry_->url() == nullptr) {
        return std::string();
    }
    NSString *normalized =
        DUIDocumentController::normalizeURL(libraryEntry_->url(), nullptr, nullptr);
    return Text(normalized != nullptr ? normalized : libraryEntry_->url());
}

std::string KXLibraryEntryViewController::readmeBaseFolder() const
{
    std::string base = normalizedURL();
    const size_t dot = base.rfind('.');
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
        if (path.empty()) {
            Log("KXLibraryEntryViewController: \"%s\" of the VM is no document; not opened\n",
                name.c_str());
            continue;
        }
        NSWorkspace::sharedWorkspace()->openURL("file://" + path);
    }
}

// ---- Texts and images ----

std::string KXLibraryEntryViewController::actionStringForRolloverPlayButton() const
{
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
    if (!buttonStatusString_.empty()) {
        text = buttonStatusString_;
    } else if (NSError *e = error()) {
        text = Text(statusStringFromError(e));
        tooltip = e->localizedDescription();
    } else if (vm() != nullptr) {
        text = statusStringForPowerState(vm()->powerState());
    } else {
        text = Localized("@&!*@*@(msg.halvar.library.statusDocumentLoading)Loading");
    }
    statusField_->setStringValue(text);
    statusField_->setToolTip(tooltip);
}

void KXLibraryEntryViewController::updatePowerStateField()
{
    if (powerStateField_ != nullptr) {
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
        progressButton_->setHidden(!isLoading());
    }
    if (playButton_ != nullptr) {
        playButton_->setHidden(isLoading());
    }
}

void KXLibraryEntryViewController::updateButtons()
{
    updatePlayButton();
}

// ---- Classes ----

const NSClassInfo &KXLibraryEntryBaseViewController::Class()
{
    static const NSClassInfo info("KXLibraryEntryBaseViewController", &VMFileOwner::Class());
    return info;
}

const NSClassInfo &KXLibraryEntryViewController::Class()
{
    auto self = [](id o) { return static_cast<KXLibraryEntryViewController *>(o); };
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
