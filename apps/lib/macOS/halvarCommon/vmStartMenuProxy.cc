/*
 * Turns start-menu messages into calls on a delegate and posts menu changes the other way.
 * Incoming messages reach a selector through the registration table, the class's method table
 * unpacks the notification's user info, and an on... handler reads the values and calls the
 * delegate. Outgoing calls pack their arguments into a dictionary and post it at once. Nothing
 * arrives until listening is switched on, and the delegate has to outlive that listening, since it
 * is held as a plain pointer.
 */
#include "vmStartMenuProxy.h"

#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmipc.h"

namespace {

using ns::Sel;

NSDictionary *UserInfo(NSInvocation &inv)
{
    // The cast is checked, so an argument that is no notification gives null user info, which the
    // handlers have to bear.
    auto *n = dynamic_cast<NSNotification *>(static_cast<NSObject *>(inv.arguments()[0].object));
    return n != nullptr ? n->userInfo() : nullptr;
}

VMStartMenuProxy *Self(id self)
{
    return static_cast<VMStartMenuProxy *>(self);
}

const VMIPCRegistration *Rows(size_t *count)
{
    // Static, because the caller keeps using the pointer after the return. Each selector here
    // needs an entry of the same name in Class().
    static const VMIPCRegistration rows[] = {
        {VM_START_MENU_ON_ACTION, Sel("onMenuAction:"), nullptr},
        {VM_START_MENU_REFRESH, Sel("onRefreshMenus:"), nullptr},
        {VM_START_MENU_SETTINGS, Sel("onShowMenuSettings:"), nullptr},
        {VM_START_MENU_SELECT_INDEX, Sel("onSelectIndex:"), nullptr},
    };
    *count = std::size(rows);
    return rows;
}

}  // namespace

const NSClassInfo &VMStartMenuProxy::Class()
{
    static const NSClassInfo info("VMStartMenuProxy", &NSObject::Class(),
                                  {{"onMenuAction:", "v@:@",
                                    [](id self, NSInvocation &inv) {
                                        // Only the two messages that carry values have their user
                                        // info read; the other two ignore the notification.
                                        Self(self)->onMenuAction(UserInfo(inv));
                                        return NSArgument();
                                    }},
                                   {"onRefreshMenus:", "v@:@",
                                    [](id self, NSInvocation &) {
                                        Self(self)->onRefreshMenus();
                                        return NSArgument();
                                    }},
                                   {"onShowMenuSettings:", "v@:@",
                                    [](id self, NSInvocation &) {
                                        Self(self)->onShowMenuSettings();
                                        return NSArgument();
                                    }},
                                   {"onSelectIndex:", "v@:@", [](id self, NSInvocation &inv) {
                                        Self(self)->onSelectIndex(UserInfo(inv));
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(VMStartMenuProxy);

VMStartMenuProxy *VMStartMenuProxy::initWithDelegate(VMStartMenuProxyDelegate *delegate)
{
    delegate_ = delegate;
    return this;
}

VMStartMenuProxy::~VMStartMenuProxy()
{
    // Runs whether or not disconnect() came first; otherwise messages could still be directed at a
    // destroyed object.
    listenForMessages(false);
}

void VMStartMenuProxy::listenForMessages(bool listen)
{
    size_t count = 0;
    const VMIPCRegistration *rows = Rows(&count);
    VMIPC_SetListening(this, rows, count, listen, &listening_);
}

void VMStartMenuProxy::updateMenu(NSDictionary *menu, NSArray *nameList, int64 selectedIndex)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    if (menu != nullptr) {
        info->setObject(menu, "menu");
    }
    // Sent even when null, as an empty array: updateMenu(nullptr, nullptr, 0) posts "nameList"
    // alone, while an index of 2 adds "selectedIndex".
    info->setObject(nameList != nullptr ? (id)nameList : (id)NSMutableArray::array(), "nameList");
    if (selectedIndex != 0) {
        info->setObject(NSNumber::numberWithLongLong(selectedIndex), "selectedIndex");
    }
    VMIPC_PostMessage(VM_START_MENU_UPDATE, nullptr, info);
}

void VMStartMenuProxy::showMenu()
{
    VMIPC_PostMessage(VM_START_MENU_SHOW, nullptr, nullptr);
}

void VMStartMenuProxy::hideMenu()
{
    VMIPC_PostMessage(VM_START_MENU_HIDE, nullptr, nullptr);
}

void VMStartMenuProxy::onMenuAction(NSDictionary *userInfo)
{
    NSString *action = NSDictionary::objectOfClassForKey<NSString>(userInfo, "action");
    NSNumber *tag = NSDictionary::objectOfClassForKey<NSNumber>(userInfo, "tag");
    if (delegate_ == nullptr || action == nullptr) {
        return;
    }
    // A missing tag becomes 0. The represented object passes with no class check and may be null,
    // so the delegate has to test it.
    delegate_->onStartMenuPerformAction(action->UTF8String(),
                                        tag != nullptr ? tag->longLongValue() : 0,
                                        userInfo->objectForKey("representedObject"));
}

void VMStartMenuProxy::onRefreshMenus()
{
    if (delegate_ != nullptr) {
        delegate_->onStartMenuRefresh();
    }
}

void VMStartMenuProxy::onShowMenuSettings()
{
    if (delegate_ != nullptr) {
        delegate_->onStartMenuShowMenuSettings();
    }
}

void VMStartMenuProxy::onSelectIndex(NSDictionary *userInfo)
{
    NSNumber *index = NSDictionary::objectOfClassForKey<NSNumber>(userInfo, "selectedIndex");
    // Unlike a missing tag, a missing index drops the request; an index of 0 that was really sent
    // is passed on.
    if (delegate_ != nullptr && index != nullptr) {
        delegate_->onStartMenuSelectIndex(index->longLongValue());
    }
}
