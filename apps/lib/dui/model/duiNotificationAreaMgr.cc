/*
 * Wraps one cui::NotificationAreaMgr as an object callable by selector and forwards calls to it
 * for as long as its pointer is set. That pointer is the single mark of validity:
 * invalidateAdaptation clears it, and the instance methods test it before they reach the manager.
 * Item changes travel the other way, from the manager's itemChanged signal to a posted
 * notification.
 */
#include "duiNotificationAreaMgr.h"

#include "cuiNotificationAreaMgr.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "duiVM.h"
#include "appKitBitmapImageRep.h"
#include "appKitImage.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "log.h"

const char DUINotificationAreaMgrUpdateNotification[] = "DUINotificationAreaMgrUpdateNotification";
const char DUINotificationAreaMgrIdKey[] = "DUINotificationAreaMgrIdKey";

// The table makes these methods callable by selector name. In the type strings v is a void result,
// c a char-sized BOOL, and @ and : are self and the selector. The name invalidateAdaptation must
// match the selector handed to the tracker in the init method.
const NSClassInfo &DUINotificationAreaMgr::Class()
{
    static const NSClassInfo info(
        "DUINotificationAreaMgr", &NSObject::Class(),
        {
            {"invalidateAdaptation", "v@:",
             [](id self, NSInvocation &) {
                 static_cast<DUINotificationAreaMgr *>(self)->invalidateAdaptation();
                 return NSArgument();
             }},
            {"canGuestDoNotificationArea", "c@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Integer(
                     static_cast<DUINotificationAreaMgr *>(self)->canGuestDoNotificationArea());
             }},
            {"showsNotificationAreaInSeamworkMode", "c@:",
             [](id self, NSInvocation &) {
                 return NSArgument::Integer(static_cast<DUINotificationAreaMgr *>(self)
                                                ->showsNotificationAreaInSeamworkMode());
             }},
        });
    return info;
}

NS_REGISTER_CLASS(DUINotificationAreaMgr);

DUINotificationAreaMgr *DUINotificationAreaMgr::initWithCUINotificationAreaMgr(
    cui::NotificationAreaMgr *mgr, DUIVM *vm)
{
    mNotificationAreaMgr = mgr;
    mVM = vm;
    // Made even when mgr is null, because later code dereferences the tracker without a test.
    mTracker = new dui::AdaptationTracker(mgr, this, sel_registerName("invalidateAdaptation"));
    if (mgr != nullptr) {
        // track_obj ties the slot to the tracker's lifetime. Once the tracker is deleted the
        // signal no longer calls the lambda, so the captured this is not used after the face is
        // gone.
        mgr->itemChanged.connect(sigc::track_obj(
            [this](const utf::string &id) {
                NSMutableDictionary *info = NSMutableDictionary::dictionary();
                info->setObject(ns::String(id.c_str()), DUINotificationAreaMgrIdKey);
                NSNotificationCenter::defaultCenter()->postNotificationName(
                    DUINotificationAreaMgrUpdateNotification, this, info);
            },
            *mTracker));
    }
    return this;
}

DUINotificationAreaMgr::~DUINotificationAreaMgr()
{
    // The pointers are cleared first; deleting the tracker then cuts the itemChanged connection.
    invalidateAdaptation();
    delete mTracker;
}

void DUINotificationAreaMgr::invalidateAdaptation()
{
    mNotificationAreaMgr = nullptr;
    mVM = nullptr;
}

bool DUINotificationAreaMgr::canGuestDoNotificationArea()
{
    // The manager, its VM and the VM's guest are tested in turn, and a null at any step answers
    // false.
    cui::VM *vm = adaptationIsValid() ? mNotificationAreaMgr->GetVM() : nullptr;
    cui::VMGuest *guest = vm != nullptr ? vm->GetGuest() : nullptr;
    return guest != nullptr && guest->GetCanTrayIcons();
}

bool DUINotificationAreaMgr::showsNotificationAreaInSeamworkMode()
{
    cui::VM *vm = adaptationIsValid() ? mNotificationAreaMgr->GetVM() : nullptr;
    cui::VMStatus *status = vm != nullptr ? vm->GetStatus() : nullptr;
    return status != nullptr && status->GetNotificationAreaEnabled();
}

