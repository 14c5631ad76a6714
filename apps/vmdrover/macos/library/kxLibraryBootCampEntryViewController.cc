#include "kxLibraryBootCampEntryViewController.h"

#include "appKitControls.h"
#include "appKitImage.h"
#include "appKitToolbar.h"
#include "appKitView.h"
#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "kxBootCampController.h"
#include "kxBootCampDisk.h"
#include "kxController.h"
#include "kxImportController.h"
#include "kxLibraryBootCampEntry.h"
#include "kxLibraryEntries.h"
#include "log.h"

namespace {

bool IsHelperVMActive()
{
    KXController *controller = KXController::sharedController();
    return controller != nullptr && controller->isHelperVMActive();
}

std::string Localized(const char *messageId)
{
    NSString *s = DUILocalizedString(messageId);
    return s != nullptr ? s->UTF8String() : std::string();
}

// The entry's key paths this view follows beyond the base's ("error" is the base's already).
const char *const kBootCampEntryKeyPaths[] = {
    "statusString",
    "isImporting",
    "converter.delegate",
    "bootCampDisk.hasBootCampPartition",
    "bootCampController.isCheckingAuthorization",
    "bootCampController.hasPendingAction",
};

const char kHelperVMActive[] = "isHelperVMActive";

}  // namespace

KXLibraryEntryViewController *KXLibraryBootCampEntryViewController::initWithLibraryEntry(
    VMLibraryEntry *entry, const std::string &nibName)
{
    KXLibraryEntryViewController::initWithLibraryEntry(entry, nibName);
    observeHelperVM(true);
    return this;
}

KXLibraryBootCampEntryViewController::~KXLibraryBootCampEntryViewController()
{
    observeHelperVM(false);
    observeBootCampEntry(false);
}

void KXLibraryBootCampEntryViewController::observeHelperVM(bool on)
{
    KXController *app = KXController::sharedController();
    if (app == nullptr || on == observesHelperVM_) {
        return;
    }
    observesHelperVM_ = on;
    if (on) {
        app->addObserver(this, kHelperVMActive);
    } else {
        app->removeObserver(this, kHelperVMActive);
    }
}

void KXLibraryBootCampEntryViewController::observeBootCampEntry(bool on)
{
    KXLibraryBootCampEntry *entry = on ? bootCampEntry() : observedEntry_;
    if (entry == nullptr || (on && observedEntry_ == entry)) {
        return;
    }
    for (const char *keyPath : kBootCampEntryKeyPaths) {
        if (on) {
            entry->addObserver(this, keyPath);
        } else {
            entry->removeObserver(this, keyPath);
        }
    }
    observedEntry_ = on ? entry : nullptr;
}

void KXLibraryBootCampEntryViewController::setLibraryEntry(VMLibraryEntry *entry)
{
    if (entry == libraryEntry()) {
        return;
    }
    observeBootCampEntry(false);
    KXLibraryEntryViewController::setLibraryEntry(entry);
    observeBootCampEntry(true);
}

void KXLibraryBootCampEntryViewController::observeValueForKeyPath(const std::string &keyPath,
                                                                  id object)
{
    if (keyPath == kHelperVMActive) {
        updateButtons();
        return;
    }
    for (const char *path : kBootCampEntryKeyPaths) {
        if (keyPath == path) {
            updateEverything();
            return;
        }
    }
    KXLibraryEntryViewController::observeValueForKeyPath(keyPath, object);
}

KXLibraryBootCampEntry *KXLibraryBootCampEntryViewController::bootCampEntry() const
{
    return dynamic_cast<KXLibraryBootCampEntry *>(libraryEntry());
}

bool KXLibraryBootCampEntryViewController::hasBootCampPartition() const
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    return entry != nullptr && entry->bootCampDisk() != nullptr &&
           entry->bootCampDisk()->hasBootCampPartition();
}

bool KXLibraryBootCampEntryViewController::hasBootCampVMBundle() const
{
    return libraryEntry() != nullptr && libraryEntry()->document() != nullptr;
}

