#include "duiVMMgr.h"

#include "duiDlgMgr.h"
#include "duiHost.h"
#include "duiProgress.h"
#include "duiVM.h"
#include "vm_assert.h"

const char DUIVMMgrCBInfoOpenDoneVM[] = "DUIVMMgrCBInfoOpenDoneVM";
const char DUIVMMgrCBInfoOpenDoneIsNew[] = "DUIVMMgrCBInfoOpenDoneIsNew";

namespace dui {

VMMgr::VMMgr(VMC *client, DUIVMMgr *owner) : cui::VMMgr(client), mOwner(owner) {}

VMMgr::~VMMgr()
{
    delete mProgressMgr;
    mProgressMgr = nullptr;
}

cui::VM *VMMgr::CreateVM(const cui::VMConstructParams &params)
{
    return DUIVM::vmWithParams(params)->adaptedVM();
}

cui::progress::ProgressMgr *VMMgr::CreateProgressMgr()
{
    return new ProgressMgr();
}

}  // namespace dui

namespace {

// The trackable that bounds an operation's slots: the delegate's, else the manager's.
const sigc::trackable &BoundOf(id delegate, const Tracker &fallback)
{
    return delegate != nullptr ? DUITrackableOf(delegate) : fallback;
}

}  // namespace

const NSClassInfo &DUIVMMgr::Class()
{
    static const NSClassInfo info("DUIVMMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIVMMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIVMMgr);

DUIVMMgr *DUIVMMgr::vmMgrWithVMClient(VMC *client)
{
    return static_cast<DUIVMMgr *>((new DUIVMMgr)->initWithVMClient(client)->autorelease());
}

DUIVMMgr *DUIVMMgr::initWithVMClient(VMC *client)
{
    mOwnedVMMgr = new dui::VMMgr(client, this);
    setAdaptedVMMgr(mOwnedVMMgr);
    mTracker = new Tracker(mOwnedVMMgr, this, sel_registerName("invalidateAdaptation"));
    return this;
}

DUIVMMgr::~DUIVMMgr()
{
    delete mTracker;
    mAdaptedVMMgr = nullptr;
    delete mOwnedVMMgr;
}

DUIVM *DUIVMMgr::vmWithCfgPath(NSString *cfgPath) const
{
    if (!adaptationIsValid() || cfgPath == nullptr) {
        return nullptr;
    }
    cui::VM *vm = mAdaptedVMMgr->GetVM(DUIUtfFromNSString(cfgPath));
    if (vm == nullptr) {
        return nullptr;
    }
    auto *ours = dynamic_cast<dui::VM *>(vm);
    if (ours == nullptr) {
        NOT_IMPLEMENTED();
    }
    return ours->GetDUIVM();
}

DUIProgressMgr *DUIVMMgr::progressMgr() const
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    auto *mgr = dynamic_cast<dui::ProgressMgr *>(mAdaptedVMMgr->GetProgressMgr());
    return mgr != nullptr ? mgr->GetDUIProgressMgr() : nullptr;
}

// The abort slot, and a done slot that puts the VM's face and the is-new flag into the context
// dictionary; both bounded by the delegate's life, else the manager's. Keeps the dictionary
// until done has run.
void DUIVMMgr::MakeOpenSlots(id delegate, SEL doneSelector, SEL abortSelector,
                             NSMutableDictionary *contextInfo, cui::VMMgr::OpenDoneSlot *done,
                             cui::AbortSlot *abort)
{
    const sigc::trackable &bound = BoundOf(delegate, *mTracker);
    const DUISlotContext shared(contextInfo);
    *abort = DUIMakeAbortSlot(delegate, bound, abortSelector, shared);
    *done = sigc::track_obj(
        [delegate, doneSelector, shared](cui::VM *vm, bool isNew) {
            auto *ours = dynamic_cast<dui::VM *>(vm);
            auto *context = static_cast<NSMutableDictionary *>(shared.get());
            if (context != nullptr) {
                context->setAnyObject(ours != nullptr ? ours->GetDUIVM() : nullptr,
                                      DUIVMMgrCBInfoOpenDoneVM);
                context->setObject(NSNumber::numberWithBool(isNew), DUIVMMgrCBInfoOpenDoneIsNew);
            }
            if (delegate != nullptr && doneSelector != nullptr) {
                delegate->performSelector(doneSelector, context);
            }
            shared.giveBack();
        },
        bound);
}

void DUIVMMgr::openLocalVMFromURL(NSString *url, bool interactive, DUIDlgMgr *dlgMgr, id delegate,
                                  SEL doneSelector, SEL abortSelector,
                                  NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::VMMgr::OpenDoneSlot done;
    cui::AbortSlot abort;
    MakeOpenSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mAdaptedVMMgr->OpenVMSimple(DUIUtfFromNSString(url), interactive,
                                dlgMgr != nullptr ? dlgMgr->adaptedDlgMgr() : nullptr, done, abort);
}

void DUIVMMgr::openVMWithHost(DUIHost *host, NSString *dudoPath, DUIDlgMgr *dlgMgr, id delegate,
                              SEL doneSelector, SEL abortSelector, NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid()) {
        return;
    }
    cui::VMMgr::OpenDoneSlot done;
    cui::AbortSlot abort;
    MakeOpenSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    cui::Host *model = host != nullptr ? host->adaptedHost() : nullptr;
    mAdaptedVMMgr->OpenRemoteVM(model != nullptr ? model->GetCnx() : nullptr, utf::string(),
                                DUIUtfFromNSString(dudoPath),
                                dlgMgr != nullptr ? dlgMgr->adaptedDlgMgr() : nullptr, done, abort);
}

void DUIVMMgr::openLocalVMFromURL(NSString *url, DUIDlgMgr *dlgMgr, id delegate, SEL doneSelector,
                                  SEL abortSelector, NSMutableDictionary *contextInfo)
{
    openLocalVMFromURL(url, false, dlgMgr, delegate, doneSelector, abortSelector, contextInfo);
}

void DUIVMMgr::closeVM(DUIVM *vm, id delegate, SEL doneSelector, SEL abortSelector,
                       NSMutableDictionary *contextInfo)
{
    if (!adaptationIsValid() || vm == nullptr || vm->adaptedVM() == nullptr) {
        return;
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, doneSelector, abortSelector, contextInfo, &done, &abort);
    mAdaptedVMMgr->ReleaseVM(vm->adaptedVM(), done, abort);
}
