#include "duiDocument.h"

#include <algorithm>

#include "appKitMenu.h"
#include "cuiError.h"
#include "cuiVMEditable.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDlgMgr.h"
#include "duiDocumentActionController.h"
#include "duiDocumentController.h"
#include "duiDocumentFocusState.h"
#include "duiDocumentKioskMode.h"
#include "duiDocumentTopology.h"
#include "duiGlue.h"
#include "duiMKS.h"
#include "duiVM.h"
#include "duiVMDeviceHardDiskProxy.h"
#include "duiVMKeyboardMouseConnection.h"
#include "duiVMMgr.h"
#include "duiVMNotificationAreaController.h"
#include "duiVMProgressController.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdeviceDeviceList.h"
#include "vmdeviceSvga.h"

const char DUIDocumentWillOpenNotification[] = "DUIDocumentWillOpenNotification";
const char DUIDocumentDidOpenNotification[] = "DUIDocumentDidOpenNotification";
const char DUIDocumentErrorNotification[] = "DUIDocumentErrorNotification";
const char DUIDocumentError[] = "DUIDocumentError";

namespace {

const char kPowerStateKey[] = "powerState";

using ns::Sel;

NSArgument DictionaryCall(id self, NSInvocation &inv,
                          void (DUIDocument::*member)(NSMutableDictionary *))
{
    auto *info = dynamic_cast<NSMutableDictionary *>(inv.arguments()[0].object);
    (static_cast<DUIDocument *>(self)->*member)(info);
    return {};
}

// The documents keep themselves for the process's life; the list keeps them reachable.
std::vector<DUIDocument *> &KeptDocuments()
{
    static auto *kept = new std::vector<DUIDocument *>;
    return *kept;
}

bool BoolEntry(NSDictionary *info, const char *key)
{
    auto *number = info != nullptr ? dynamic_cast<NSNumber *>(info->objectForKey(key)) : nullptr;
    return number != nullptr && number->boolValue();
}

id Answer(id target, const char *selector, std::vector<NSArgument> arguments = {})
{
    NSArgument result;
    return NSSendIfAnswered(target, selector, std::move(arguments), &result) ? result.object
                                                                             : nullptr;
}

bool AnswerBool(id target, const char *selector)
{
    NSArgument result;
    return NSSendIfAnswered(target, selector, {}, &result) && result.integer != 0;
}

// The devices of a dui type from the VM's device set; empty without one.
std::vector<id> DevicesOfType(DUIVM *vm, int type)
{
    std::vector<id> devices;
    auto *list = dynamic_cast<NSArray *>(
        Answer(Answer(vm, "devices"), "devicesOfType:", {NSArgument::Integer(type)}));
    for (CFIndex i = 0; list != nullptr && i < list->count(); i++) {
        devices.push_back(list->objectAtIndex(i));
    }
    return devices;
}

}  // namespace

std::vector<cui::vmdevice::SVGA *> DUIGetSVGADevices(const cui::vmdevice::DeviceListBase &list)
{
    std::vector<cui::vmdevice::SVGA *> svgas;
    for (cui::vmdevice::Device *device : list.GetDevices()) {
        if (auto *svga = dynamic_cast<cui::vmdevice::SVGA *>(device)) {
            svgas.push_back(svga);
        }
    }
    return svgas;
}

bool DUIIsGrabShortcut(NSEvent *event)
{
    return event != nullptr && event->type() == NSEventTypeKeyDown && event->characters() == "g" &&
           (event->modifierFlags() & 0xffff0000u) == NSEventModifierFlagCommand;
}

