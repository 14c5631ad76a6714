#include "duiGuestAppMgr.h"

#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiController.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiHost.h"
#include "duiModelKeyLists.h"
#include "duiProxyAppPublisher.h"
#include "duiVM.h"
#include "foundationFileManager.h"
#include "vmFoundationAdditions.h"

namespace dui {

GuestAppMgr::GuestAppMgr(cui::VM *vm)
    : cui::GuestAppMgr(vm), mPeer((new DUIGuestAppMgr)->initWithGuestAppMgr(this))
{
}

// The peer is the manager's own: once the manager ends, other owners keep an invalid face.
GuestAppMgr::~GuestAppMgr()
{
    delete mProxyAppMgr;
    NSRelease(mPeer);
}

utf::string GuestAppMgr::GetCacheDirectory(unsigned *mode)
{
    cui::VM *vm = GetVM();
    utf::string folder = vm->GetHost()->GetFilePath()->GetParent(vm->GetCfgPath());
    NSDictionary *shared = NSFileManagerVMFoundationAdditions::sharedAttributesMatchingPath(
        NSFileManager::defaultManager(), DUINSStringFromUtf(folder), true);
    *mode = shared != nullptr ? 0777 : 0;
    return folder + "/appListCache";
}

DUIProxyAppMgr *GuestAppMgr::GetProxyAppMgr()
{
    if (mProxyAppMgr != nullptr) {
        return mProxyAppMgr;
    }
    auto site = [this] {
        ProxyAppVM site;
        auto *vm = dynamic_cast<dui::VM *>(GetVM());
        DUIVM *face = vm != nullptr ? vm->GetDUIVM() : nullptr;
        if (face != nullptr) {
            site.vmUUID = DUIUtfFromNSString(face->vmUUID()).c_str();
            site.name = DUIUtfFromNSString(face->name()).c_str();
        }
        site.configPath = GetVM()->GetCfgPath().c_str();
        site.publishFolder = GetPublishDirectory().c_str();
        site.publishHandlers = ShouldPublishHandlers();
        if (DUIClientHost *host = DUIGetLocalClientHost()) {
            site.templateApp =
                DUIUtfFromNSString(host->filePathForResource(
                                       NSString::stringWithUTF8String("proxyApp-template-app")))
                    .c_str();
            site.templateInfoPlist =
                DUIUtfFromNSString(host->filePathForResource(NSString::stringWithUTF8String(
                                       "proxyApp-template-info.plist")))
                    .c_str();
        }
        return site;
    };
    mProxyAppMgr = new DUIProxyAppMgr(site, [this] { return GetVM()->GetDlgMgr(); });
    return mProxyAppMgr;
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
