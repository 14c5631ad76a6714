#include "duiDockerHiddenWindowProxy.h"

#include <cstring>

#include "appKitGeometry.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmUUID.h"
#include "vmipc.h"

namespace {

// The Docker's messages to the window, with their selectors, in the order registered.
const struct {
    const char *name;
    const char *selector;
} kMessages[] = {
    {"connectWindow", "onConnectWindow:"},
    {"disconnectWindow", "onDisconnectWindow:"},
    {"didBecomeKey", "onDidBecomeKey:"},
    {"didResignKey", "onDidResignKey:"},
};

}  // namespace

#define HIDDEN_WINDOW_MESSAGE(message, sel)                                        \
    {                                                                              \
        sel, "v@:@", [](id self, NSInvocation &inv) {                              \
            static_cast<DUIDockerHiddenWindowProxy *>(self)->onMessage(            \
                message, dynamic_cast<NSNotification *>(                           \
                             static_cast<NSObject *>(inv.arguments()[0].object))); \
            return NSArgument();                                                   \
        }                                                                          \
    }

const NSClassInfo &DUIDockerHiddenWindowProxy::Class()
{
    static const NSClassInfo info("DUIDockerHiddenWindowProxy", &NSObject::Class(),
                                  {HIDDEN_WINDOW_MESSAGE("connectWindow", "onConnectWindow:"),
                                   HIDDEN_WINDOW_MESSAGE("disconnectWindow", "onDisconnectWindow:"),
                                   HIDDEN_WINDOW_MESSAGE("didBecomeKey", "onDidBecomeKey:"),
                                   HIDDEN_WINDOW_MESSAGE("didResignKey", "onDidResignKey:")});
    return info;
}

NS_REGISTER_CLASS(DUIDockerHiddenWindowProxy);

DUIDockerHiddenWindowProxy *DUIDockerHiddenWindowProxy::initWithSeamworkMgr(dui::SeamworkMgr *mgr,
                                                                            NSString *vmUUID)
{
    seamworkMgr_ = mgr;
    vmUUID_ = ns::Text(vmUUID);
    setUuid(ns::Text(VMNewUUIDString()));
    return this;
}

DUIDockerHiddenWindowProxy::~DUIDockerHiddenWindowProxy()
{
    listen(false);
}

void DUIDockerHiddenWindowProxy::listen(bool on)
{
    VMIPCRegistration rows[std::size(kMessages)];
    for (size_t i = 0; i < std::size(kMessages); i++) {
        rows[i] = {kMessages[i].name, ns::Sel(kMessages[i].selector), uuid_.c_str()};
    }
    VMIPC_SetListening(this, rows, std::size(rows), on, &listening_);
}

void DUIDockerHiddenWindowProxy::setUuid(const std::string &uuid)
{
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
