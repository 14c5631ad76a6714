#include "duiDockerAppProxy.h"

#include <algorithm>
#include <list>
#include <vector>

#include "appKitResponder.h"
#include "cuiGuestApp.h"
#include "duiDockerMessage.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "duiVMKeyboardMouseConnection.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "seamworkWindow.h"
#include "vmipc.h"

namespace {

using dui::docker::Info;

// The application's windows; in z-order, topmost first, only those the guest has stacked.
std::vector<dui::SeamworkWindow *> WindowsOfApp(dui::SeamworkMgr *mgr, const std::string &uri,
                                                bool inZOrder = false)
{
    std::vector<dui::SeamworkWindow *> windows;
    for (cui::SeamworkWindow *w : inZOrder ? mgr->GetWindowsInZOrder() : mgr->GetWindows()) {
        cui::GuestApp *app = w->GetGuestApp();
        if (app != nullptr && std::string(app->GetURI().c_str()) == uri) {
            windows.push_back(static_cast<dui::SeamworkWindow *>(w));
        }
    }
    return windows;
}

std::list<uint32> NotMinimized(const std::vector<dui::SeamworkWindow *> &windows)
{
    std::list<uint32> ids;
    for (dui::SeamworkWindow *w : windows) {
        if (!w->IsMinimized()) {
            ids.push_back(w->GetWindowId());
        }
    }
    return ids;
}

NSString *Text(const std::string &text)
{
    return ns::String(text);
}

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
    {"appWillHide", "onAppWillHide:", &DUIDockerAppProxy::onAppWillHide},
    {"appWillUnhide", "onAppWillUnhide:", &DUIDockerAppProxy::onAppWillUnhide},
    {"appShouldHandleReopen",
     "onAppShouldHandleReopen:", &DUIDockerAppProxy::onAppShouldHandleReopen},
    {"shouldQuitDocker", "onShouldQuitDocker:", &DUIDockerAppProxy::onShouldQuitDocker},
    {"requestWindows", "onRequestWindows:", &DUIDockerAppProxy::onRequestWindows},
    {"keyEvent", "onKeyEvent:", &DUIDockerAppProxy::onKeyEvent},
    {"bringAllToFront", "onBringAllToFront:", &DUIDockerAppProxy::onBringAllToFront},
};

const NSClassInfo &DUIDockerAppProxy::Class()
{
    static const NSClassInfo info(
        "DUIDockerAppProxy", &NSObject::Class(),
        {DOCKER_APP_MESSAGE("appWillBecomeActive", "onAppWillBecomeActive:"),
         DOCKER_APP_MESSAGE("appWillHide", "onAppWillHide:"),
         DOCKER_APP_MESSAGE("appWillUnhide", "onAppWillUnhide:"),
         DOCKER_APP_MESSAGE("appShouldHandleReopen", "onAppShouldHandleReopen:"),
         DOCKER_APP_MESSAGE("shouldQuitDocker", "onShouldQuitDocker:"),
         DOCKER_APP_MESSAGE("requestWindows", "onRequestWindows:"),
         DOCKER_APP_MESSAGE("keyEvent", "onKeyEvent:"),
         DOCKER_APP_MESSAGE("bringAllToFront", "onBringAllToFront:"),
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

void DUIDockerAppProxy::onAppShouldHandleReopen(const Info &info)
{
    const std::vector<dui::SeamworkWindow *> windows = WindowsOfApp(mgr_, info.Text("execPath"));
    if (windows.empty()) {
        return;
    }
    const std::list<uint32> shown = NotMinimized(WindowsOfApp(mgr_, info.Text("execPath"), true));
    if (!shown.empty()) {
        if (!info.Bool("reopenForKeyWindowOnly")) {
            mgr_->RaiseWindows(shown);
        }
        return;
    }
    dui::SeamworkWindow *lowest =
        *std::min_element(windows.begin(), windows.end(),
                          [](auto *a, auto *b) { return a->GetWindowId() < b->GetWindowId(); });
    lowest->RequestUnminimize();
}

void DUIDockerAppProxy::onShouldQuitDocker(const Info &info)
{
    const std::string uri = info.Text("execPath");
    const std::vector<dui::SeamworkWindow *> windows = WindowsOfApp(mgr_, uri);
    for (dui::SeamworkWindow *w : windows) {
        w->Close();
    }
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithBool(windows.empty()), "shouldTerminate");
    VMIPC_PostMessage("shouldQuitDockerReply", uri.c_str(), d);
}

void DUIDockerAppProxy::onRequestWindows(const Info &info)
{
    const std::string uri = info.Text("execPath");
    for (dui::SeamworkWindow *w : WindowsOfApp(mgr_, uri)) {
        if (w->IsReady()) {
            w->ResendGuestApp(uri);
        }
    }
}

void DUIDockerAppProxy::onKeyEvent(const Info &info)
{
    const int type = info.Int("eventType");
    const int64 code = info.Integer("keyCode");
    NSEvent *event =
        NSEvent::keyEvent(type, unsigned(info.Integer("modifiers")), 0, info.Text("characters"),
                          code < 0        ? 0
                          : code > 0xffff ? 0xffff
                                          : (unsigned short)code,
                          info.Bool("repeatKey"));
    auto *vm = dynamic_cast<dui::VM *>(mgr_->GetVM());
    DUIVMKeyboardMouseConnection *keys = vm != nullptr ? vm->GetKeyboardMouseConnection() : nullptr;
    if (keys != nullptr) {
        keys->handleEventForGuestApp(event, Text(info.Text("execPath")));
    }
}

void DUIDockerAppProxy::onBringAllToFront(const Info &info)
{
    const std::list<uint32> shown = NotMinimized(WindowsOfApp(mgr_, info.Text("execPath"), true));
    if (!shown.empty()) {
        mgr_->RaiseWindows(shown);
    }
}
