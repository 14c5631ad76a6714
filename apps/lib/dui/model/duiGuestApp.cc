/*
 * Pairs a model application with a reference-counted interface object, its peer, and runs its
 * proxy application. Uses are counted: the first publishes to disk and then launches, the last
 * asks the process to end, and a use that arrives while it is ending waits for its death. The peer
 * watches the process and passes its death back to the model. Once the model is destroyed, the
 * peer's getters answer null, false or an empty text and its actions do nothing.
 */
#include "duiGuestApp.h"

#include <stdint.h>

#include <cmath>

#include "appKitBitmapImageRep.h"
#include "appKitImage.h"
#include "cfPropertyList.h"
#include "cuiVM.h"
#include "duiGuestAppMgr.h"
#include "duiProxyAppPublisher.h"
#include "log.h"
#include "vmImageAdditions.h"
#include "vmLayout.h"
#include "vmProcess.h"

namespace {

const char kInvalidIconSize[] = "Guest App icon has invalid size %zu for width=%d, height=%d\n";

// The size check in 64 bits: width * height * 4 of two 32-bit values may not fit 32.
bool IsWellFormed(const cui::GuestApp::Icon &icon)
{
    // A row's byte count must fit the bitmap's int as well.
    if (icon.width < 0 || icon.height < 0 || icon.width > INT32_MAX / 4) {
        return false;
    }
    // For 65536 by 65536 the product is 2^34, which 32 bits would wrap to 0 and so match a
    // declared size of 0. The declared size must be exact, while the data may be longer.
    uint64 expected = (uint64)(uint32)icon.width * (uint64)(uint32)icon.height * 4;
    return expected == icon.size && icon.data.size() >= expected;
}

bool CheckIcon(const cui::GuestApp::Icon &icon)
{
    if (IsWellFormed(icon)) {
        return true;
    }
    Warning(kInvalidIconSize, (size_t)icon.size, icon.width, icon.height);
    return false;
}

// Unsigned width over unsigned height; 0 for an operand that is not positive and finite.
CGFloat AspectRatio(const cui::GuestApp::Icon &icon)
{
    double w = (uint32)icon.width;
    double h = (uint32)icon.height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        return 0;
    }
    return w / h;
}

}  // namespace

namespace dui {

GuestApp::GuestApp(cui::VM *vm, const utf::string &uri, const utf::string &name,
                   const IconList &icons, const utf::string &nameAndIconHash, bool hasLiveData,
                   uint32 iconsPending)
    : cui::GuestApp(vm, uri, name, icons, nameAndIconHash, hasLiveData, iconsPending),
      mPeer(NSHolder<DUIGuestApp>::Adopt((new DUIGuestApp)->initWithGuestApp(this)))
{
}

// The peer is the application's own: others who retained it keep an invalid face.
GuestApp::~GuestApp() = default;

// Acts only on the step from 0 to 1; further uses share the process already asked for.
void GuestApp::AddUse()
{
    if (mUseCount++ != 0) {
        return;
    }
    VMProcess *process = mPeer->proxyAppProcess();
    // The process is tested as well as the flag, because RemoveUse sets mTerminating even when
    // there is nothing to end; waiting then would be for a death that never comes.
    if (mTerminating && process != nullptr && process->isValid()) {
        mRelaunchPending = true;
        return;
    }
    mRelaunchPending = false;
    Publish(sigc::track_obj([this](cui::GuestApp *) { LaunchProxyApp(); }, *this));
}

void GuestApp::RemoveUse()
{
    if (mUseCount == 0) {
        Warning("%s: %s has no use to remove\n", "RemoveUse", GetURI().c_str());
        return;
    }
    if (--mUseCount == 0) {
        mTerminating = true;
        mPeer->terminateProxyApp();
    }
}

// Writes at once when there is no manager or handlers are not published; otherwise it first
// fetches the handlers and writes whether that succeeds or fails. So done follows the write on
// each path, possibly before Publish returns.
void GuestApp::Publish(const PublishDoneSlot &done)
{
    auto write = [this, done](cui::GuestApp *) {
        mPeer->publishToDisk();
        if (done) {
            done(this);
        }
    };
    cui::VM *vm = GetVM();
    cui::GuestAppMgr *mgr = vm != nullptr ? vm->GetGuestAppMgr() : nullptr;
    if (mgr == nullptr || !mgr->ShouldPublishHandlers()) {
        write(this);
        return;
    }
    // track_obj ties both slots to this application, so an answer arriving after its destruction
    // calls nothing.
    mgr->GetGuestAppHandlers(
        this, sigc::track_obj(write, *this),
        sigc::track_obj([write, this](bool, const cui::Error &) { write(this); }, *this));
}

void GuestApp::OnProxyAppDeath()
{
    // The peer has dropped the process by now, so a slot that adds the first use here launches
    // directly and clears mRelaunchPending, and the test below does not launch a second time.
    proxyAppDied.emit();
    mTerminating = false;
    // The count is tested too: a use added and removed again during the wait leaves the flag set
    // with nobody needing the process.
    if (mRelaunchPending && mUseCount > 0) {
        Publish(sigc::track_obj([this](cui::GuestApp *) { LaunchProxyApp(); }, *this));
    }
    mRelaunchPending = false;
}

void GuestApp::LaunchProxyApp()
{
    mPeer->launchProxyApp();
}

}  // namespace dui

