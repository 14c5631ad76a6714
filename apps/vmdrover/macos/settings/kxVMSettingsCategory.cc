#include "kxVMSettingsCategory.h"

#include "appKitView.h"
#include "duiDocument.h"
#include "duiVM.h"
#include "duiVMAutosaveSnapshots.h"
#include "duiVMBootOrder.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceFixedProxies.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMDeviceMemoryProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMDevicePortProxies.h"
#include "duiVMDeviceRemovableProxy.h"
#include "duiVMDevices.h"
#include "duiVMEditableProxy.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationNotificationCenter.h"
#include "kxVMSettingsBrowserPane.h"
#include "kxVMSettingsCategoryAutosave.h"
#include "kxVMSettingsCategoryProcessorsAndRAM.h"
#include "kxVMSettingsCategorySharing.h"
#include "kxVMSettingsCategorySound.h"
#include "kxVMSettingsCategoryUSB.h"
#include "kxVMSettingsEditor.h"
#include "log.h"

const char KXVMSettingsCategoryBrowser[] = "BROWSER";
const char KXVMSettingsCategoryOtherDevices[] = "OTHER_DEVICES";

namespace {

template <class... Kinds>
bool IsOneOf(id item)
{
    return ((dynamic_cast<Kinds *>(item) != nullptr) || ...);
}

// The item's warnings text, nil for items that have none.
NSString *WarningsOf(DUIVMItem *item)
{
    if (auto *device = dynamic_cast<DUIVMDeviceProxy *>(item)) {
        return device->warnings();
    }
    if (auto *transacting = dynamic_cast<DUIVMTransactingProxy *>(item)) {
        return transacting->warnings();
    }
    return nullptr;
}

bool MatchesNothing(id)
{
    return false;
}

bool MatchesAnotherCategory(id item);

// Floppy drives and ports, and every device no other category takes.
bool MatchesOtherDevices(id item)
{
    return IsOneOf<DUIVMDeviceFloppyProxy, DUIVMDeviceSerialProxy, DUIVMDeviceParallelProxy>(
               item) ||
           (IsOneOf<DUIVMDeviceProxy>(item) && !MatchesAnotherCategory(item));
}

std::vector<KXVMSettingsCategoryClass> &Classes()
{
    static std::vector<KXVMSettingsCategoryClass> classes = {
        {KXVMSettingsCategoryBrowser, MatchesNothing, KXVMSettingsBrowserPane::create},
        {"CDROM", IsOneOf<DUIVMDeviceCDROMProxy>, nullptr},
        {"DISPLAY", IsOneOf<DUIVMDeviceDisplayProxy>, nullptr},
        {"HARD_DISK", IsOneOf<DUIVMDeviceHardDiskProxy>, nullptr},
        {"NETWORK", IsOneOf<DUIVMDeviceNICProxy>, nullptr},
        {KXVMSettingsCategoryOtherDevices, MatchesOtherDevices, nullptr},
        {"PRINTERS", IsOneOf<DUIVMDevicePrintersProxy>, nullptr},
        {"PROCESSORS_RAM", IsOneOf<DUIVMDeviceCPUProxy, DUIVMDeviceMemoryProxy>,
         KXVMSettingsCategoryProcessorsAndRAM::create},
        {"SHARING", IsOneOf<DUIVMSharedFolders, DUIVMSharedFolderProxy>,
         KXVMSettingsCategorySharing::create},
        {"SOUND", IsOneOf<DUIVMDeviceSoundProxy>, KXVMSettingsCategorySound::create},
        {"USB", IsOneOf<DUIVMDeviceUSBControllerProxy>, KXVMSettingsCategoryUSB::create},
        {"AUTOSAVE", IsOneOf<DUIVMAutosaveSnapshots>, KXVMSettingsCategoryAutosave::create},
        {"APPLICATIONS", MatchesNothing, nullptr},
        {"ADVANCED", IsOneOf<DUIVMBootOrder, DUIVMEditableProxy>, nullptr},
    };
    return classes;
}

bool MatchesAnotherCategory(id item)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (c.matchesItem != MatchesOtherDevices && c.matchesItem(item)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The protocol's common part

const NSClassInfo &KXVMSettingsCategory::Class()
{
    static const NSClassInfo info("KXVMSettingsCategory", &NSObject::Class());
    return info;
}

void KXVMSettingsCategory::setUp(DUIDocument *document, id settingsController)
{
    document_ = static_cast<DUIDocument *>(NSRetain(document));
    settingsController_ = NSRetain(settingsController);
}

KXVMSettingsCategory::~KXVMSettingsCategory()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    NSRelease(document_);
    NSRelease(settingsController_);
}

DUIVM *KXVMSettingsCategory::vm() const
{
    return document_ != nullptr ? document_->vm() : nullptr;
}

void KXVMSettingsCategory::closeCategory()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

// The registry

const std::vector<KXVMSettingsCategoryClass> &KXVMSettingsCategoryClasses()
{
    return Classes();
}

bool KXVMSettingsCategoryRegister(const std::string &type, KXVMSettingsCategoryFactory create)
{
    for (KXVMSettingsCategoryClass &c : Classes()) {
        if (type == c.type) {
            c.create = create;
            return true;
        }
    }
    return false;
}

bool KXVMSettingsCategoryIsKnownType(const std::string &type)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (type == c.type) {
            return true;
        }
    }
    return false;
}

std::string KXVMSettingsCategoryTypeForItem(id item)
{
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (item != nullptr && c.matchesItem(item)) {
            return c.type;
        }
    }
    Log("%s: no settings category edits %s; showing the browser\n", __func__,
        item != nullptr ? item->classInfo().name() : "nil");
    return KXVMSettingsCategoryBrowser;
}