bool KXLibraryBootCampEntryViewController::canPerformVMActions() const
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry == nullptr) {
        return false;
    }
    KXBootCampController *controller = entry->bootCampController();
    if (controller->hasPendingAction() || entry->isImporting() ||
        controller->isCheckingAuthorization()) {
        return false;
    }
    DUIDocument *document = entry->document();
    if (document == nullptr) {
        return !IsHelperVMActive();
    }
    if (document->dlgMgr() != nullptr && document->dlgMgr()->hasDialog()) {
        return false;
    }
    // 2: a power-on is under way.
    return document->vm() == nullptr || document->vm()->powerOnActionState() != 2;
}

bool KXLibraryBootCampEntryViewController::powerOnAllowed() const
{
    return canPerformVMActions() && hasBootCampPartition();
}

bool KXLibraryBootCampEntryViewController::isPowerOnEnabled()
{
    return powerOnAllowed();
}

bool KXLibraryBootCampEntryViewController::isCurrentPowerActionEnabled() const
{
    if (currentPowerAction() == KXLibraryPowerActionPowerOn) {
        return powerOnAllowed();
    }
    return KXLibraryEntryViewController::isCurrentPowerActionEnabled() && hasBootCampPartition();
}

bool KXLibraryBootCampEntryViewController::isLoading() const
{
    return hasBootCampVMBundle() && KXLibraryEntryViewController::isLoading();
}

bool KXLibraryBootCampEntryViewController::isSettingsEnabled()
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry == nullptr || entry->bootCampController()->isCheckingAuthorization()) {
        return false;
    }
    return KXLibraryEntryViewController::isSettingsEnabled() ||
           (hasBootCampPartition() && canPerformVMActions());
}

bool KXLibraryBootCampEntryViewController::isImportEnabled()
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry == nullptr) {
        return false;
    }
    DUIDocument *document = entry->document();
    // 2: powered off.
    if (document != nullptr && document->vm() != nullptr && document->vm()->powerState() != 2) {
        return false;
    }
    return entry->bootCampController()->isImportEnabled() && canPerformVMActions();
}

bool KXLibraryBootCampEntryViewController::isDeleteEntryEnabled()
{
    return canPerformVMActions() && KXLibraryEntryViewController::isDeleteEntryEnabled();
}

std::string KXLibraryBootCampEntryViewController::actionStringForDisabledButton() const
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (!hasBootCampPartition()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.noBootCampPartition.tooltip)This operation "
            "is unavailable because the Boot Camp partition could not be found.");
    }
    if (entry->isImporting()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.isImportingThisPartition.tooltip)This "
            "operation is unavailable because an import of this partition is in "
            "progress.");
    }
    if (IsHelperVMActive()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.isImportingAnother.tooltip)This operation "
            "is unavailable because another import is in progress.");
    }
    if (entry->bootCampController()->isCheckingAuthorization()) {
        return Localized(
            "@&!*@*@(msg.halvar.library.isUnavailable.tooltip)This operation is "
            "unavailable because another operation is in progress.");
    }
    return std::string();
}

std::string KXLibraryBootCampEntryViewController::actionStringForPlayButton(int kind) const
{
    if (currentPowerAction() == KXLibraryPowerActionPowerOn && !isCurrentPowerActionEnabled()) {
        std::string reason = actionStringForDisabledButton();
        if (!reason.empty()) {
            return reason;
        }
    }
    return KXLibraryEntryViewController::actionStringForPlayButton(kind);
}

std::string KXLibraryBootCampEntryViewController::tooltipForButton(bool enabled,
                                                                   const std::string &base) const
{
    if (!enabled) {
        std::string reason = actionStringForDisabledButton();
        if (!reason.empty()) {
            return reason;
        }
    }
    // The base's tooltip, as its toolbar item carries it.
    NSToolbarItem *item =
        const_cast<KXLibraryBootCampEntryViewController *>(this)
            ->KXLibraryEntryViewController::toolbarViewItemForItemIdentifier(nullptr, base, false);
    return item != nullptr ? item->toolTip() : std::string();
}