const NSClassInfo &DUIGuestApp::Class()
{
    // The selector names must match those given to sel_registerName for the tracker and the
    // process observer below.
    static const NSClassInfo info("DUIGuestApp", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:",
                                    [](id self, NSInvocation &) {
                                        static_cast<DUIGuestApp *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }},
                                   {"onProxyAppDeath:", "v@:@", [](id self, NSInvocation &inv) {
                                        static_cast<DUIGuestApp *>(self)->onProxyAppDeath(
                                            dynamic_cast<VMProcess *>(inv.arguments()[0].object));
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIGuestApp);

DUIGuestApp *DUIGuestApp::initWithGuestApp(dui::GuestApp *app)
{
    mAdaptedGuestApp = app;
    mTracker = new Tracker(app, this, sel_registerName("invalidateAdaptation"));
    return this;
}

DUIGuestApp::~DUIGuestApp()
{
    // The tracker goes first, so that the model's destruction can no longer send a message to this
    // object.
    delete mTracker;
    setProxyAppProcess(nullptr);
}

void DUIGuestApp::invalidateAdaptation()
{
    // The process is only let go of, not terminated; its death is no longer observed.
    mAdaptedGuestApp = nullptr;
    setProxyAppProcess(nullptr);
}

NSString *DUIGuestApp::execPath()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedGuestApp->GetURI()) : nullptr;
}

NSString *DUIGuestApp::name()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedGuestApp->GetName()) : nullptr;
}

NSString *DUIGuestApp::nameAndIconHash()
{
    return DUINSStringFromUtf(adaptationIsValid() ? mAdaptedGuestApp->GetNameAndIconHash() : "");
}

bool DUIGuestApp::hasLiveData()
{
    return adaptationIsValid() && mAdaptedGuestApp->HasLiveData();
}

bool DUIGuestApp::isRunning()
{
    return adaptationIsValid() && mAdaptedGuestApp->IsRunning();
}

NSImage *DUIGuestApp::icon()
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    std::vector<NSImageRep *> reps;
    for (const cui::GuestApp::Icon &icon : mAdaptedGuestApp->GetIcons()) {
        if (!CheckIcon(icon)) {
            continue;
        }
        NSBitmapImageRep *rep = NSBitmapImageRepVMAppKitAdditions::imageRepFromFlippedBGRABuffer(
            icon.data.data(), icon.width, icon.height, icon.width * 4);
        if (rep != nullptr) {
            reps.push_back(rep);
        }
    }
    return NSImageVMAppKitAdditions::imageWithRepresentations(reps);
}