KXVMSettingsCategory *KXVMSettingsCategoryCreate(const std::string &type, DUIDocument *document,
                                                 id settingsController)
{
    std::string chosen = type;
    if (!KXVMSettingsCategoryIsKnownType(chosen)) {
        Log("%s: unknown settings category \"%s\"; showing the browser\n", __func__, type.c_str());
        chosen = KXVMSettingsCategoryBrowser;
    }
    for (const KXVMSettingsCategoryClass &c : Classes()) {
        if (chosen == c.type) {
            if (c.create == nullptr) {
                Log("%s: the settings category \"%s\" is not available\n", __func__, c.type);
                return nullptr;
            }
            return c.create(document, settingsController);
        }
    }
    return nullptr;
}

// KXVMSettingsCategoryBaseSingle

const NSClassInfo &KXVMSettingsCategoryBaseSingle::Class()
{
    static const NSClassInfo info(
        "KXVMSettingsCategoryBaseSingle", &KXVMSettingsCategory::Class(),
        {{"onVMItemUpdated:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<KXVMSettingsCategoryBaseSingle *>(self)->onVMItemUpdated(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

KXVMSettingsCategoryBaseSingle *KXVMSettingsCategoryBaseSingle::initWithDocument(
    DUIDocument *document, id settingsController)
{
    setUp(document, settingsController);
    if (DUIVM *vm = this->vm()) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onVMItemUpdated:"), DUIVMDevicesUpdatedNotification, vm);
    }
    updateVMItem();
    return this;
}

KXVMSettingsCategoryBaseSingle::~KXVMSettingsCategoryBaseSingle()
{
    setVmItem(nullptr);
    NSRelease(settingsEditor_);
    NSRelease(warnings_);
}

KXVMSettingsEditor *KXVMSettingsCategoryBaseSingle::editorForVMItem(DUIVMItem *item)
{
    auto *editor = new KXVMSettingsEditor;
    editor->initWithEditedItem(item != nullptr ? item->transaction() : nullptr, document(),
                               editorNibName());
    return static_cast<KXVMSettingsEditor *>(editor->autorelease());
}

void KXVMSettingsCategoryBaseSingle::updateVMItem()
{
    DUIVMItem *found = nullptr;
    DUIVMDevices *devices = vm() != nullptr ? vm()->devices() : nullptr;
    if (devices != nullptr) {
        for (DUIVMDeviceProxy *device : devices->objectEnumerator()) {
            if (categoryMatchesItem(device)) {
                found = device;
                break;
            }
        }
    }
    if (vmItem_ != nullptr && vmItem_ == found) {
        return;
    }
    willChangeValueForKey("status");
    setVmItem(found);
    didChangeValueForKey("status");
    if (settingsEditor_ != nullptr) {
        settingsEditor_->setEditedItem(found != nullptr ? found->transaction() : nullptr);
    }
}

void KXVMSettingsCategoryBaseSingle::onVMItemUpdated(NSNotification *)
{
    updateVMItem();
}

void KXVMSettingsCategoryBaseSingle::setVmItem(DUIVMItem *item)
{
    if (vmItem_ != nullptr) {
        vmItem_->removeObserver(this, "warnings");
        for (const std::string &path : statusKeyPathsForVMItem(vmItem_)) {
            vmItem_->removeObserver(this, path);
        }
        vmItem_->release();
    }
    vmItem_ = static_cast<DUIVMItem *>(NSRetain(item));
    if (vmItem_ != nullptr) {
        vmItem_->addObserver(this, "warnings");
        for (const std::string &path : statusKeyPathsForVMItem(vmItem_)) {
            vmItem_->addObserver(this, path);
        }
    }
    setWarnings(WarningsOf(vmItem_));
}

void KXVMSettingsCategoryBaseSingle::setWarnings(NSString *warnings)
{
    const bool same = warnings == nullptr || warnings_ == nullptr
                          ? warnings == warnings_
                          : warnings->UTF8String() == warnings_->UTF8String();
    if (same) {
        return;
    }
    willChangeValueForKey("warnings");
    NSRetain(warnings);
    NSRelease(warnings_);
    warnings_ = warnings;
    didChangeValueForKey("warnings");
}

void KXVMSettingsCategoryBaseSingle::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (object != vmItem_ || vmItem_ == nullptr) {
        return;
    }
    if (keyPath == "warnings") {
        setWarnings(WarningsOf(vmItem_));
        return;
    }
    willChangeValueForKey("status");
    didChangeValueForKey("status");
}

NSView *KXVMSettingsCategoryBaseSingle::view()
{
    if (settingsEditor_ == nullptr) {
        settingsEditor_ = static_cast<KXVMSettingsEditor *>(NSRetain(editorForVMItem(vmItem_)));
    }
    return settingsEditor_ != nullptr ? settingsEditor_->editorView() : nullptr;
}

void KXVMSettingsCategoryBaseSingle::canCloseViewWithDelegate(id delegate, SEL shouldCloseSelector,
                                                              void *contextInfo)
{
    if (settingsEditor_ != nullptr) {
        settingsEditor_->canCloseEditorWithDelegate(delegate, shouldCloseSelector, contextInfo);
        return;
    }
    if (delegate != nullptr && shouldCloseSelector != nullptr) {
        NSInvocation(shouldCloseSelector,
                     {NSArgument::Integer(1), NSArgument::Integer((int64)(intptr_t)contextInfo)})
            .invokeWithTarget(delegate);
    }
}

void KXVMSettingsCategoryBaseSingle::closeView()
{
    closeCategory();
    if (settingsEditor_ != nullptr) {
        settingsEditor_->closeView();
        settingsEditor_->release();
        settingsEditor_ = nullptr;
    }
}