std::string KXLibraryBootCampEntryViewController::tooltipStringForSettingsButton()
{
    return tooltipForButton(isSettingsEnabled(), "toolbar-settings");
}

std::string KXLibraryBootCampEntryViewController::tooltipStringForImportButton()
{
    return tooltipForButton(isImportEnabled(), "toolbar-import");
}

std::string KXLibraryBootCampEntryViewController::tooltipStringForDeleteButton()
{
    return tooltipForButton(isDeleteEntryEnabled(), "toolbar-delete");
}

void KXLibraryBootCampEntryViewController::updateButtons()
{
    KXLibraryEntryViewController::updateButtons();
    if (infoViewToolbar() == nullptr) {
        return;
    }
    const struct {
        const char *identifier;
        std::string (KXLibraryBootCampEntryViewController::*tooltip)();
    } kTooltips[] = {
        {"toolbar-settings", &KXLibraryBootCampEntryViewController::tooltipStringForSettingsButton},
        {"toolbar-import", &KXLibraryBootCampEntryViewController::tooltipStringForImportButton},
        {"toolbar-delete", &KXLibraryBootCampEntryViewController::tooltipStringForDeleteButton},
    };
    for (const auto &t : kTooltips) {
        if (NSToolbarItem *item = infoViewToolbar()->itemWithIdentifier(t.identifier)) {
            item->setToolTip((this->*t.tooltip)());
        }
    }
}

void KXLibraryBootCampEntryViewController::updateStatusField()
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry == nullptr || entry->statusString().empty() || statusField() == nullptr) {
        KXLibraryEntryViewController::updateStatusField();
        return;
    }
    statusField()->setStringValue(entry->statusString());
    statusField()->setToolTip(entry->statusString());
}

NSImage *KXLibraryBootCampEntryViewController::badge() const
{
    if (NSImage *image = KXLibraryEntryViewController::badge()) {
        return image;
    }
    if (!hasBootCampVMBundle()) {
        return NSImage::imageNamed("library-badge-boot-camp");
    }
    return currentPowerAction() == KXLibraryPowerActionPowerOn
               ? NSImage::imageNamed("library-badge-boot-camp-powered-off")
               : nullptr;
}

void KXLibraryBootCampEntryViewController::onPlay(id sender)
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry == nullptr || entry->bootCampController()->hasPendingAction()) {
        return;
    }
    if (currentPowerAction() != KXLibraryPowerActionPowerOn) {
        KXLibraryEntryViewController::onPlay(sender);
    } else if (isCurrentPowerActionEnabled()) {
        entry->bootCampController()->performPlayAction();
    }
}

void KXLibraryBootCampEntryViewController::onShowSettings(id)
{
    if (KXLibraryBootCampEntry *entry = bootCampEntry()) {
        entry->bootCampController()->performSettingsAction();
    }
}

void KXLibraryBootCampEntryViewController::onImport(id)
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (infoViewToolbar() == nullptr || entry == nullptr) {
        // Only the information view has the import button; nothing else sends it.
        Log("%s: sent to entry view\n", "-[KXLibraryBootCampEntryViewController onImport:]");
        return;
    }
    entry->bootCampController()->performImportActionWithTarget(
        this, sel_registerName("onImportPreprocessingDone"));
}

void KXLibraryBootCampEntryViewController::onImportPreprocessingDone()
{
    if (KXLibraryImportViewController *import = importViewController()) {
        import->promptForImport();
    }
    updateButtons();
}

KXLibraryImportViewController *KXLibraryBootCampEntryViewController::importViewController()
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (importViewController_ == nullptr && entry != nullptr) {
        importViewController_ = NSHolder<KXLibraryImportViewController>::Adopt(
            (new KXLibraryImportViewController)->initWithLibraryEntry(entry, this));
    }
    return importViewController_.get();
}