const NSClassInfo &DUIDocument::Class()
{
    static const NSClassInfo info(
        "DUIDocument", &NSDocument::Class(),
        {{"onOpenVMDoneWithInfoDictionary:", "v@:@",
          [](id self, NSInvocation &inv) {
              return DictionaryCall(self, inv, &DUIDocument::onOpenVMDoneWithInfoDictionary);
          }},
         {"onOpenVMAbortWithInfoDictionary:", "v@:@",
          [](id self, NSInvocation &inv) {
              return DictionaryCall(self, inv, &DUIDocument::onOpenVMAbortWithInfoDictionary);
          }},
         {"onSetPhysicalBackendAborted:", "v@:@",
          [](id, NSInvocation &) {
              return NSArgument();  // a failed commit is ignored
          }},
         {"validateMenuItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              auto *item = dynamic_cast<NSMenuItem *>(inv.arguments()[0].object);
              return NSArgument::Integer(item != nullptr &&
                                         static_cast<DUIDocument *>(self)->validateMenuItem(item));
          }},
         {"validateToolbarItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<DUIDocument *>(self)->validateToolbarItem(inv.arguments()[0].object));
          }},
         {"handleEvent:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(static_cast<DUIDocument *>(self)->handleEvent(
                  dynamic_cast<NSEvent *>(inv.arguments()[0].object)));
          }},
         {"vm", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object((id) static_cast<DUIDocument *>(self)->vm());
          }},
         {"dlgMgr", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object((id) static_cast<DUIDocument *>(self)->dlgMgr());
          }},
         {"windowForSheet", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object((id) static_cast<DUIDocument *>(self)->windowForSheet());
          }},
         {"viewController", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object((id) static_cast<DUIDocument *>(self)->viewController());
          }},
         {"delegate", "@@:",
          [](id self, NSInvocation &) {
              return NSArgument::Object(static_cast<DUIDocument *>(self)->delegate());
          }},
         {"displayName", "@@:", [](id self, NSInvocation &) {
              return NSArgument::Object(NSString::stringWithUTF8String(
                  static_cast<DUIDocument *>(self)->displayName().c_str()));
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocument);

void DUIDocument::setDelegate(id delegate)
{
    docDelegate_.reset(delegate);
}

DUIDocument::DUIDocument()
{
    retain();
    KeptDocuments().push_back(this);
    actionController_ = NSHolder<DUIActionController>::Adopt(
        (new DUIDocumentActionController)->initWithDocument(this));
    if (DUIController *controller = DUIController::sharedController()) {
        docDelegate_.reset(controller->createDelegateForDocument(this));
    }
    setDlgMgr(NSHolder<DUIDlgMgr>::Adopt((new DUIDlgMgr)->initWithDocument(this)).get());
    documentKioskMode_ =
        NSHolder<DUIDocumentKioskMode>::Adopt((new DUIDocumentKioskMode)->initWithDocument(this));
    documentTopology_ =
        NSHolder<DUIDocumentTopology>::Adopt((new DUIDocumentTopology)->initWithDocument(this));
    documentFocusState_ =
        NSHolder<DUIDocumentFocusState>::Adopt((new DUIDocumentFocusState)->initWithDocument(this));
}

DUIDocument::~DUIDocument()
{
    NOT_REACHED();
}

// Creation, opening and reading.

bool DUIDocument::readFromURL(NSString *url, const std::string &, NSError **error)
{
    NSString *ruxPath = nullptr;
    NSString *documentURL = DUIDocumentController::normalizeURL(url, &ruxPath, error);
    if (documentURL == nullptr) {
        return false;
    }
    openLocalVMFromURL(ruxPath);
    DUIDocumentController::sharedDocumentController()->noteNewRecentDocumentURL(documentURL);
    if (DUIController *controller = DUIController::sharedController()) {
        controller->recentDocumentsChanged();
    }
    return true;
}

void DUIDocument::openLocalVMFromURL(NSString *url, bool interactive, DUIDlgMgr *dlgMgr)
{
    if (pendingOpenVM_) {
        Log("Ignoring call to %s because the document is already in the middle of opening "
            "the vm.\n",
            "-[DUIDocument openLocalVMFromURL:interactive:dialogMgr:]");
        return;
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIDocumentWillOpenNotification,
                                                                this);
    pendingOpenVM_ = true;
    DUIController *controller = DUIController::sharedController();
    DUIVMMgr *vmMgr = controller != nullptr ? controller->vmMgr() : nullptr;
    if (vmMgr == nullptr) {
        // Nothing could ever open it: fail as the manager's abort would.
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(NSNumber::numberWithBool(false), DUICBInfoAbortCancelled);
        info->setAnyObject(NSError::errorWithDomain(DUIErrorDomain, 0, nullptr),
                           DUICBInfoAbortError);
        onOpenVMAbortWithInfoDictionary(info);
        return;
    }
    vmMgr->openLocalVMFromURL(url, interactive, dlgMgr != nullptr ? dlgMgr : dlgMgr_.get(), this,
                              Sel("onOpenVMDoneWithInfoDictionary:"),
                              Sel("onOpenVMAbortWithInfoDictionary:"),
                              NSMutableDictionary::dictionary());
}

void DUIDocument::openLocalVMFromURL(NSString *url)
{
    openLocalVMFromURL(url, false, dlgMgr_.get());
}

void DUIDocument::reopenVMInteractive(DUIDlgMgr *dlgMgr)
{
    if (vm_ != nullptr) {
        return;
    }
    NSString *ruxPath = nullptr;
    if (DUIDocumentController::normalizeURL(fileURL(), &ruxPath, nullptr) != nullptr) {
        openLocalVMFromURL(ruxPath, true, dlgMgr);
    }
}

bool DUIDocument::writeToURL(NSString *, const std::string &, NSError **)
{
    Log("XXXMACOS: Implement %s\n", "-[DUIDocument writeToURL:ofType:error:]");
    return true;
}

void DUIDocument::onOpenVMDoneWithInfoDictionary(NSMutableDictionary *info)
{
    pendingOpenVM_ = false;
    setVm(info != nullptr ? dynamic_cast<DUIVM *>(info->objectForKey(DUIVMMgrCBInfoOpenDoneVM))
                          : nullptr);
    if (vm_ == nullptr) {
        return;
    }
    vm_->manageMessages();
    setViewController(
        NSHolder<DUIViewController>::Adopt((new DUIViewController)->initWithDocument(this)).get());
    NSNotificationCenter::defaultCenter()->postNotificationName(DUIDocumentDidOpenNotification,
                                                                this);
    updateSVGAAutodetect();
    if (pendingShowWindows_ || vm_->powerState() == 1) {
        showWindows();
        pendingShowWindows_ = false;
    }
    if (vm_ != nullptr && vm_->isBootCamp() && !vm_->hasRawDisk()) {
        updatePhysicalBackend();
    }
}

void DUIDocument::onOpenVMAbortWithInfoDictionary(NSMutableDictionary *info)
{
    pendingOpenVM_ = false;
    if (!BoolEntry(info, DUICBInfoAbortCancelled)) {
        auto *error = info != nullptr
                          ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError))
                          : nullptr;
        if (!windowControllers().empty() && error != nullptr) {
            dlgMgr_->beginAlert(NSAlert::alertWithError(error), nullptr, nullptr, nullptr);
        }
        NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
        userInfo->setAnyObject(error, DUIDocumentError);
        NSNotificationCenter::defaultCenter()->postNotificationName(DUIDocumentErrorNotification,
                                                                    this, userInfo);
    }
    actualClose();
}

