#include "hsController.h"

#include "appKitApplication.h"
#include "appKitStatusBar.h"
#include "appKitWindow.h"
#include "foundationMethod.h"
#include "foundationText.h"
#include "hsMenuItem.h"
#include "hsMenuWindowController.h"
#include "hsStatusItemView.h"
#include "vmQuitEvent.h"
#include "vmWorkspaceAdditions.h"
#include "vmipc.h"
#include "vmipcPrefs.h"

namespace {

using ns::Sel;

bool Runs(const char *bundleIdentifier)
{
    return NSWorkspaceVMAppKitAdditions::isAppWithBundleIdentifierRunning(
        NSString::stringWithUTF8String(bundleIdentifier));
}

}  // namespace

HSController *HSController::sharedController()
{
    return NSApp != nullptr ? dynamic_cast<HSController *>(NSApp->delegate()) : nullptr;
}

void HSController::applicationWillFinishLaunching(NSNotification *)
{
    NSAutoreleasePool pool;  // the launch runs before the event loop's pools
    VMIPC_CreateClient();
    VMIPC_SetAllowIncomingMessages(true);
    VMQuitEvent_InstallHandler(nullptr);  // the main application or the helper quits it
}

void HSController::applicationDidFinishLaunching(NSNotification *)
{
    NSAutoreleasePool pool;
    statusItemView_ = NSHolder<HSStatusItemView>::Adopt((new HSStatusItemView)->init());
    statusItemView_->setTarget(this);
    statusItemView_->setAction(Sel("onStatusItemClicked:"));
    statusItem_.reset(
        NSStatusBar::systemStatusBar()->statusItemWithLength(statusItemView_->frame().size.width));
    statusItem_->setView(statusItemView_.get());
    menuProxy_ = NSHolder<HSMenuProxy>::Adopt((new HSMenuProxy)->initWithDelegate(this));
    menuProxy_->connect();
    NSNotificationCenter::defaultCenter()->addObserver(this, Sel("onMenuWindowDidResignKey:"),
                                                       NSWindowDidResignKeyNotification, nullptr);
}

void HSController::applicationWillTerminate(NSNotification *)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (menuProxy_) {
        menuProxy_->disconnect();
        menuProxy_.reset();
    }
    if (statusItem_) {
        NSStatusBar::systemStatusBar()->removeStatusItem(statusItem_.get());
        statusItem_.reset();
    }
    statusItemView_.reset();
    VMIPC_Terminate(nullptr, nullptr);
}

void HSController::applicationDidResignActive(NSNotification *)
{
    closeMenuWindow();
}

void HSController::onMenuWindowDidResignKey(NSNotification *notification)
{
    if (menuWindowController_ && notification != nullptr &&
        notification->object() == menuWindowController_->window()) {
        closeMenuWindow();
    }
}

bool HSController::isMainAppRunning() const
{
    return Runs(VMMainApplicationBundleIdentifier) || Runs(VMHelperApplicationBundleIdentifier);
}

bool HSController::isMenuWindowVisible() const
{
    return menuWindowController_ && menuWindowController_->window()->isVisible();
}

void HSController::onStatusItemClicked(id)
{
    if (!isMainAppRunning()) {
        NSApp->terminate(this);  // without a server there is nothing to show
        return;
    }
    if (isMenuWindowVisible()) {
        closeMenuWindow();
        return;
    }
    if (!menuWindowController_) {
        menuWindowController_ = NSHolder<HSMenuWindowController>::Adopt(
            (new HSMenuWindowController)->initWithController(this));
    } else {
        menuWindowController_->reloadData();
    }
    menuWindowController_->updateWindowHeight();
    NSWindow *menu = menuWindowController_->window();
    NSWindow *bar = statusItemView_ ? statusItemView_->window() : nullptr;
    if (bar != nullptr) {
        const NSRect s = bar->frame();
        NSRect m = menu->frame();
        m.origin.x = s.origin.x + s.size.width - m.size.width + 1;
        m.origin.y = s.origin.y - m.size.height;
        menu->setFrame(m, true);
    }
    menuWindowController_->showMenuWindow();
    if (statusItemView_) {
        statusItemView_->setIsSelected(true);
    }
    if (menuProxy_) {
        menuProxy_->refresh();
    }
}

void HSController::closeMenuWindow()
{
    if (statusItemView_) {
        statusItemView_->setIsSelected(false);
    }
    if (menuWindowController_) {
        menuWindowController_->hideMenuWindow();
    }
}

std::vector<NSHolder<HSMenuItem>> HSController::itemsForArray(NSArray *array)
{
    std::vector<NSHolder<HSMenuItem>> items;
    for (CFIndex i = 0; array != nullptr && i < array->count(); i++) {
        auto *item = new HSMenuItem;
        item->initWithDictionary(dynamic_cast<NSDictionary *>(array->objectAtIndex(i)));
        items.push_back(NSHolder<HSMenuItem>::Adopt(item));
    }
    return items;
}

void HSController::onStartMenuUpdate(NSDictionary *menu, NSArray *nameList, int selectedIndex)
{
    nameList_.reset(nameList);
    selectedIndex_ = selectedIndex;
    const struct {
        const char *key;
        std::vector<NSHolder<HSMenuItem>> HSController::*list;
    } lists[] = {
        {"topMenu", &HSController::topMenu_},
        {"bottomMenu", &HSController::bottomMenu_},
        {"pinnedApps", &HSController::pinnedApps_},
        {"frequentlyUsedApps", &HSController::frequentlyUsedApps_},
        {"searchableApps", &HSController::searchableApps_},
    };
    auto arrayFor = [menu](const char *key) {
        return menu != nullptr
                   ? dynamic_cast<NSArray *>(static_cast<NSObject *>(menu->objectForKey(key)))
                   : nullptr;
    };
    for (const auto &l : lists) {
        this->*l.list = itemsForArray(arrayFor(l.key));
    }
    NSArray *all = arrayFor("allPrograms");
    allProgramsMenu_.reset();
    if (all != nullptr) {
        std::vector<NSHolder<HSMenuItem>> programs = itemsForArray(all);
        std::vector<HSMenuItem *> items;
        for (const auto &item : programs) {
            items.push_back(item.get());
        }
        allProgramsMenu_ = NSHolder<HSMenuItem>::Adopt((new HSMenuItem)->initWithSubmenu(items));
    }
    if (menuWindowController_) {
        menuWindowController_->reloadData();
    }
}

void HSController::onStartMenuShow()
{
    onStatusItemClicked(nullptr);
}

void HSController::onStartMenuHide()
{
    closeMenuWindow();
}

void HSController::onStartMenuConnectedToServer()
{
    if (isMenuWindowVisible() && menuProxy_) {
        menuProxy_->refresh();
    }
}

const NSClassInfo &HSController::Class()
{
    using H = HSController;
    static const NSClassInfo info(
        "HSController", &NSObject::Class(),
        {
            NSMethodOf<&H::applicationWillFinishLaunching>("applicationWillFinishLaunching:"),
            NSMethodOf<&H::applicationDidFinishLaunching>("applicationDidFinishLaunching:"),
            NSMethodOf<&H::applicationWillTerminate>("applicationWillTerminate:"),
            NSMethodOf<&H::applicationDidResignActive>("applicationDidResignActive:"),
            NSMethodOf<&H::onMenuWindowDidResignKey>("onMenuWindowDidResignKey:"),
            NSMethodOf<&H::onStatusItemClicked>("onStatusItemClicked:"),
        });
    return info;
}
NS_REGISTER_CLASS(HSController);