// Answers the icons that fit within size, plus the nearest larger one unless some icon matches
// exactly. For 32 by 32 and square icons of 16, 48 and 128, the scales are 0.5, 1.5 and 4, so 16
// and 48 are returned; with a 32 among them, 16 and 32 are.
NSArray *DUIGuestApp::rawIconsForMaximumSize(NSSize size)
{
    if (!adaptationIsValid()) {
        return nullptr;
    }
    const cui::GuestApp::IconList &icons = mAdaptedGuestApp->GetIcons();
    const cui::GuestApp::Icon *pick = nullptr;
    double bestScale = 0;
    for (const cui::GuestApp::Icon &icon : icons) {
        NSRect fitted =
            VMRectFittingAspectRatio(NSMakeRect(0, 0, size.width, size.height), AspectRatio(icon));
        // An icon with a zero side has ratio 0 and may give an empty or non-finite rectangle;
        // skipping it keeps the division below meaningful.
        if (!(fitted.size.width > 0) || !(fitted.size.height > 0) ||
            !std::isfinite(fitted.size.width) || !std::isfinite(fitted.size.height) ||
            !std::isfinite(fitted.origin.x) || !std::isfinite(fitted.origin.y)) {
            continue;
        }
        double scale = (double)(uint32)icon.width / fitted.size.width;
        if (scale == 1) {
            pick = nullptr;
            break;
        }
        // bestScale starts at 0, so the first scale above 1 is taken and later ones only when
        // smaller.
        if (scale > 1 && (bestScale < 1 || bestScale > scale)) {
            pick = &icon;
            bestScale = scale;
        }
    }
    NSMutableArray *result = NSMutableArray::array();
    for (const cui::GuestApp::Icon &icon : icons) {
        bool fits = (uint32)icon.width <= size.width && (uint32)icon.height <= size.height &&
                    icon.width >= 0 && icon.height >= 0;
        if ((&icon != pick && !fits) || !CheckIcon(icon)) {
            continue;
        }
        NSMutableDictionary *entry = NSMutableDictionary::dictionary();
        entry->setObject(NSNumber::numberWithInt(icon.width), "width");
        entry->setObject(NSNumber::numberWithInt(icon.height), "height");
        entry->setObject(NSString::stringWithUTF8String("bgra"), "format");
        // CheckIcon has shown that size bytes are present in data. CFDataCreate copies them, and
        // the release below balances it.
        CFDataRef data = CFDataCreate(nullptr, icon.data.data(), (CFIndex)icon.size);
        entry->setObject(NSObjectFromPropertyList(data), "data");
        CFRelease(data);
        result->addObject(entry);
    }
    return result->count() > 0 ? result : nullptr;
}

void DUIGuestApp::run()
{
    if (adaptationIsValid()) {
        mAdaptedGuestApp->Run(cui::DoneSlot(), cui::AbortSlot());
    }
}

// A non-null answer also means that mAdaptedGuestApp is valid, which the callers below rely on
// when they pass it on unchecked.
dui::DUIProxyAppMgr *DUIGuestApp::proxyAppMgr()
{
    cui::VM *vm = adaptationIsValid() ? mAdaptedGuestApp->GetVM() : nullptr;
    auto *mgr = vm != nullptr ? dynamic_cast<dui::GuestAppMgr *>(vm->GetGuestAppMgr()) : nullptr;
    return mgr != nullptr ? mgr->GetProxyAppMgr() : nullptr;
}

void DUIGuestApp::publishToDisk()
{
    if (dui::DUIProxyAppMgr *mgr = proxyAppMgr()) {
        mgr->publishProxyAppForGuestApp(mAdaptedGuestApp);
    }
}

void DUIGuestApp::launchProxyApp()
{
    dui::DUIProxyAppMgr *mgr = proxyAppMgr();
    if (mgr == nullptr) {
        return;
    }
    VMProcess *process = nullptr;
    mgr->runProxyAppForGuestApp(mAdaptedGuestApp, mAdaptedGuestApp->GetURI().c_str(), false,
                                &process);
    // The temporary holder takes over the returned reference and lasts to the end of the
    // statement, so the process stays alive during the handover. With no process, the old one is
    // simply dropped.
    setProxyAppProcess(NSHolder<VMProcess>::Adopt(process).get());
}

void DUIGuestApp::terminateProxyApp()
{
    dui::DUIProxyAppMgr *mgr = proxyAppMgr();
    if (mgr != nullptr && mProxyAppProcess != nullptr && mProxyAppProcess->isValid()) {
        mgr->terminateProxyAppForGuestApp(mAdaptedGuestApp);
    }
}

void DUIGuestApp::setProxyAppProcess(VMProcess *process)
{
    // Observation ends before the reset, which may release the last reference to the old process.
    if (mProxyAppProcess != nullptr) {
        mProxyAppProcess->removeObserverForProcessDeath(this);
    }
    mProxyAppProcess.reset(process);
    if (process != nullptr) {
        process->addObserverForProcessDeath(this, sel_registerName("onProxyAppDeath:"));
    }
}

void DUIGuestApp::onProxyAppDeath(VMProcess *)
{
    if (!adaptationIsValid()) {
        return;
    }
    // Dropped before the model is told, since that may relaunch at once: clearing afterwards would
    // lose the new process.
    setProxyAppProcess(nullptr);
    mAdaptedGuestApp->OnProxyAppDeath();
}
