/*
 * Turns the guest's tray changes into menu-bar status items and sends clicks on those items back
 * to the guest. setDocument registers for the document's key paths and for the tray manager's
 * notification. A key-path change runs updateState, which starts or stops the guest's updates, and
 * a notification runs onUpdate for the one tray item it names. onUpdate keeps statusItems_ and
 * viewMap_ in step under the same identifier, and sendClickEvent looks the clicked view up in
 * viewMap_. The document is held as a bare pointer, so the destructor unregisters through
 * setDocument(nullptr).
 */
#include "duiVMNotificationAreaController.h"

#include "appKitImage.h"
#include "appKitStatusBar.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiMKS.h"
#include "duiNotificationAreaMgr.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "foundationFileManager.h"
#include "foundationPropertyListFile.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmImageAdditions.h"
#include "vmSmallControls.h"

namespace {

// Changes on these paths re-run updateState. setDocument walks this one table both to add and to
// remove observers, which keeps the two paired. A new condition in shouldShowNotificationArea
// needs its path here, or a change to it goes unnoticed.
const char *const kObservedKeyPaths[] = {"vm.inSeamwork", "vm.canGuestDoNotificationArea",
                                         "vm.showsNotificationAreaInSeamworkMode",
                                         "vm.guestShowsTaskbarInSeamworkMode"};
const CGFloat kIconSide = 16;
const int kHighInterpolation = 3;
const int kGrabbed = 2;

// Null when the document, its VM or the VM's manager is missing. A non-null result therefore
// implies a non-null document->vm(), which shouldShowNotificationArea and sendClickEvent rely on
// when they use vm without a test of its own.
DUINotificationAreaMgr *AreaOf(DUIDocument *document)
{
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    return vm != nullptr ? vm->notificationAreaMgr() : nullptr;
}

}  // namespace

const NSClassInfo &DUIVMNotificationAreaController::Class()
{
    using Click = void (DUIVMNotificationAreaController::*)(NSView *);
    // Wraps a click method as an invocation handler. The method pointer is captured by value
    // because the handler outlives this call. A missing or non-view argument becomes a null
    // sender, which sendClickEvent drops.
    auto click = [](Click method) {
        return [method](id self, NSInvocation &inv) {
            NSView *sender = inv.arguments().empty()
                                 ? nullptr
                                 : dynamic_cast<NSView *>(inv.arguments()[0].object);
            (static_cast<DUIVMNotificationAreaController *>(self)->*method)(sender);
            return NSArgument();
        };
    };
    // The selector strings must match those given to sel_registerName in setDocument and onUpdate;
    // the compiler can't check them.
    static const NSClassInfo info(
        "DUIVMNotificationAreaController", &NSObject::Class(),
        {{"onUpdate:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIVMNotificationAreaController *>(self)->onUpdate(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onSingleLeftClick:", "v@:@", click(&DUIVMNotificationAreaController::onSingleLeftClick)},
         {"onDoubleLeftClick:", "v@:@", click(&DUIVMNotificationAreaController::onDoubleLeftClick)},
         {"onSingleRightClick:", "v@:@",
          click(&DUIVMNotificationAreaController::onSingleRightClick)}});
    return info;
}
NS_REGISTER_CLASS(DUIVMNotificationAreaController);

NSArray *DUIVMNotificationAreaController::blackList_ = nullptr;

namespace {

// The array of the property-list file, autoreleased; nil when the file is missing or holds
// no array.
NSArray *ArrayOfPropertyListFile(NSString *path)
{
    CFArrayRef plist = path != nullptr ? PropertyListFile_CopyArray(ns::Text(path).c_str()) : NULL;
    if (plist == NULL) {
        return nullptr;
    }
    auto *array = dynamic_cast<NSArray *>(static_cast<NSObject *>(NSObjectFromPropertyList(plist)));
    // A Copy function hands its result over to the caller, so the list is released here once it
    // has been converted.
    CFRelease(plist);
    return array;
}

}  // namespace