// Accessors and companions.

void DUIDocument::setVm(DUIVM *vm)
{
    if (vm == vm_) {
        return;
    }
    willChangeValueForKey("vm");
    if (vm_ != nullptr) {
        vm_->removeObserver(this, kPowerStateKey);
        progressController_.reset();
        notificationAreaController_.reset();
    }
    vm_.reset(vm);
    if (vm_ != nullptr) {
        vm_->addObserver(this, kPowerStateKey);
        progressController_ = NSHolder<DUIVMProgressController>::Adopt(
            (new DUIVMProgressController)->initWithDocument(this));
        notificationAreaController_ = NSHolder<DUIVMNotificationAreaController>::Adopt(
            (new DUIVMNotificationAreaController)->initWithDocument(this));
    }
    // A VM that already runs marks the document at once, not only at its next change.
    updateEditedState();
    didChangeValueForKey("vm");
}

void DUIDocument::setViewController(DUIViewController *viewController)
{
    if (viewController == viewController_) {
        return;
    }
    // Observers move off the old controller before it may go.
    const NSHolder<DUIViewController> old = viewController_;
    willChangeValueForKey("viewController");
    viewController_.reset(viewController);
    didChangeValueForKey("viewController");
}

void DUIDocument::setDocumentTopology(DUIDocumentTopology *topology)
{
    documentTopology_.reset(topology);
}

