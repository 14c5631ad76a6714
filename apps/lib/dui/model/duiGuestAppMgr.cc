#include "duiGuestAppMgr.h"

#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiModelKeyLists.h"

namespace dui {

GuestAppMgr::GuestAppMgr(cui::VM *vm)
    : cui::GuestAppMgr(vm), mPeer((new DUIGuestAppMgr)->initWithGuestAppMgr(this))
{
}

// The peer is the manager's own: once the manager ends, other owners keep an invalid face.
GuestAppMgr::~GuestAppMgr()
{
    NSRelease(mPeer);
}

cui::GuestApp *GuestAppMgr::CreateGuestApp(const utf::string &uri, const utf::string &name,
                                           const cui::GuestApp::IconList &icons,
                                           const utf::string &nameAndIconHash, bool hasLiveData,
                                           uint32 iconsPending)
{
    return new GuestApp(GetVM(), uri, name, icons, nameAndIconHash, hasLiveData, iconsPending);
}

cui::GuestApp *GuestAppMgr::CreateDefaultGuestApp()
{
    return CreateGuestApp(cui::GuestApp::GetDefaultURI(), ".Ombrix Default Seamwork Application",
                          {}, "", true, 0);
}

}  // namespace dui

const NSClassInfo &DUIGuestAppMgr::Class()
{
    static const NSClassInfo info("DUIGuestAppMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIGuestAppMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppMgr);

DUIGuestAppMgr *DUIGuestAppMgr::initWithGuestAppMgr(dui::GuestAppMgr *mgr)
{
    mAdaptedGuestAppMgr = mgr;
    mTracker = new Tracker(mgr, this, sel_registerName("invalidateAdaptation"));
    if (cui::VMStatus *status = mgr->GetVM() != nullptr ? mgr->GetVM()->GetStatus() : nullptr) {
        const sigc::trackable &bound = *mgr;
        status->publishToHostChanged.connect(
            DUIMakeKVOChangeSlot(this, bound, dui::DUIGuestAppMgrKeys::isHostToGuestEnabled));
        status->publishToGuestChanged.connect(
            DUIMakeKVOChangeSlot(this, bound, dui::DUIGuestAppMgrKeys::isGuestToHostEnabled));
    }
    mGuestAppList = (new DUIGuestAppList)->initWithGuestAppMgr(this);
    return this;
}

namespace {

cui::VMStatus *StatusOf(dui::GuestAppMgr *mgr)
{
    return mgr != nullptr && mgr->GetVM() != nullptr ? mgr->GetVM()->GetStatus() : nullptr;
}

}  // namespace

bool DUIGuestAppMgr::isHostToGuestEnabled() const
{
    cui::VMStatus *status = StatusOf(mAdaptedGuestAppMgr);
    return status != nullptr && status->GetPublishToHost();
}

bool DUIGuestAppMgr::isGuestToHostEnabled() const
{
    cui::VMStatus *status = StatusOf(mAdaptedGuestAppMgr);
    return status != nullptr && status->GetPublishToGuest();
}

void DUIGuestAppMgr::setHostToGuestEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                                           NSMutableDictionary *contextInfo)
{
    SaveOption(true, on, target, doneSelector, abortSelector, contextInfo);
}

void DUIGuestAppMgr::setGuestToHostEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                                           NSMutableDictionary *contextInfo)
{
    SaveOption(false, on, target, doneSelector, abortSelector, contextInfo);
}

void DUIGuestAppMgr::SaveOption(bool publishToHost, bool on, id target, SEL doneSelector,
                                SEL abortSelector, NSMutableDictionary *contextInfo)
{
    cui::VM *vm = mAdaptedGuestAppMgr != nullptr ? mAdaptedGuestAppMgr->GetVM() : nullptr;
    cui::VMEditable *editable = vm != nullptr ? vm->NewEditable() : nullptr;
    if (editable == nullptr) {
        return;
    }
    editable->Load();
    if (publishToHost) {
        editable->SetPublishToHost(on);
    } else {
        editable->SetPublishToGuest(on);
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(target, doneSelector, abortSelector, contextInfo, &done, &abort);
    editable->SaveAndDelete(abort, done);
}

DUIGuestAppMgr::~DUIGuestAppMgr()
{
    delete mTracker;
    if (mGuestAppList != nullptr) {
        mGuestAppList->invalidateGuestAppMgr();
    }
    NSRelease(mGuestAppList);
}
