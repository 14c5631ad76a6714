#include "kxLibraryBootCampEntry.h"

#include "foundationText.h"
#include "kxBootCampController.h"
#include "kxBootCampDisk.h"
#include "kxImportController.h"
#include "duiDocument.h"
#include "duiGlue.h"
#include "duiVM.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"

KXLibraryBootCampEntry::KXLibraryBootCampEntry()
    : bootCampController_((new KXBootCampController)->initWithEntry(this))
{
}

KXLibraryBootCampEntry::~KXLibraryBootCampEntry()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

VMLibraryEntry *KXLibraryBootCampEntry::initWithURL(NSString *url)
{
    VMLibraryBootCampEntry::initWithURL(url);
    checkDiskState();
    return this;
}

VMLibraryEntry *KXLibraryBootCampEntry::initWithInfoDictionary(NSDictionary *info)
{
    VMLibraryBootCampEntry::initWithInfoDictionary(info);
    checkDiskState();
    return this;
}

void KXLibraryBootCampEntry::checkDiskState()
{
    bootCampDisk_.reset(url() != nullptr ? KXBootCampDisk::bootCampDiskForFileURL(url()) : nullptr);
    if (bootCampDisk_ && bootCampDisk_->bootCampCheckIsPending()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onBootCampDiskDone:"), KXBootCampDiskDoneNotification,
            bootCampDisk_.get());
        // A disk the host's search did not list (or has not reached yet) is checked for the
        // entry, so that the entry gets its verdict.
        if (!bootCampDisk_->isChecking()) {
            bootCampDisk_->checkForBootCamp();
        }
    } else {
        applyDiskState();
    }
}

void KXLibraryBootCampEntry::onBootCampDiskDone(NSNotification *)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, KXBootCampDiskDoneNotification,
                                                          bootCampDisk_.get());
    applyDiskState();
}

void KXLibraryBootCampEntry::applyDiskState()
{
    if (error() == nullptr && (!bootCampDisk_ || !bootCampDisk_->hasBootCampPartition())) {
        VMLibraryEntry::setError(bootCampMissingError());
    }
}

NSError *KXLibraryBootCampEntry::bootCampMissingError() const
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(DUILocalizedFormat("@&!*@*@(msg.dui.library.bootcampMissingError)The Boot "
                                       "Camp volume cannot be found.\nIf this volume is no "
                                       "longer required, you may safely delete the entry from "
                                       "the library."),
                    NSLocalizedDescriptionKey);
    return NSError::errorWithDomain(Class().name(), 0, info);
}

void KXLibraryBootCampEntry::setError(NSError *error)
{
    if (this->error() != nullptr && this->error()->domain() == Class().name()) {
        return;
    }
    if (error != nullptr && error->domain() == DUIErrorDomain && error->code() == 1) {
        error = nullptr;
    }
    VMLibraryBootCampEntry::setError(error);
}

KXImportController *KXLibraryBootCampEntry::converter()
{
    if (converter_.get() == nullptr) {
        converter_ = NSHolder<KXImportController>::Adopt(new KXImportController);
    }
    return converter_.get();
}

void KXLibraryBootCampEntry::setIsImporting(bool importing)
{
    willChangeValueForKey("isImporting");
    isImporting_ = importing;
    didChangeValueForKey("isImporting");
    setShouldDisablePowerOperations(importing);
}

void KXLibraryBootCampEntry::setShouldDisablePowerOperations(bool disable)
{
    if (disable == didDisablePowerOperations_) {
        return;
    }
    DUIVM *vm = document() != nullptr ? document()->vm() : nullptr;
    if (vm == nullptr) {
        return;
    }
    if (disable) {
        vm->incrementCuiBusyCount();
    } else {
        vm->decrementCuiBusyCount();
    }
    didDisablePowerOperations_ = disable;
}

std::string KXLibraryBootCampEntry::configFilePath() const
{
    return ns::Text(url());
}

void KXLibraryBootCampEntry::updateConfigData(const ParsedConfigData *data)
{
    requiredDiskSpaceMB_ = data != nullptr ? (int)data->requiredSpace : 0;
}

void KXLibraryBootCampEntry::setStatusString(const std::string &text)
{
    willChangeValueForKey("statusString");
    statusString_ = text;
    didChangeValueForKey("statusString");
}

void KXLibraryBootCampEntry::ignoreDisk()
{
    if (KXBootCampDisk *disk = bootCampDisk()) {
        disk->ignoreDisk();
    }
}

const NSClassInfo &KXLibraryBootCampEntry::Class()
{
    static const NSClassInfo info(
        "KXLibraryBootCampEntry", &VMLibraryBootCampEntry::Class(),
        {{"onBootCampDiskDone:", "v@:@",
          [](id o, NSInvocation &inv) {
              static_cast<KXLibraryBootCampEntry *>(o)->onBootCampDiskDone(
                  inv.arguments().empty()
                      ? nullptr
                      : dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         // The objects the entry's views observe through.
         {"bootCampDisk", "@@:",
          [](id o, NSInvocation &) {
              return NSArgument::Object(static_cast<KXLibraryBootCampEntry *>(o)->bootCampDisk());
          }},
         {"bootCampController", "@@:",
          [](id o, NSInvocation &) {
              return NSArgument::Object(
                  static_cast<KXLibraryBootCampEntry *>(o)->bootCampController());
          }},
         {"converter", "@@:", [](id o, NSInvocation &) {
              return NSArgument::Object(static_cast<KXLibraryBootCampEntry *>(o)->converter());
          }}});
    return info;
}
