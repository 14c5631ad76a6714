#include "duiDockerAppProxy.h"

#include "appKitResponder.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmipc.h"

namespace {

using dui::docker::Info;

}  // namespace

#define DOCKER_APP_MESSAGE(message, sel)                                           \
    {                                                                              \
        sel, "v@:@", [](id self, NSInvocation &inv) {                              \
            static_cast<DUIDockerAppProxy *>(self)->onMessage(                     \
                message, dynamic_cast<NSNotification *>(                           \
                             static_cast<NSObject *>(inv.arguments()[0].object))); \
            return NSArgument();                                                   \
        }                                                                          \
    }

const DUIDockerAppProxy::Handler DUIDockerAppProxy::kHandlers[] = {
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
    static const NSClassInfo info(
        "DUIDockerAppProxy", &NSObject::Class(),
        {DOCKER_APP_MESSAGE("appWillBecomeActive", "onAppWillBecomeActive:"),
         DOCKER_APP_MESSAGE("appDidBecomeActive", "onAppDidBecomeActive:"),
         DOCKER_APP_MESSAGE("appWillHide", "onAppWillHide:"),
         DOCKER_APP_MESSAGE("appWillUnhide", "onAppWillUnhide:"),
         DOCKER_APP_MESSAGE("appShouldHandleReopen", "onAppShouldHandleReopen:"),
         DOCKER_APP_MESSAGE("shouldQuitDocker", "onShouldQuitDocker:"),
         DOCKER_APP_MESSAGE("requestWindows", "onRequestWindows:"),
         DOCKER_APP_MESSAGE("keyEvent", "onKeyEvent:"),
         DOCKER_APP_MESSAGE("bringAllToFront", "onBringAllToFront:"),
         DOCKER_APP_MESSAGE("addPinnedApp", "onAddPinnedApp:"),
         DOCKER_APP_MESSAGE("removePinnedApp", "onRemovePinnedApp:"),
         {"onKeyboardShortcut:action:forGuestApp:", "v@:@@@", [](id self, NSInvocation &inv) {
              auto arg = [&](size_t i) {
                  return dynamic_cast<NSString *>(
                      static_cast<NSObject *>(inv.arguments()[i].object));
              };
              static_cast<DUIDockerAppProxy *>(self)->onKeyboardShortcut(arg(0), arg(1), arg(2));
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUIDockerAppProxy);

DUIDockerAppProxy *DUIDockerAppProxy::initWithSeamworkMgr(dui::SeamworkMgr *mgr,
                                                          const std::string &vmUUID)
{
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
    VMIPCRegistration rows[std::size(kHandlers)];
    for (size_t i = 0; i < std::size(kHandlers); i++) {
        rows[i] = {kHandlers[i].name, ns::Sel(kHandlers[i].selector), vmUUID_.c_str()};
    }
    VMIPC_SetListening(this, rows, std::size(rows), true, &listening_);
}

void DUIDockerAppProxy::disconnect()
{
    VMIPCRegistration rows[std::size(kHandlers)];
    for (size_t i = 0; i < std::size(kHandlers); i++) {
        rows[i] = {kHandlers[i].name, ns::Sel(kHandlers[i].selector), vmUUID_.c_str()};
    }
    VMIPC_SetListening(this, rows, std::size(rows), false, &listening_);
}

void DUIDockerAppProxy::onMessage(const char *name, NSNotification *message)
{
    if (message == nullptr || mgr_ == nullptr) {
        return;
    }
    const Info info(message->userInfo());
    for (const Handler &h : kHandlers) {
        if (strcmp(h.name, name) == 0) {
            (this->*h.handle)(info);
            return;
        }
    }
}

void DUIDockerAppProxy::onKeyboardShortcut(NSString *shortcutID, NSString *action,
                                           NSString *guestAppURI)
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(action, "selector");
    d->setObject(shortcutID, "shortcutID");
    const std::string uri = ns::Text(guestAppURI);
    VMIPC_PostMessage("keyboardShortcut", uri.c_str(), d);
}

void DUIDockerAppProxy::onAppWillBecomeActive(const Info &) {}

void DUIDockerAppProxy::onAppWillHide(const Info &)
{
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
    mgr_->OnDockerShouldHandleReopen(info.Text("execPath"), info.Bool("hasVisibleWindows"),
                                     info.Bool("reopenForKeyWindowOnly"));
}

void DUIDockerAppProxy::onShouldQuitDocker(const Info &info)
{
    const std::string uri = info.Text("execPath");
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
