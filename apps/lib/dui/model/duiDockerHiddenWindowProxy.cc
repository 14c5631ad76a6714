/*
 * Sends requests to the Docker as VMIPC messages and takes its answers through onMessage, both
 * tied together by uuid_. setGuestApp asks for a window; connectWindow later brings the two IDs
 * that make the proxy connected, and key messages reach the manager or the keyResigned signal.
 * Until a disconnect the manager pointer must stay valid, as it is not retained.
 */
#include "duiDockerHiddenWindowProxy.h"

#include <cstring>

#include "appKitGeometry.h"
#include "duiDockerListening.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmUUID.h"
#include "vmipc.h"

namespace {

// The Docker's messages to the window, with their selectors, in the order registered.
const dui::docker::Listened<DUIDockerHiddenWindowProxy> kMessages[] = {
    {"connectWindow", "onConnectWindow:"},
    {"disconnectWindow", "onDisconnectWindow:"},
    {"didBecomeKey", "onDidBecomeKey:"},
    {"didResignKey", "onDidResignKey:"},
};

}  // namespace

const NSClassInfo &DUIDockerHiddenWindowProxy::Class()
{
    static const NSClassInfo info("DUIDockerHiddenWindowProxy", &NSObject::Class(),
                                  dui::docker::ListenedMethods(kMessages));
    return info;
}

NS_REGISTER_CLASS(DUIDockerHiddenWindowProxy);

DUIDockerHiddenWindowProxy *DUIDockerHiddenWindowProxy::initWithSeamworkMgr(dui::SeamworkMgr *mgr,
                                                                            NSString *vmUUID)
{
    seamworkMgr_ = mgr;
    vmUUID_ = ns::Text(vmUUID);
    // Last, because setUuid starts the listening: the manager and the VM identifier are in place
    // before a message can arrive.
    setUuid(ns::Text(VMNewUUIDString()));
    return this;
}

DUIDockerHiddenWindowProxy::~DUIDockerHiddenWindowProxy()
{
    listen(false);
}

void DUIDockerHiddenWindowProxy::listen(bool on)
{
    dui::docker::SetListening(this, kMessages, uuid_, on, &listening_);
}

void DUIDockerHiddenWindowProxy::setUuid(const std::string &uuid)
{
    // Listening is bound to uuid_, so it ends under the old identifier before the new one is
    // stored, then starts again under that.
    listen(false);
    uuid_ = uuid;
    listen(true);
}

void DUIDockerHiddenWindowProxy::setGuestApp(NSString *uri)
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(uri, "execPath");
    d->setObject(NSNumber::numberWithBool(true), "forceKeyWindow");
    d->setObject(ns::String(uuid_), "windowUUID");
    d->setObject(dui::docker::StringFromRect(NSMakeRect(0, 0, 0, 0)), "rect");
    VMIPC_PostMessage("setGuestApp", vmUUID_.c_str(), d);
}

void DUIDockerHiddenWindowProxy::close()
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(ns::String(uuid_), "windowUUID");
    VMIPC_PostMessage("closeWindow", vmUUID_.c_str(), d);
    // The IDs go without waiting for disconnectWindow. The manager stays set, so a didResignKey
    // that follows still clears the focus and emits keyResigned.
    windowID_ = -1;
    surfaceID_ = -1;
}

void DUIDockerHiddenWindowProxy::disconnect()
{
    windowID_ = -1;
    surfaceID_ = -1;
    seamworkMgr_ = nullptr;
}

void DUIDockerHiddenWindowProxy::onMessage(const char *name, NSNotification *message)
{
    if (message == nullptr) {
        return;
    }
    const dui::docker::Info info(message->userInfo());
    if (strcmp(name, "connectWindow") == 0) {
        windowID_ = info.Int("windowID");
        surfaceID_ = info.Int("surfaceID");
    } else if (strcmp(name, "disconnectWindow") == 0) {
        // Only the IDs and the manager go; the proxy keeps listening under its identifier.
        disconnect();
    } else if (seamworkMgr_ == nullptr) {
        return;  // key changes after the Docker let go of the window
    } else if (strcmp(name, "didBecomeKey") == 0) {
        hasKeyboardFocus_ = true;
        seamworkMgr_->OnDockerDidBecomeKey();
    } else if (strcmp(name, "didResignKey") == 0) {
        hasKeyboardFocus_ = false;
        keyResigned.emit();
    }
}
