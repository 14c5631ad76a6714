#include "cuiGuestApp.h"

#include "cuiGuestAppMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "log.h"

namespace cui {

GuestApp::GuestApp(VM *vm, const utf::string &uri, const utf::string &name, const IconList &icons,
                   const utf::string &nameAndIconHash, bool hasLiveData, uint32 iconsPending)
    : mVM(vm),
      mURI(uri),
      mName(name),
      mIcons(icons),
      mNameAndIconHash(nameAndIconHash),
      mHasLiveData(hasLiveData),
      mIconsPending(iconsPending)
{
    SaveToCache();
}

GuestApp::~GuestApp() = default;

const utf::string &GuestApp::GetDefaultURI()
{
    static const utf::string uri("x-ombrix-guestapp://default");
    return uri;
}

// Guest input can reach this through a refresh of the published applications, so the base
// completes instead of stopping.
void GuestApp::Publish(const PublishDoneSlot &done)
{
    Log("%s: nothing to publish for %s\n", "Publish", mURI.c_str());
    if (done) {
        done(this);
    }
}

const GuestApp::IconList &GuestApp::GetIcons()
{
    LoadIcons();
    return mIcons;
}

void GuestApp::Update(const utf::string &name, const IconList &icons,
                      const utf::string &nameAndIconHash, bool hasLiveData)
{
    mName = name;
    mIcons = icons;
    mNameAndIconHash = nameAndIconHash;
    mHasLiveData = hasLiveData;
    mIconsPending = 0;
    changed.emit();
    SaveToCache();
}

void GuestApp::SetHandlers(const FileHandlerList &fileHandlers, const URLHandlerList &urlHandlers)
{
    mFileHandlers = fileHandlers;
    mURLHandlers = urlHandlers;
    mHasHandlers = true;
    handlersChanged.emit();
}

void GuestApp::Run(const DoneSlot &done, const AbortSlot &abort)
{
    VMGuest *guest = mVM != nullptr ? mVM->GetGuest() : nullptr;
    if (guest == nullptr) {
        CallAbort(abort, false, NoGuestError());
        return;
    }
    guest->OpenGuestFile(mURI, done, abort);
}

// Cleared before the read, so that a failed read is not tried again.
void GuestApp::LoadIcons()
{
    if (mIconsPending == 0 || mVM == nullptr) {
        return;
    }
    mIconsPending = 0;
    mVM->GetGuestAppMgr()->LoadGuestAppIcons(mURI, mIcons);
}

// Data read from the cache is never written back before live data arrives.
void GuestApp::SaveToCache()
{
    if (mHasLiveData && mVM != nullptr) {
        mVM->GetGuestAppMgr()->SaveGuestAppToCache(this);
    }
}

Error NoGuestError()
{
    return Error(
        GetLocalString("@&!*@*@(msg.cui.guest.none)This virtual machine has no guest to ask."));
}

bool operator==(const GuestApp &a, const GuestApp &b)
{
    return a.GetURI().compare(b.GetURI(), true) == 0;
}

}  // namespace cui