void DUINotificationAreaMgr::setShowNotificationAreaInSeamworkMode(bool show, id delegate,
                                                                   SEL abortSelector,
                                                                   SEL doneSelector,
                                                                   NSMutableDictionary *contextInfo)
{
    cui::VM *vm = adaptationIsValid() ? mNotificationAreaMgr->GetVM() : nullptr;
    // Both sides are needed: the model's VM supplies the dialog manager and the DUIVM does the
    // saving. When one is missing, nothing is saved and neither selector is sent.
    if (vm == nullptr || mVM == nullptr || !mVM->adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlotsReportingErrors(delegate, doneSelector, abortSelector, *mTracker,
                                         vm->GetDlgMgr(), contextInfo, &done, &abort);
    // show is captured by value, so the edit does not depend on this call's frame.
    mVM->SaveEditable([show](cui::VMEditable *e) { e->SetNotificationAreaEnabled(show); }, abort,
                      done);
}

namespace {

utf::string Id(NSString *text)
{
    return utf::string(ns::Text(text).c_str());
}

// The model's calls throw once its VM is gone; such a call changes nothing.
template <typename Call>
void Guarded(const char *what, Call call)
{
    try {
        call();
    } catch (const std::exception &e) {
        Log("DUINotificationAreaMgr: %s failed: %s\n", what, e.what());
    }
}

}  // namespace

void DUINotificationAreaMgr::startUpdates()
{
    if (adaptationIsValid()) {
        Guarded("startUpdates", [this] { mNotificationAreaMgr->StartUpdates(); });
    }
}

void DUINotificationAreaMgr::stopUpdates()
{
    if (adaptationIsValid()) {
        Guarded("stopUpdates", [this] { mNotificationAreaMgr->StopUpdates(); });
    }
}

bool DUINotificationAreaMgr::isUpdating()
{
    return adaptationIsValid() && mNotificationAreaMgr->IsUpdating();
}

NSImage *DUINotificationAreaMgr::iconForItemWithUID(NSString *uid)
{
    // Stays empty when the manager is gone or its call throws, which iconFromPNGBytes turns into
    // null.
    std::vector<uint8> bytes;
    if (adaptationIsValid()) {
        Guarded("iconForItemWithUID", [&] { bytes = mNotificationAreaMgr->GetItemIcon(Id(uid)); });
    }
    return iconFromPNGBytes(bytes);
}

NSImage *DUINotificationAreaMgr::iconFromPNGBytes(const std::vector<uint8> &bytes)
{
    if (bytes.empty()) {
        return nullptr;
    }
    NSImage *image = (new NSImage)->initWithData(bytes.data(), bytes.size());
    if (image == nullptr) {
        return nullptr;
    }
    // Hands the reference from new to the pool, so the return below needs no release.
    image->autorelease();
    // Drawn and scaled from its pixels.
    NSBitmapImageRep *pixels = NSBitmapImageRep::imageRepWithImage(image);
    if (pixels == nullptr) {
        return nullptr;
    }
    image->addRepresentation(pixels);
    return image;
}

NSString *DUINotificationAreaMgr::tooltipForItemWithUID(NSString *uid)
{
    utf::string tooltip;
    if (adaptationIsValid()) {
        Guarded("tooltipForItemWithUID",
                [&] { tooltip = mNotificationAreaMgr->GetItemTooltip(Id(uid)); });
    }
    return ns::String(tooltip.c_str());
}

bool DUINotificationAreaMgr::isItemVisible(NSString *uid)
{
    bool visible = false;
    if (adaptationIsValid()) {
        Guarded("isItemVisible", [&] { visible = mNotificationAreaMgr->IsItemVisible(Id(uid)); });
    }
    return visible;
}

void DUINotificationAreaMgr::sendItem(NSString *uid, int event, NSPoint point)
{
    if (adaptationIsValid()) {
        // Guest coordinates are whole numbers: a point of (10.9, -0.5) is sent as (10, 0).
        mNotificationAreaMgr->SendItemEvent(Id(uid), CUIEventTypeForDUIEvent(event), (int)point.x,
                                            (int)point.y);
    }
}

void DUINotificationAreaMgr::setBlackList(NSArray *patterns)
{
    std::set<utf::string> list;
    // A null array counts as empty and so sends an empty list. Elements that are not strings are
    // skipped, and the set merges duplicates.
    for (CFIndex i = 0, n = patterns != nullptr ? patterns->count() : 0; i < n; i++) {
        if (auto *pattern = dynamic_cast<NSString *>(patterns->objectAtIndex(i))) {
            list.insert(Id(pattern));
        }
    }
    if (adaptationIsValid()) {
        mNotificationAreaMgr->SetBlackList(list);
    }
}

int DUINotificationAreaMgr::CUIEventTypeForDUIEvent(int event)
{
    // Codes other than the two listed, the single left click included, map to a left click: 0 and
    // 7 give the same result.
    switch (event) {
        case DUINotificationAreaDoubleLeftClick:
            return cui::NotificationAreaMgr::ITEM_LEFT_DOUBLE_CLICK;
        case DUINotificationAreaSingleRightClick:
            return cui::NotificationAreaMgr::ITEM_RIGHT_CLICK;
        default:
            return cui::NotificationAreaMgr::ITEM_LEFT_CLICK;
    }
}