void KXLibraryBootCampEntryViewController::conversionDidEndForFile(const std::string &path)
{
    KXController *app = KXController::sharedController();
    if (app != nullptr && app->libraryEntries() != nullptr) {
        app->libraryEntries()->addEntryFromURL(NSString::stringWithUTF8String(path.c_str()), -1);
    }
}

void KXLibraryBootCampEntryViewController::applicationWillTerminate()
{
    if (importViewController_ != nullptr) {
        importViewController_->applicationWillTerminate();
    }
}

void KXLibraryBootCampEntryViewController::updateOperationWithProgressInfo(HCProgressInfo *info)
{
    if (importViewController_ != nullptr) {
        importViewController_->updateOperationWithProgressInfo(info);
    }
}

void KXLibraryBootCampEntryViewController::importDidEnd()
{
    if (delayCloseViewController_) {
        delayCloseViewController_ = false;
        closeViewController();
    }
}

void KXLibraryBootCampEntryViewController::openViewController()
{
    delayCloseViewController_ = false;
    KXLibraryBootCampEntry *entry = bootCampEntry();
    if (entry != nullptr && entry->isImporting() && view() != nullptr) {
        view()->setHidden(false);
    }
    KXLibraryEntryViewController::openViewController();
}

void KXLibraryBootCampEntryViewController::closeViewController()
{
    KXLibraryBootCampEntry *entry = bootCampEntry();
    KXImportController *converter = entry != nullptr ? entry->converter() : nullptr;
    if (converter != nullptr && converter->delegate() == this) {
        // The import this view drives still runs: it ends here, then the view closes.
        if (view() != nullptr) {
            view()->setHidden(true);
        }
        delayCloseViewController_ = true;
        return;
    }
    observeHelperVM(false);
    importViewController_ = nullptr;
    KXLibraryEntryViewController::closeViewController();
}

NSString *KXLibraryBootCampEntryViewController::statusStringFromError(NSError *error)
{
    if (error != nullptr && error->domain() == "kxErrorDomain") {
        return DUILocalizedFormat("@&!*@*@(msg.halvar.library.statusBootCampError)Unable to load");
    }
    return KXLibraryEntryViewController::statusStringFromError(error);
}

void KXLibraryBootCampEntryViewController::deleteEntry(bool moveToTrash)
{
    if (auto *entry = dynamic_cast<KXLibraryBootCampEntry *>(libraryEntry())) {
        entry->ignoreDisk();
    }
    KXLibraryEntryViewController::deleteEntry(moveToTrash);
}

const NSClassInfo &KXLibraryBootCampEntryViewController::Class()
{
    using Self = KXLibraryBootCampEntryViewController;
    static const NSClassInfo info(
        "KXLibraryBootCampEntryViewController", &KXLibraryEntryViewController::Class(),
        {{"onImport:", "v@:@",
          [](id o, NSInvocation &inv) {
              static_cast<Self *>(o)->onImport(inv.arguments().empty() ? nullptr
                                                                       : inv.arguments()[0].object);
              return NSArgument();
          }},
         {"onImportPreprocessingDone", "v@:",
          [](id o, NSInvocation &) {
              static_cast<Self *>(o)->onImportPreprocessingDone();
              return NSArgument();
          }},
         {"updateOperationWithProgressInfo:", "v@:@",
          [](id o, NSInvocation &inv) {
              static_cast<Self *>(o)->updateOperationWithProgressInfo(
                  inv.arguments().empty()
                      ? nullptr
                      : dynamic_cast<HCProgressInfo *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"buildErrorWithDomain:code:", "@@:@q", [](id, NSInvocation &inv) {
              auto *domain = inv.arguments().size() > 1
                                 ? dynamic_cast<NSString *>(inv.arguments()[0].object)
                                 : nullptr;
              return NSArgument::Object(KXLibraryImportViewController::buildErrorWithDomain(
                  domain != nullptr ? domain->UTF8String() : std::string(),
                  inv.arguments().size() > 1 ? (int)inv.arguments()[1].integer : 0));
          }}});
    return info;
}
