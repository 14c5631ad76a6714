// The start menu's application delegate: it owns the status item and its view, the message
// proxy to the server, the menu data of the server's last update and the menu window's
// controller, and decides when the menu opens, where, and when it closes. Without a main
// application or helper application running, a click quits the start menu. Main thread only.
#pragma once

#include <vector>

#include "appKitStatusBar.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "hsMenuItem.h"
#include "hsMenuProxy.h"
#include "hsMenuWindowController.h"
#include "hsStatusItemView.h"

class HSController : public NSObject, public HSMenuProxyDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The application's delegate.
    static HSController *sharedController();

    void applicationWillFinishLaunching(NSNotification *notification);
    void applicationDidFinishLaunching(NSNotification *notification);
    void applicationWillTerminate(NSNotification *notification);
    void applicationDidResignActive(NSNotification *notification);
    void onMenuWindowDidResignKey(NSNotification *notification);

    // Whether the main application, else the helper application, runs.
    bool isMainAppRunning() const;
    // Opens the menu, or closes it when open; quits without a server to show.
    void onStatusItemClicked(id sender);
    void closeMenuWindow();
    bool isMenuWindowVisible() const;
    // One new item per dictionary of the array, in order; empty for nil.
    static std::vector<NSHolder<HSMenuItem>> itemsForArray(NSArray *array);

    void onStartMenuUpdate(NSDictionary *menu, NSArray *nameList, int selectedIndex) override;
    void onStartMenuShow() override;
    void onStartMenuHide() override;
    void onStartMenuConnectedToServer() override;

    HSStatusItemView *statusItemView() const { return statusItemView_.get(); }
    NSStatusItem *statusItem() const { return statusItem_.get(); }
    HSMenuProxy *menuProxy() const { return menuProxy_.get(); }
    HSMenuWindowController *menuWindowController() const { return menuWindowController_.get(); }
    const std::vector<NSHolder<HSMenuItem>> &topMenu() const { return topMenu_; }
    const std::vector<NSHolder<HSMenuItem>> &bottomMenu() const { return bottomMenu_; }
    const std::vector<NSHolder<HSMenuItem>> &pinnedApps() const { return pinnedApps_; }
    const std::vector<NSHolder<HSMenuItem>> &frequentlyUsedApps() const
    {
        return frequentlyUsedApps_;
    }
    const std::vector<NSHolder<HSMenuItem>> &searchableApps() const { return searchableApps_; }
    // An item without title whose submenu is the All Programs list; nil without one.
    HSMenuItem *allProgramsMenu() const { return allProgramsMenu_.get(); }
    NSArray *nameList() const { return nameList_.get(); }
    int selectedIndex() const { return selectedIndex_; }

private:
    NSHolder<HSStatusItemView> statusItemView_;
    NSHolder<NSStatusItem> statusItem_;
    NSHolder<HSMenuProxy> menuProxy_;
    NSHolder<HSMenuWindowController> menuWindowController_;
    std::vector<NSHolder<HSMenuItem>> topMenu_;
    std::vector<NSHolder<HSMenuItem>> bottomMenu_;
    std::vector<NSHolder<HSMenuItem>> pinnedApps_;
    std::vector<NSHolder<HSMenuItem>> frequentlyUsedApps_;
    std::vector<NSHolder<HSMenuItem>> searchableApps_;
    NSHolder<HSMenuItem> allProgramsMenu_;
    NSHolder<NSArray> nameList_;
    int selectedIndex_ = -1;
};
