/*
 * Receives the messages that the Dock proxy applications of one VM send and turns them into calls
 * on the Seamwork manager or messages back. connect registers the rows of kHandlers under the VM's
 * identifier; onMessage then has a message delivered to the handler of its name. The handlers use
 * mgr_ without a check, relying on onMessage to drop messages while it is null. onKeyboardShortcut
 * goes the other way, from the host to one application's Docker.
 */
#include "duiDockerAppProxy.h"

#include "appKitResponder.h"
#include "duiDockerListening.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "foundationMethod.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmipc.h"

namespace {

using dui::docker::Info;

}  // namespace

// A row ties a message name, a selector and a handler together, and the table serves Class(),
// connect, disconnect and onMessage alike. A new message therefore needs a row here and a handler,
// but no change in those methods.
const dui::docker::Listened<DUIDockerAppProxy> DUIDockerAppProxy::kHandlers[] = {
    {"appWillBecomeActive", "onAppWillBecomeActive:", &DUIDockerAppProxy::onAppWillBecomeActive},
    {"appDidBecomeActive", "onAppDidBecomeActive:", &DUIDockerAppProxy::onAppDidBecomeActive},
    {"appWillHide", "onAppWillHide:", &DUIDockerAppProxy::onAppWillHide},
    {"appWillUnhide", "onAppWillUnhide:", &DUIDockerAppProxy::onAppWillUnhide},
    {"appShouldHandleReopen",
     "onAppShouldHandleReopen:", &DUIDockerAppProxy::onAppShouldHandleReopen},
    {"shouldQuitDocker", "onShouldQuitDocker:", &DUIDockerAppProxy::onShouldQuitDocker},
    {"requestWindows", "onRequestWindows:", &DUIDockerAppProxy::onRequestWindows},
    {"keyEvent", "onKeyEvent:", &DUIDockerAppProxy::onKeyEvent},
    {"bringAllToFront", "onBringAllToFront:", &DUIDockerAppProxy::onBringAllToFront},
    {"addPinnedApp", "onAddPinnedApp:", &DUIDockerAppProxy::onAddPinnedApp},
    {"removePinnedApp", "onRemovePinnedApp:", &DUIDockerAppProxy::onRemovePinnedApp},
};

const NSClassInfo &DUIDockerAppProxy::Class()
{
    static const NSClassInfo info("DUIDockerAppProxy", &NSObject::Class(), [] {
        std::vector<NSClassInfo::Method> methods = dui::docker::ListenedMethods(kHandlers);
        // Added by hand, since it takes three arguments instead of a message; its selector has
        // three colons to match.
        methods.push_back(NSMethodOf<&DUIDockerAppProxy::onKeyboardShortcut>(
            "onKeyboardShortcut:action:forGuestApp:"));
        return methods;
    }());
    return info;
}

NS_REGISTER_CLASS(DUIDockerAppProxy);

DUIDockerAppProxy *DUIDockerAppProxy::initWithSeamworkMgr(dui::SeamworkMgr *mgr,
                                                          const std::string &vmUUID)
{
    // The manager is borrowed, not owned: the destructor just clears the pointer.
    mgr_ = mgr;
    vmUUID_ = vmUUID;
    return this;
}

DUIDockerAppProxy::~DUIDockerAppProxy()
{
    disconnect();
    mgr_ = nullptr;
}

void DUIDockerAppProxy::connect()
{
    dui::docker::SetListening(this, kHandlers, vmUUID_, true, &listening_);
}

void DUIDockerAppProxy::disconnect()
{
    dui::docker::SetListening(this, kHandlers, vmUUID_, false, &listening_);
}

void DUIDockerAppProxy::onMessage(const char *name, NSNotification *message)
{
    // The hide and unhide handlers do not use the manager, yet they too stay silent without one.
    if (message != nullptr && mgr_ != nullptr) {
        dui::docker::Deliver(this, kHandlers, name, message);
    }
}

void DUIDockerAppProxy::onKeyboardShortcut(NSString *shortcutID, NSString *action,
                                           NSString *guestAppURI)
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(action, "selector");
    d->setObject(shortcutID, "shortcutID");
    const std::string uri = ns::Text(guestAppURI);
    // Addressed to one application's URI, unlike the hide and unhide notices, which go to the VM's
    // identifier.
    VMIPC_PostMessage("keyboardShortcut", uri.c_str(), d);
}

void DUIDockerAppProxy::onAppWillBecomeActive(const Info &) {}

void DUIDockerAppProxy::onAppWillHide(const Info &)
{
    // One proxy's hiding is passed on to the whole VM, so the message's own contents do not
    // matter.
    VMIPC_PostMessage("hideDocker", vmUUID_.c_str(), nullptr);
}

void DUIDockerAppProxy::onAppWillUnhide(const Info &)
{
    VMIPC_PostMessage("unhideDocker", vmUUID_.c_str(), nullptr);
}

void DUIDockerAppProxy::onAppDidBecomeActive(const Info &info)
{
    mgr_->OnDockerAppDidBecomeActiveWithExecPath(info.Text("execPath"),
                                                 info.Bool("activationForKeyWindowOnly"));
}

void DUIDockerAppProxy::onAppShouldHandleReopen(const Info &info)
{
    // No reply is posted here, unlike for a quit request.
    mgr_->OnDockerShouldHandleReopen(info.Text("execPath"), info.Bool("hasVisibleWindows"),
                                     info.Bool("reopenForKeyWindowOnly"));
}

void DUIDockerAppProxy::onShouldQuitDocker(const Info &info)
{
    const std::string uri = info.Text("execPath");
    // The answer is inverted for the reply: true from the manager gives shouldTerminate false. A
    // reply goes out in both cases, to the URI that asked.
    const bool closing = mgr_->OnDockerAppShouldQuit(uri);
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithBool(!closing), "shouldTerminate");
    VMIPC_PostMessage("shouldQuitDockerReply", uri.c_str(), d);
}

void DUIDockerAppProxy::onRequestWindows(const Info &info)
{
    mgr_->OnDockerRequestWindows(info.Text("execPath"));
}

void DUIDockerAppProxy::onKeyEvent(const Info &info)
{
    // Read at full width and clamped below, because the cast alone would wrap: 70000 becomes 65535
    // instead of 4464, and -5 becomes 0 instead of 65531.
    const int64 code = info.Integer("keyCode");
    NSEvent *event = NSEvent::keyEvent(info.Int("eventType"), unsigned(info.Integer("modifiers")),
                                       0, info.Text("characters"),
                                       code < 0        ? 0
                                       : code > 0xffff ? 0xffff
                                                       : (unsigned short)code,
                                       info.Bool("repeatKey"));
    mgr_->OnDockerKeyEvent(event, info.Text("execPath"));
}

void DUIDockerAppProxy::onBringAllToFront(const Info &info)
{
    mgr_->OnDockerBringAllToFront(info.Text("execPath"));
}

void DUIDockerAppProxy::onAddPinnedApp(const Info &info)
{
    mgr_->OnDockerAddPinnedApp(info.Text("execPath"));
}

void DUIDockerAppProxy::onRemovePinnedApp(const Info &info)
{
    mgr_->OnDockerRemovePinnedApp(info.Text("execPath"));
}