DUIVMNotificationAreaController *DUIVMNotificationAreaController::initWithDocument(id document)
{
    statusItems_.reset(NSMutableDictionary::dictionary());
    // One list serves all controllers. While it is still nil, each new controller tries the file
    // again.
    if (blackList_ == nullptr) {
        NSArray *list = ArrayOfPropertyListFile(NSBundle::mainBundle()->pathForResource(
            ns::String("SystemTrayBlackList"), ns::String("plist")));
        // Kept for the life of the process.
        blackList_ = list != nullptr ? static_cast<NSArray *>(list->retain()) : nullptr;
    }
    // Comes last: it passes blackList_ on and may start updates, and onUpdate needs statusItems_
    // to exist.
    setDocument(document);
    return this;
}

DUIVMNotificationAreaController::~DUIVMNotificationAreaController()
{
    setDocument(nullptr);
}

DUIDocument *DUIVMNotificationAreaController::documentObject() const
{
    // An object that isn't a DUIDocument counts as no document here, although document() still
    // returns it.
    return dynamic_cast<DUIDocument *>(static_cast<NSObject *>(document_));
}

void DUIVMNotificationAreaController::setDocument(id document)
{
    // Unregistering needs the old document, so it happens before document_ is overwritten. Passing
    // the same document again just unregisters and registers anew.
    if (DUIDocument *old = documentObject()) {
        // The nil sender matches any manager, so the registration goes even if the document's VM
        // no longer returns the manager it was made with.
        NSNotificationCenter::defaultCenter()->removeObserver(
            this, DUINotificationAreaMgrUpdateNotification, nullptr);
        for (const char *keyPath : kObservedKeyPaths) {
            old->removeObserver(this, keyPath);
        }
    }
    document_ = document;
    DUIDocument *current = documentObject();
    if (current == nullptr) {
        return;
    }
    DUINotificationAreaMgr *area = AreaOf(current);
    // Without a manager nothing is registered, since a nil sender would deliver the updates of
    // every document's tray.
    if (area != nullptr) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onUpdate:"), DUINotificationAreaMgrUpdateNotification, area);
    }
    for (const char *keyPath : kObservedKeyPaths) {
        current->addObserver(this, keyPath);
    }
    if (area != nullptr) {
        area->setBlackList(blackList_);
    }
    // Runs after the observer and the black list are in place, because it may start the updates
    // that depend on both.
    updateState();
}

void DUIVMNotificationAreaController::observeValueForKeyPath(const std::string &, id)
{
    updateState();
}

bool DUIVMNotificationAreaController::shouldShowNotificationArea()
{
    DUIDocument *document = documentObject();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUINotificationAreaMgr *area = AreaOf(document);
    return area != nullptr && area->canGuestDoNotificationArea() &&
           area->showsNotificationAreaInSeamworkMode() && !vm->guestShowsTaskbarInSeamworkMode() &&
           vm->isInSeamwork();
}

void DUIVMNotificationAreaController::updateState()
{
    DUINotificationAreaMgr *area = AreaOf(documentObject());
    if (area == nullptr) {
        return;
    }
    bool show = shouldShowNotificationArea();
    // Acting on a difference alone makes repeated calls harmless: with show true and updates
    // already running, neither branch is taken.
    if (show && !area->isUpdating()) {
        area->startUpdates();
    } else if (!show && area->isUpdating()) {
        area->stopUpdates();
    }
}

