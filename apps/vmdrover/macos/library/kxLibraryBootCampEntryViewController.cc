#include "kxLibraryBootCampEntryViewController.h"

#include "duiDlgMgr.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "kxBootCampController.h"
#include "kxBootCampDisk.h"
#include "kxController.h"
#include "kxLibraryBootCampEntry.h"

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

}  // namespace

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

bool KXLibraryBootCampEntryViewController::isPowerOnEnabled()
{
    return canPerformVMActions() && hasBootCampPartition();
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
    static const NSClassInfo info("KXLibraryBootCampEntryViewController",
                                  &KXLibraryEntryViewController::Class());
    return info;
}
