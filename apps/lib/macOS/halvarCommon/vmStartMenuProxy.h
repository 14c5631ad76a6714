// The start-menu messages over VMIPC: the server's "menu.update", "menu.show" and
// "menu.hide", and the start-menu application's four requests, handed to the delegate.
#pragma once

#include "foundationValues.h"
#include "vmipcStartMenuMessages.h"

class DUIAction;

// What the delegate of the proxy answers.
class VMStartMenuProxyDelegate {
public:
    virtual void onStartMenuRefresh() = 0;
    // The requested action: its selector name, tag and represented object as they came.
    virtual void onStartMenuPerformAction(const std::string &action, int64 tag,
                                          id representedObject) = 0;
    virtual void onStartMenuShowMenuSettings() = 0;
    virtual void onStartMenuSelectIndex(int64 index) = 0;

protected:
    ~VMStartMenuProxyDelegate() = default;
};

class VMStartMenuProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The delegate is not retained.
    VMStartMenuProxy *initWithDelegate(VMStartMenuProxyDelegate *delegate);
    void connect() { listenForMessages(true); }
    void disconnect() { listenForMessages(false); }
    void listenForMessages(bool listen);

    // "menu" left out for nil, "selectedIndex" for 0.
    void updateMenu(NSDictionary *menu, NSArray *nameList, int64 selectedIndex);
    void showMenu();
    void hideMenu();

    // The request handlers; values of the wrong type read as missing.
    void onMenuAction(NSDictionary *userInfo);
    void onRefreshMenus();
    void onShowMenuSettings();
    void onSelectIndex(NSDictionary *userInfo);

protected:
    ~VMStartMenuProxy() override;

private:
    VMStartMenuProxyDelegate *delegate_ = nullptr;
    bool listening_ = false;
};