void DUIDocument::setDlgMgr(DUIDlgMgr *dlgMgr)
{
    if (dlgMgr == dlgMgr_ || (dlgMgr_ != nullptr && dlgMgr_->isEqual(dlgMgr))) {
        return;
    }
    const NSHolder<DUIDlgMgr> old = std::move(dlgMgr_);
    dlgMgr_.reset(dlgMgr);
    if (old != nullptr) {
        old->invalidate();
    }
}

void DUIDocument::pushActionController(DUIActionController *controller)
{
    if (controller == nullptr) {
        return;
    }
    controller->setNextActionController(actionController_.get());
    actionController_.reset(controller);
}

DUIProgressWindowController *DUIDocument::progressWindowController() const
{
    DUIController *controller = DUIController::sharedController();
    return controller != nullptr ? controller->progressWindowController() : nullptr;
}

NSWindowController *DUIDocument::windowControllerForClass(const NSClassInfo &cls) const
{
    for (NSWindowController *controller : windowControllers()) {
        if (controller->isKindOfClass(cls)) {
            return controller;
        }
    }
    return nullptr;
}

void DUIDocument::addWindowController(NSWindowController *controller)
{
    DUIDocumentController *documents = DUIDocumentController::sharedDocumentController();
    const std::vector<NSDocument *> &open = documents->documents();
    if (std::find(open.begin(), open.end(), this) == open.end()) {
        documents->addDocument(this);
    }
    NSDocument::addWindowController(controller);
}

void DUIDocument::addWindowControllers(const std::vector<NSWindowController *> &controllers)
{
    for (NSWindowController *controller : controllers) {
        addWindowController(controller);
    }
}

DUITrackableProxy *DUIDocument::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void DUIDocument::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

// Questions.

bool DUIDocument::canPowerOn()
{
    if (vm_ == nullptr) {
        return false;
    }
    return actionController_->enabledStateForAction(DUIActionMake(Sel("vmPowerOn:"), nullptr, 0));
}

bool DUIDocument::canDeleteDocument()
{
    if (vm_ == nullptr) {
        return true;
    }
    int state = vm_->powerState();
    if (state != 2 && state != 3) {
        return false;
    }
    if (dlgMgr_ != nullptr && dlgMgr_->hasDialog()) {
        return false;
    }
    for (NSWindowController *controller : windowControllers()) {
        if (controller->isWindowLoaded() && controller->window()->attachedSheet() != nullptr) {
            return false;
        }
    }
    return vm_->powerOnActionState() == 1;
}

bool DUIDocument::hasOpenWindows() const
{
    for (NSWindowController *controller : windowControllers()) {
        NSWindow *window = controller->isWindowLoaded() ? controller->window() : nullptr;
        if (window != nullptr && (window->isVisible() || window->isMiniaturized())) {
            return true;
        }
    }
    return false;
}

bool DUIDocument::shouldRunProxyApps() const
{
    return viewController_ != nullptr && viewController_->viewMode() == DUIViewModeSeamwork;
}

