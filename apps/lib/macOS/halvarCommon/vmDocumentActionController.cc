#include "vmDocumentActionController.h"

#include <string>

#include "appKitOpenPanel.h"
#include "duiDocument.h"
#include "duiLocalized.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMDeviceNICProxy.h"
#include "duiVMSharedFolderProxy.h"
#include "duiVMSharedFolders.h"
#include "foundationText.h"
#include "vmDeviceMenuManager.h"

namespace {

using ns::Sel;

bool Is(SEL sel, const char *name)
{
    return sel == Sel(name);
}

using Action = void (VMDocumentActionController::*)(id);

NSClassInfo::Method M(const char *selector, Action method)
{
    return {selector, "v@:@", [method](id self, NSInvocation &inv) {
                (static_cast<VMDocumentActionController *>(self)->*method)(
                    inv.arguments().empty() ? nullptr : inv.arguments()[0].object);
                return NSArgument();
            }};
}

// The menu titles of the actions that have their own.
const struct {
    const char *selector;
    const char *title;
} kTitles[] = {
    {"showVMSettings:", "@&!*@*@(msg.halvar.menuItem.settings)Settings..."},
    {"takeSnapshot:", "@&!*@*@(msg.halvar.menuItem.takeSnapshot)Take Snapshot..."},
    {"revertToParentSnapshot:",
     "@&!*@*@(msg.halvar.menuItem.revertToSnapshot)Revert To Snapshot..."},
    {"showSnapshots:", "@&!*@*@(msg.halvar.menuItem.showSnapshots)Snapshots..."},
    {"showRollback:", "@&!*@*@(msg.halvar.menuItem.showRollback)Rollback..."},
};

// The actions that are always enabled.
const char *const kAlwaysEnabled[] = {
    "toggleUSBDevice:",      "useNATBackend:",     "useBridgedBackend:",
    "useCustomZIRizBackend:", "useHostOnlyBackend:", "usePhysicalBackend:",
    "browseForFile:",        "toggleSharedFoldersEnabled:", "addSharedFolder:",
};

// The check-marked actions by the NIC's attachment (-1: any value above 3).
const struct {
    const char *selector;
    int hostIF;
} kChecks[] = {
    {"useNATBackend:", 1},         {"useBridgedBackend:", 0}, {"useHostOnlyBackend:", 2},
    {"useCustomZIRizBackend:", 3}, {"useCustomNICBackend:", -1},
};

bool Running(DUIVM *vm)
{
    const int state = vm != nullptr ? vm->powerOnActionState() : 0;
    return state == 2 || state == 3;
}

}  // namespace

