// The start menu's side of the start-menu messages over VMIPC: it sends "menu.refresh",
// "menu.onAction", "menu.settings" and "menu.selectIndex" to the server (the main application
// or the helper application, whichever holds the server port), and hands "menu.update",
// "menu.show", "menu.hide" and the VMIPC layer's connection notice to its delegate. Main
// thread only.
#pragma once

#include "foundationNotificationCenter.h"
#include "foundationValues.h"

class HSMenuItem;

// What the proxy's delegate hears.
class HSMenuProxyDelegate {
public:
    // The update's "menu", "nameList" (each nil when absent or of another type) and
    // "selectedIndex" (0 when absent or no number).
    virtual void onStartMenuUpdate(NSDictionary *menu, NSArray *nameList, int selectedIndex) = 0;
    virtual void onStartMenuShow() = 0;
    virtual void onStartMenuHide() = 0;
    virtual void onStartMenuConnectedToServer() = 0;

protected:
    ~HSMenuProxyDelegate() = default;
};

class HSMenuProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The delegate is not retained. Returns this.
    HSMenuProxy *initWithDelegate(HSMenuProxyDelegate *delegate);
    void connect() { listenForMessages(true); }
    void disconnect() { listenForMessages(false); }
    void listenForMessages(bool listen);

    void refresh();
    // "menu.onAction" with the item's action record.
    void performMenuItemAction(const HSMenuItem *item);
    void showMenuSettings();
    void selectIndex(int index);

    void onMenuUpdate(NSNotification *message);
    void onMenuShow(NSNotification *message);
    void onMenuHide(NSNotification *message);
    void onConnectedToServer(NSNotification *message);

protected:
    ~HSMenuProxy() override;

private:
    HSMenuProxyDelegate *delegate_ = nullptr;
    bool listening_ = false;
};