void DUIVMNotificationAreaController::onUpdate(NSNotification *notification)
{
    DUINotificationAreaMgr *area = AreaOf(documentObject());
    auto *uid = notification != nullptr ? NSDictionary::objectOfClassForKey<NSString>(
                                              notification->userInfo(), DUINotificationAreaMgrIdKey)
                                        : nullptr;
    if (area == nullptr || uid == nullptr) {
        return;
    }
    const std::string key = ns::Text(uid);
    auto *item = dynamic_cast<NSStatusItem *>(statusItems_->objectForKey(key.c_str()));
    NSImage *icon = area->iconForItemWithUID(uid);
    const bool visible = area->isItemVisible(uid);
    // An item needs both an icon and visibility. An existing one that loses either is taken down
    // here; one that has neither a status item nor both of these is ignored below; the rest are
    // created if new and then refreshed.
    if (item != nullptr && (icon == nullptr || !visible)) {
        // The map holds a bare view pointer, so the entry goes while the item still has its view.
        // A leftover entry could match a later view at the same address.
        viewMap_.erase(item->view());
        NSStatusBar::systemStatusBar()->removeStatusItem(item);
        statusItems_->setAnyObject(nullptr, key.c_str());
        return;
    }
    if (item == nullptr) {
        if (icon == nullptr || !visible) {
            return;
        }
        item = NSStatusBar::systemStatusBar()->statusItemWithLength(NSSquareStatusItemLength);
        item->setHighlightMode(false);
        const auto view = NSAdopt(static_cast<VMClickActionImageView *>(
            (new VMClickActionImageView)->initWithFrame(NSRect{})));
        view->setTarget(this);
        view->setAction(sel_registerName("onSingleLeftClick:"));
        view->setDoubleAction(sel_registerName("onDoubleLeftClick:"));
        view->setRightAction(sel_registerName("onSingleRightClick:"));
        // Lets sendClickEvent get from the clicked view back to the tray identifier.
        viewMap_[view.get()] = key;
        item->setView(view.get());
        statusItems_->setAnyObject(item, key.c_str());
    }
    // Either side being off is enough to scale: 32 by 32 and 16 by 20 both become 16 by 16, while
    // an exact 16 by 16 icon is used as it is.
    if (icon->size().width != kIconSide || icon->size().height != kIconSide) {
        icon = NSImageVMAppKitAdditions::imageByScalingToSize(
            icon, NSMakeSize(kIconSide, kIconSide), true, kHighInterpolation);
    }
    // The static cast holds because items in statusItems_ get their view from the creation branch
    // above.
    auto *view = static_cast<VMClickActionImageView *>(item->view());
    view->setImage(icon);
    view->setToolTip(ns::Text(area->tooltipForItemWithUID(uid)));
}

void DUIVMNotificationAreaController::onSingleLeftClick(NSView *sender)
{
    sendClickEvent(DUINotificationAreaSingleLeftClick, sender);
}

void DUIVMNotificationAreaController::onDoubleLeftClick(NSView *sender)
{
    sendClickEvent(DUINotificationAreaDoubleLeftClick, sender);
}

void DUIVMNotificationAreaController::onSingleRightClick(NSView *sender)
{
    sendClickEvent(DUINotificationAreaSingleRightClick, sender);
}

void DUIVMNotificationAreaController::sendClickEvent(int event, NSView *sender)
{
    DUIDocument *document = documentObject();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    DUINotificationAreaMgr *area = AreaOf(document);
    auto found = viewMap_.find(sender);
    // The order matters: a null sender is never a key in viewMap_, so the lookup fails and
    // sender->window() isn't reached.
    if (area == nullptr || found == viewMap_.end() || sender->window() == nullptr) {
        return;
    }
    // The status item's own window gives its place on the host screen, with the origin rounded
    // down to whole points: (100.6, 875.2) becomes (100, 875).
    NSPoint host = NSIntegralRect(sender->window()->frame()).origin;
    DUISeamworkMgr *seamwork = vm->seamworkMgr();
    NSPoint guest = seamwork != nullptr ? seamwork->hostToGuestPoint(host) : host;
    if (DUIMKS *mks = vm->mks(); mks != nullptr && mks->adaptedMKS() != nullptr) {
        // The pointer event is sent with the console marked grabbed, and the earlier state is put
        // back so that a tray click doesn't change the grab. Without a console the pointer move is
        // skipped, but the click below still goes out.
        int saved = mks->grabState();
        mks->setGrabState(kGrabbed);
        mks->adaptedMKS()->SendSeamworkMouseEvent((int)guest.x, (int)guest.y, 0, false, false,
                                                  false, false, false, cui::DoneSlot(),
                                                  cui::AbortSlot());
        mks->setGrabState(saved);
    }
    area->sendItem(ns::String(found->second), event, guest);
    if (seamwork != nullptr && seamwork->adaptedSeamworkMgr() != nullptr) {
        seamwork->adaptedSeamworkMgr()->EnsureKeyboardFocusWindow();
    }
}
