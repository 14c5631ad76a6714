#include "duiNotificationAreaMgr.h"

#include "cuiNotificationAreaMgr.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "duiVM.h"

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
    mTracker = new dui::AdaptationTracker(mgr, this, sel_registerName("invalidateAdaptation"));
    return this;
}

DUINotificationAreaMgr::~DUINotificationAreaMgr()
{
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
    if (vm == nullptr || mVM == nullptr || !mVM->adaptationIsValid()) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlotsReportingErrors(delegate, doneSelector, abortSelector, *mTracker,
                                         vm->GetDlgMgr(), contextInfo, &done, &abort);
    mVM->SaveEditable([show](cui::VMEditable *e) { e->SetNotificationAreaEnabled(show); }, abort,
                      done);
}
