/*
 * Carries start-menu messages between the server and one delegate. Listening ties a fixed table of
 * message names to selectors of this object; an arriving message is dispatched by selector through
 * the handlers in Class() to an "on" method, which passes it to the delegate if there is one. The
 * outgoing methods post a message, with a dictionary or without, and take no result from the call.
 * Setting the delegate does not start listening: that needs a call of its own.
 */
#include "hsMenuProxy.h"

#include "foundationText.h"
#include "hsMenuItem.h"
#include "vmipc.h"
#include "vmipcStartMenuMessages.h"

namespace {

using ns::Sel;

// Each selector here must also have a handler in Class(), under the same spelling. The array is
// static, so the returned pointer stays valid after the call.
const VMIPCRegistration *Rows(size_t *count)
{
    static const VMIPCRegistration rows[] = {
        {VM_START_MENU_UPDATE, Sel("onMenuUpdate:"), nullptr},
        {VM_START_MENU_SHOW, Sel("onMenuShow:"), nullptr},
        {VM_START_MENU_HIDE, Sel("onMenuHide:"), nullptr},
        {VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION, Sel("onConnectedToServer:"), nullptr},
    };
    *count = std::size(rows);
    return rows;
}

}  // namespace

HSMenuProxy *HSMenuProxy::initWithDelegate(HSMenuProxyDelegate *delegate)
{
    delegate_ = delegate;
    return this;
}

HSMenuProxy::~HSMenuProxy()
{
    // The registrations name this object, so they must be gone before it is.
    listenForMessages(false);
}

void HSMenuProxy::listenForMessages(bool listen)
{
    size_t count = 0;
    const VMIPCRegistration *rows = Rows(&count);
    // Starting and stopping use the same rows, so what was registered is what gets removed;
    // listening_ goes in by address and carries the state from one call to the next.
    VMIPC_SetListening(this, rows, count, listen, &listening_);
}

void HSMenuProxy::refresh()
{
    VMIPC_PostMessage(VM_START_MENU_REFRESH, nullptr, nullptr);
}

void HSMenuProxy::performMenuItemAction(const HSMenuItem *item)
{
    if (item != nullptr) {
        VMIPC_PostMessage(VM_START_MENU_ON_ACTION, nullptr, item->sendActionInfo());
    }
}

void HSMenuProxy::showMenuSettings()
{
    VMIPC_PostMessage(VM_START_MENU_SETTINGS, nullptr, nullptr);
}

void HSMenuProxy::selectIndex(int index)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSNumber::numberWithInt(index), "selectedIndex");
    VMIPC_PostMessage(VM_START_MENU_SELECT_INDEX, nullptr, info);
}

void HSMenuProxy::onMenuUpdate(NSNotification *message)
{
    NSDictionary *info = message != nullptr ? message->userInfo() : nullptr;
    // Null when the message, its dictionary or the key is missing, or when the value is no number;
    // the delegate then gets 0.
    NSNumber *index = NSDictionary::objectOfClassForKey<NSNumber>(info, "selectedIndex");
    if (delegate_ != nullptr) {
        delegate_->onStartMenuUpdate(NSDictionary::objectOfClassForKey<NSDictionary>(info, "menu"),
                                     NSDictionary::objectOfClassForKey<NSArray>(info, "nameList"),
                                     index != nullptr ? index->intValue() : 0);
    }
}

void HSMenuProxy::onMenuShow(NSNotification *)
{
    if (delegate_ != nullptr) {
        delegate_->onStartMenuShow();
    }
}

void HSMenuProxy::onMenuHide(NSNotification *)
{
    if (delegate_ != nullptr) {
        delegate_->onStartMenuHide();
    }
}

void HSMenuProxy::onConnectedToServer(NSNotification *)
{
    if (delegate_ != nullptr) {
        delegate_->onStartMenuConnectedToServer();
    }
}

const NSClassInfo &HSMenuProxy::Class()
{
    // The handlers below capture both helpers by value, because the static class info outlives
    // this call.
    auto self = [](id o) { return static_cast<HSMenuProxy *>(o); };
    // An argument that is no notification becomes null, which onMenuUpdate checks for and the
    // other three ignore.
    auto message = [](NSInvocation &inv) {
        return dynamic_cast<NSNotification *>(static_cast<NSObject *>(inv.arguments()[0].object));
    };
    static const NSClassInfo info("HSMenuProxy", &NSObject::Class(),
                                  {{"onMenuUpdate:", "v@:@",
                                    [=](id o, NSInvocation &inv) {
                                        self(o)->onMenuUpdate(message(inv));
                                        return NSArgument();
                                    }},
                                   {"onMenuShow:", "v@:@",
                                    [=](id o, NSInvocation &inv) {
                                        self(o)->onMenuShow(message(inv));
                                        return NSArgument();
                                    }},
                                   {"onMenuHide:", "v@:@",
                                    [=](id o, NSInvocation &inv) {
                                        self(o)->onMenuHide(message(inv));
                                        return NSArgument();
                                    }},
                                   {"onConnectedToServer:", "v@:@", [=](id o, NSInvocation &inv) {
                                        self(o)->onConnectedToServer(message(inv));
                                        return NSArgument();
                                    }}});
    return info;
}
NS_REGISTER_CLASS(HSMenuProxy);
