// The start-menu server: runs and quits the start-menu application as the preferences and the
// library ask, keeps the selected VM, and answers the application's requests with the menu
// data of the selected VM's document. Only actions the last menu offered are performed.
#pragma once

#include <string>
#include <vector>

#include "vmProcess.h"
#include "vmStartMenuHotKey.h"
#include "vmStartMenuProxy.h"
#include "vmipcPrefs.h"

class DUIDocument;
class NSNotification;
class VMLibraryEntries;
class VMLibraryEntry;

// An action record of a "menu.update": what a "menu.onAction" may ask for.
struct VMStartMenuOfferedAction {
    std::string action;
    int64 tag;
    NSHolder<NSObject> representedObject;
};
// The action records of a menu's lists, submenus and alternates included.
std::vector<VMStartMenuOfferedAction> VMStartMenuOfferedActions(NSDictionary *menu);
// Whether a request names an offered record: its action, tag and represented object (a record
// without one comes back with an empty string).
bool VMStartMenuWasOffered(const std::vector<VMStartMenuOfferedAction> &offered,
                           const std::string &action, int64 tag, id representedObject);

extern const char VM_START_MENU_MANAGER_SHOW_START_MENU_CHANGED_NOTIFICATION[];
extern const char VM_START_MENU_MANAGER_START_MENU_SHORTCUT_NOTIFICATION[];

class VMStartMenuManager : public NSObject, public VMStartMenuProxyDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Retains the entries, connects the proxy and brings the start menu to what is wanted.
    VMStartMenuManager *initWithLibraryEntries(VMLibraryEntries *libraryEntries);
    // Once, at the owner's termination.
    void disconnect();

    // "showStartMenu3": 0 never, 1 while the library has a VM, 2 only from the main
    // application.
    int shouldShowStartMenu() const;
    void setShouldShowStartMenu(int value);
    bool startMenuShortcutEnabled() const;
    void setStartMenuShortcutEnabled(bool enabled);
    VMStartMenuHotKey *startMenuShortcut() const { return hotKeyManager_->hotKey(); }
    void setStartMenuShortcut(VMStartMenuHotKey *hotKey);
    // Control-Space, Control-Command-Space, Option-Command-Space, then F1 to F12; made once.
    static const std::vector<NSHolder<VMStartMenuHotKey>> &predefinedStartMenuShortcuts();

    bool shouldStartMenuBeRunning() const;
    bool shouldQuitOnDisconnect() const;
    void updateStartMenu();
    bool isStartMenuAppRunning() const;
    void runStartMenuApp();
    void quitStartMenuApp();
    DUIDocument *selectedDocument();
    void changeSelectedVMUUID(NSString *uuid);
    void showStartMenuForDocument(DUIDocument *document);

    void onStartMenuRefresh() override;
    void onStartMenuPerformAction(const std::string &action, int64 tag,
                                  id representedObject) override;
    void onStartMenuShowMenuSettings() override;
    void onStartMenuSelectIndex(int64 index) override;
    void onHotKeyPressed(id sender);
    void onLibraryEntriesUpdated(NSNotification *notification);
    void onDocumentDidOpenVM(NSNotification *notification);

    VMProcess *process() const { return process_.get(); }
    VMLibraryEntries *libraryEntries() const { return libraryEntries_.get(); }
    NSString *selectedVMUUID() const { return selectedVMUUID_.get(); }
    VMStartMenuHotKeyManager *hotKeyManager() const { return hotKeyManager_.get(); }

protected:
    ~VMStartMenuManager() override;

private:
    void killStrayStartMenus();

    NSHolder<VMStartMenuHotKeyManager> hotKeyManager_;
    NSHolder<VMLibraryEntries> libraryEntries_;
    std::vector<NSHolder<VMLibraryEntry>> observedEntries_;
    NSHolder<VMStartMenuProxy> startMenuProxy_;
    NSHolder<NSString> selectedVMUUID_;
    NSHolder<VMProcess> process_;
    bool launchFailureSaid_ = false;  // a failed launch has been logged
    // The action records of the last "menu.update".
    std::vector<VMStartMenuOfferedAction> offered_;
};