id DUIDocument::getHostDevice(NSString *hostDevice, int type) const
{
    if (vm_ == nullptr || hostDevice == nullptr) {
        return nullptr;
    }
    for (id device : DevicesOfType(vm_.get(), type)) {
        auto *backend = dynamic_cast<NSString *>(Answer(device, "physicalBackend"));
        if (backend != nullptr && backend->UTF8String() == hostDevice->UTF8String()) {
            return device;
        }
    }
    return nullptr;
}

std::string DUIDocument::displayName() const
{
    NSString *name = vm_ != nullptr ? vm_->name() : nullptr;
    return name != nullptr ? name->UTF8String() : NSDocument::displayName();
}

NSWindow *DUIDocument::windowForSheet()
{
    return viewController_ != nullptr ? viewController_->primaryWindow() : nullptr;
}

// Actions, windows and events.

void DUIDocument::powerOn()
{
    DUIActionMake(Sel("vmPowerOn:"), nullptr, 0)->performOnTarget(this);
}

void DUIDocument::showWindows()
{
    if (vm_ != nullptr && viewController_ != nullptr) {
        viewController_->documentWillShowWindows();
        NSDocument::showWindows();
    } else {
        pendingShowWindows_ = true;
    }
}

bool DUIDocument::handleEvent(NSEvent *event)
{
    if (vm_ == nullptr || event == nullptr || vm_->powerState() != 1) {
        return false;
    }
    if (!AnswerBool(vm_->mks(), "isGrabbed")) {
        NSMenu *menu = NSApp->mainMenu();
        if (menu != nullptr && menu->performKeyEquivalent(event)) {
            return true;
        }
        if (DUIIsGrabShortcut(event)) {
            DUIActionMake(Sel("grabInput:"), nullptr, 0)->validateAndPerformOnTarget(this);
            return true;
        }
    }
    NSArgument allowed;
    if (NSSendIfAnswered(docDelegate_.get(), "shouldSendInputToGuest", {}, &allowed) &&
        allowed.integer == 0) {
        return false;
    }
    NSArgument handled;
    return NSSendIfAnswered(vm_->keyboardMouseConnection(),
                            "handleEvent:", {NSArgument::Object(event)}, &handled) &&
           handled.integer != 0;
}

bool DUIDocument::validateUserInterfaceItem(id item)
{
    if (vm_ == nullptr) {
        return false;
    }
    DUIAction *action = DUIActionFromSender(item);
    if (action != nullptr && actionController_->hasHandlerForAction(action)) {
        return actionController_->enabledStateForAction(action);
    }
    return NSDocument::validateUserInterfaceItem(item);
}

bool DUIDocument::validateMenuItem(NSMenuItem *item)
{
    DUIAction *action = DUIActionFromUserInterfaceItem(item);
    if (action != nullptr && actionController_->hasHandlerForAction(action)) {
        if (NSString *title = actionController_->menuTitleForAction(action)) {
            item->setTitle(title->UTF8String());
        }
        if (NSString *key = actionController_->keyEquivalentForAction(action)) {
            item->setKeyEquivalent(key->UTF8String());
            item->setKeyEquivalentModifierMask(
                (unsigned)actionController_->keyEquivalentModifierMaskForAction(action));
        }
        item->setState(actionController_->stateForAction(action));
    }
    return validateUserInterfaceItem(item);
}

bool DUIDocument::validateToolbarItem(id item)
{
    id toolbarDelegate = Answer(Answer(item, "toolbar"), "delegate");
    NSWindow *window = nullptr;
    if (auto *controller = dynamic_cast<NSWindowController *>(toolbarDelegate)) {
        window = controller->window();
    } else if (auto *answered = dynamic_cast<NSWindow *>(Answer(toolbarDelegate, "window"))) {
        window = answered;
    } else {
        window = windowForSheet();
    }
    if (window == nullptr) {
        return false;
    }
    NSWindow *sheet = window->attachedSheet();
    return (validateUserInterfaceItem(item) && window->isKeyWindow()) ||
           (sheet != nullptr && sheet->isKeyWindow());
}