const NSClassInfo &VMDocumentActionController::Class()
{
    using C = VMDocumentActionController;
    static const NSClassInfo info(
        "VMDocumentActionController", &DUIActionController::Class(),
        {M("showVMSettings:", &C::showVMSettings),
         M("showDeviceSettings:", &C::showDeviceSettings),
         M("showSettingsCategory:", &C::showSettingsCategory),
         M("takeSnapshot:", &C::takeSnapshot),
         M("revertToParentSnapshot:", &C::revertToParentSnapshot),
         M("showSnapshots:", &C::showSnapshots),
         M("showRollback:", &C::showRollback),
         M("toggleRemovableDevice:", &C::toggleRemovableDevice),
         M("toggleUSBDevice:", &C::toggleUSBDevice),
         M("useNATBackend:", &C::useNATBackend),
         M("useBridgedBackend:", &C::useBridgedBackend),
         M("useCustomZIRizBackend:", &C::useCustomZIRizBackend),
         M("useCustomNICBackend:", &C::useCustomNICBackend),
         M("useHostOnlyBackend:", &C::useHostOnlyBackend),
         M("usePhysicalBackend:", &C::usePhysicalBackend),
         M("browseForFile:", &C::browseForFile),
         M("toggleSharedFoldersEnabled:", &C::toggleSharedFoldersEnabled),
         M("showSharedFolderInGuest:", &C::showSharedFolderInGuest),
         M("addSharedFolder:", &C::addSharedFolder),
         {"browseForFileDidEnd:returnCode:contextInfo:", "v@:@i@",
          [](id self, NSInvocation &inv) {
              const auto &args = inv.arguments();
              static_cast<C *>(self)->browseForFileDidEnd(
                  dynamic_cast<NSOpenPanel *>(args[0].object), (int)args[1].integer,
                  args[2].object);
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(VMDocumentActionController);

VMDocumentActionController *VMDocumentActionController::initWithDocument(DUIDocument *document,
                                                                         id uiDelegate)
{
    document_.reset(document);
    uiDelegate_ = uiDelegate;
    return this;
}

VMDocumentActionController::~VMDocumentActionController()
{
    uiDelegate_ = nullptr;
}

bool VMDocumentActionController::enabledStateForAction(DUIAction *action)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (vm == nullptr || action == nullptr) {
        return false;
    }
    const SEL sel = action->selector();
    if (Is(sel, "showVMSettings:") || Is(sel, "showDeviceSettings:") ||
        Is(sel, "showSettingsCategory:")) {
        return document_->canShowSettings();
    }
    DUISnapshotTree *tree = vm->snapshotTree();
    if (Is(sel, "takeSnapshot:")) {
        return vm->canTakeSnapshot() && tree != nullptr && tree->canTakeSnapshots();
    }
    if (Is(sel, "revertToParentSnapshot:")) {
        return vm->canTakeSnapshot() && tree != nullptr && tree->canRestoreSnapshots() &&
               tree->currentState() != nullptr && tree->currentState()->visibleParent() != nullptr;
    }
    if (Is(sel, "showSnapshots:") || Is(sel, "showRollback:")) {
        return vm->canTakeSnapshot() && tree != nullptr && tree->canManageSnapshots();
    }
    if (Is(sel, "toggleRemovableDevice:")) {
        DUIVMItem *device = deviceFromSender(action);
        return device != nullptr && device->isEditableProperty("alwaysConnected");
    }
    for (const char *name : kAlwaysEnabled) {
        if (Is(sel, name)) {
            return true;
        }
    }
    if (Is(sel, "useCustomNICBackend:")) {
        return false;
    }
    if (Is(sel, "showSharedFolderInGuest:")) {
        DUIVMSharedFolders *folders = vm->sharedFolders();
        DUIVMItem *folder = deviceFromSender(action);
        return folders != nullptr && folders->alwaysConnected() && vm->canOpenGuestSharedFolder() &&
               folder != nullptr && folder->alwaysConnected();
    }
    return DUIActionController::enabledStateForAction(action);
}

int VMDocumentActionController::stateForAction(DUIAction *action)
{
    for (const auto &check : kChecks) {
        if (action == nullptr || !Is(action->selector(), check.selector)) {
            continue;
        }
        auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(deviceFromSender(action));
        if (nic == nullptr) {
            return 0;
        }
        const int hostIF = nic->hostIF();
        return (check.hostIF == -1 ? hostIF > 3 : hostIF == check.hostIF) ? 1 : 0;
    }
    return DUIActionController::stateForAction(action);
}

NSString *VMDocumentActionController::menuTitleForAction(DUIAction *action)
{
    for (const auto &t : kTitles) {
        if (action != nullptr && Is(action->selector(), t.selector)) {
            return DUILocalizedString(t.title);
        }
    }
    return DUIActionController::menuTitleForAction(action);
}

NSString *VMDocumentActionController::descriptionLabelForAction(DUIAction *action)
{
    return DUIActionController::descriptionLabelForAction(action);
}

id VMDocumentActionController::startMenuManager()
{
    SEL sel = Sel("startMenuManager");
    return uiDelegate_ != nullptr && uiDelegate_->respondsToSelector(sel)
               ? uiDelegate_->performSelector(sel).object
               : nullptr;
}

VMDeviceMenuManager *VMDocumentActionController::deviceMenuManager()
{
    SEL sel = Sel("deviceMenuManager");
    return uiDelegate_ != nullptr && uiDelegate_->respondsToSelector(sel)
               ? dynamic_cast<VMDeviceMenuManager *>(uiDelegate_->performSelector(sel).object)
               : nullptr;
}

DUIVMItem *VMDocumentActionController::deviceFromSender(id sender)
{
    DUIAction *named = sender != nullptr ? DUIActionFromSender(sender) : nullptr;
    id object = named != nullptr ? named->representedObject() : nullptr;
    VMDeviceMenuManager *manager = object != nullptr ? deviceMenuManager() : nullptr;
    return manager != nullptr ? manager->vmItemForRepresentedObject(object) : nullptr;
}

bool VMDocumentActionController::forwardUIAction(SEL selector, id sender)
{
    SEL handle = Sel("handleAction:");
    if (uiDelegate_ == nullptr || !uiDelegate_->respondsToSelector(handle)) {
        return false;
    }
    DUIAction *named = sender != nullptr ? DUIActionFromSender(sender) : nullptr;
    DUIAction *action = DUIActionMake(selector, named != nullptr ? named->representedObject() : nullptr,
                                      named != nullptr ? named->tag() : 0);
    return uiDelegate_->performSelector(handle, action).integer != 0;
}

void VMDocumentActionController::toDelegate(SEL action, id sender, const char *delegateSelector,
                                            id object)
{
    if (forwardUIAction(action, sender)) {
        return;
    }
    SEL sel = Sel(delegateSelector);
    if (uiDelegate_ != nullptr && uiDelegate_->respondsToSelector(sel)) {
        uiDelegate_->performSelector(sel, object);
    }
}

void VMDocumentActionController::showVMSettings(id sender)
{
    toDelegate(Sel("showVMSettings:"), sender, "delegateShowVMSettings");
}

void VMDocumentActionController::showDeviceSettings(id sender)
{
    toDelegate(Sel("showDeviceSettings:"), sender, "delegateShowSettingsForDevice:",
               deviceFromSender(sender));
}

void VMDocumentActionController::showSettingsCategory(id sender)
{
    DUIAction *named = sender != nullptr ? DUIActionFromSender(sender) : nullptr;
    toDelegate(Sel("showSettingsCategory:"), sender, "delegateShowSettingsForCategory:",
               named != nullptr ? named->representedObject() : nullptr);
}

void VMDocumentActionController::takeSnapshot(id sender)
{
    toDelegate(Sel("takeSnapshot:"), sender, "takeSnapshot");
}

void VMDocumentActionController::revertToParentSnapshot(id sender)
{
    toDelegate(Sel("revertToParentSnapshot:"), sender, "revertToParentSnapshot");
}

void VMDocumentActionController::showSnapshots(id sender)
{
    toDelegate(Sel("showSnapshots:"), sender, "showSnapshots");
}

void VMDocumentActionController::showRollback(id sender)
{
    toDelegate(Sel("showRollback:"), sender, "showRollback");
}

void VMDocumentActionController::toggleRemovableDevice(id sender)
{
    if (DUIVMItem *device = deviceFromSender(sender)) {
        setAlwaysConnected(device, !device->alwaysConnected());
    }
}

void VMDocumentActionController::setAlwaysConnected(DUIVMItem *item, bool value)
{
    auto *device = dynamic_cast<DUIVMDeviceRemovableProxy *>(item);
    if (device == nullptr) {
        return;
    }
    device->startAutocommit();
    if (Running(document_ != nullptr ? document_->vm() : nullptr)) {
        device->setConnected(value);
    }
    device->setStartConnected(value);
    device->endAutocommit();
}

void VMDocumentActionController::toggleUSBDevice(id sender)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMItem *device = deviceFromSender(sender);
    if (vm != nullptr && device != nullptr) {
        vm->toggleUSBDeviceWithKey(device->key());
    }
}

void VMDocumentActionController::setNICHostIF(id sender, int hostIF)
{
    if (auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(deviceFromSender(sender))) {
        nic->setHostIF(hostIF);
    }
}

void VMDocumentActionController::useNATBackend(id sender)
{
    setNICHostIF(sender, 1);
}

void VMDocumentActionController::useBridgedBackend(id sender)
{
    setNICHostIF(sender, 0);
}

void VMDocumentActionController::useHostOnlyBackend(id sender)
{
    setNICHostIF(sender, 2);
}

void VMDocumentActionController::useCustomZIRizBackend(id sender)
{
    if (auto *nic = dynamic_cast<DUIVMDeviceNICProxy *>(deviceFromSender(sender))) {
        nic->setCustomHostIF();
    }
}

void VMDocumentActionController::useCustomNICBackend(id) {}

void VMDocumentActionController::usePhysicalBackend(id sender)
{
    auto *device = dynamic_cast<DUIVMDeviceBackedProxy *>(deviceFromSender(sender));
    auto *physical = dynamic_cast<DUIVMDevicePhysicalBackend *>(device);
    if (device == nullptr || physical == nullptr) {
        return;
    }
    const std::string key = device->key() != nullptr ? device->key()->UTF8String() : "";
    // While the VM is off: the model's automatic choice of the host device.
    const char *name = !Running(document_->vm())         ? DUIVMDeviceAutoDetectPath
                       : key.compare(0, 6, "floppy") == 0 ? "floppy0"
                                                          : "cdrom0";
    device->startAutocommit();
    physical->setUsesPhysicalBackend(true);
    device->setPhysicalBackend(NSString::stringWithUTF8String(name));
    device->endAutocommit();
}

void VMDocumentActionController::browseForFile(id sender)
{
    DUIVMItem *device = deviceFromSender(sender);
    std::vector<std::string> types;
    NSArray *extensions = nullptr;
    if (auto *cd = dynamic_cast<DUIVMDeviceCDROMProxy *>(device)) {
        extensions = cd->fileExtensions();
    } else if (auto *floppy = dynamic_cast<DUIVMDeviceFloppyProxy *>(device)) {
        extensions = floppy->fileExtensions();
    }
    for (CFIndex i = 0; extensions != nullptr && i < extensions->count(); i++) {
        if (auto *type = dynamic_cast<NSString *>(extensions->objectAtIndex(i))) {
            types.push_back(type->UTF8String());
        }
    }
    NSOpenPanel *panel = NSOpenPanel::openPanel();
    panel->beginSheetForDirectory("", "", types, document_ != nullptr ? document_->windowForSheet() : nullptr,
                                  this, Sel("browseForFileDidEnd:returnCode:contextInfo:"), device);
}

void VMDocumentActionController::browseForFileDidEnd(NSOpenPanel *panel, int returnCode,
                                                     id contextInfo)
{
    auto *device = dynamic_cast<DUIVMDeviceBackedProxy *>(contextInfo);
    auto *file = dynamic_cast<DUIVMDeviceFileBackend *>(device);
    if (returnCode == 0 || panel == nullptr || device == nullptr || file == nullptr) {
        return;
    }
    device->startAutocommit();
    file->setUsesFileBackend(true);
    device->setFileBackend(NSString::stringWithUTF8String(panel->filename().c_str()));
    device->endAutocommit();
}

void VMDocumentActionController::toggleSharedFoldersEnabled(id)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (DUIVMSharedFolders *folders = vm != nullptr ? vm->sharedFolders() : nullptr) {
        folders->setAlwaysConnected(!folders->alwaysConnected());
    }
}

void VMDocumentActionController::showSharedFolderInGuest(id sender)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    auto *folder = dynamic_cast<DUIVMSharedFolderProxy *>(deviceFromSender(sender));
    if (vm != nullptr && folder != nullptr) {
        vm->openGuestSharedFolder(folder);
    }
}

void VMDocumentActionController::addSharedFolder(id)
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (DUIVMSharedFolders *folders = vm != nullptr ? vm->sharedFolders() : nullptr) {
        folders->promptUserToAddSharedFolderWithWindow(document_->windowForSheet(), nullptr,
                                                       nullptr);
    }
}