bool DUIDocument::respondsToSelector(SEL sel) const
{
    return (docDelegate_ != nullptr && docDelegate_->respondsToSelector(sel)) ||
           (actionController_ != nullptr && actionController_->respondsToSelector(sel)) ||
           NSDocument::respondsToSelector(sel);
}

const NSMethodSignature *DUIDocument::methodSignatureForSelector(SEL sel) const
{
    if (const NSMethodSignature *own = NSDocument::methodSignatureForSelector(sel)) {
        return own;
    }
    if (actionController_ != nullptr) {
        if (const NSMethodSignature *chain = actionController_->methodSignatureForSelector(sel)) {
            return chain;
        }
    }
    return docDelegate_ != nullptr ? docDelegate_->methodSignatureForSelector(sel) : nullptr;
}

void DUIDocument::forwardInvocation(NSInvocation &invocation)
{
    if (docDelegate_ != nullptr && docDelegate_->respondsToSelector(invocation.selector())) {
        invocation.invokeWithTarget(docDelegate_.get());
    } else if (actionController_ != nullptr &&
               actionController_->respondsToSelector(invocation.selector())) {
        invocation.invokeWithTarget(actionController_.get());
    } else {
        NSDocument::forwardInvocation(invocation);
    }
}

void DUIDocument::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kPowerStateKey && object == vm_) {
        updateEditedState();
    } else {
        NSDocument::observeValueForKeyPath(keyPath, object);
    }
}

void DUIDocument::updateEditedState()
{
    bool running = vm_ != nullptr && vm_->powerState() == 1;
    if (running && !isDocumentEdited()) {
        updateChangeCount(NSChangeDone);
    } else if (!running && isDocumentEdited()) {
        updateChangeCount(NSChangeUndone);
    }
}

void DUIDocument::updatePhysicalBackend()
{
    if (vm_ == nullptr) {
        return;
    }
    for (id device : DevicesOfType(vm_.get(), 4)) {
        auto *disk = dynamic_cast<DUIVMDeviceHardDiskProxy *>(device);
        NSString *node = disk != nullptr ? disk->nodeName() : nullptr;
        if (node == nullptr || node->UTF8String() != "ide0:0") {
            continue;
        }
        if (!disk->usesPhysicalBackend()) {
            disk->setUsesPhysicalBackend(true);
            disk->commitWithTarget(this, nullptr, Sel("onSetPhysicalBackendAborted:"), nullptr);
        }
        return;
    }
}

void DUIDocument::updateSVGAAutodetect()
{
    cui::VMEditable *editable = nullptr;
    cui::vmdevice::SVGA *first = nullptr;
    try {
        editable = vm_ != nullptr ? vm_->createEditable() : nullptr;
        if (editable == nullptr) {
            return;
        }
        editable->Load();
        cui::DeviceMgr::ListPtr list =
            editable->GetDeviceMgr()->GetDeviceList(cui::vmdevice::Device::TYPE_SVGA);
        // A missing list counts as no display device.
        std::vector<cui::vmdevice::SVGA *> svgas;
        if (list) {
            svgas = DUIGetSVGADevices(*list.Get());
        }
        first = svgas.empty() ? nullptr : svgas.front();
    } catch (const cui::Error &error) {
        Log("%s: cannot read the display device: %s\n", "-[DUIDocument updateSVGAAutodetect]",
            error.what());
        first = nullptr;
    }
    if (first == nullptr || first->GetAutoDetect()) {
        delete editable;
        return;
    }
    Log("Enabling SVGA autodetect for VM %s.\n", displayName().c_str());
    first->SetAutoDetect(true);
    editable->SaveAndDelete([](bool, const cui::Error &) {}, [] {});
}
