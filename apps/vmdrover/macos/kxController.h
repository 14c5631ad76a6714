// The main application's own controller: the delegate of the shared DUIController. It owns
// the shell's application-wide objects (the library store, the start-menu server, the helper
// hand-over), decides what opens at launch, weighs quitting against its own windows, keeps
// the VMs whose windows were open at quit so that they open again at the next launch, and
// serves the application-level commands. One instance, made by the main interface, for the
// life of the process. Main thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "foundationNotificationCenter.h"
#include "foundationObject.h"
#include "foundationValues.h"

class KXDockerControllerProxy;
class KXLibraryEntries;
class NSArray;
class NSDocument;
class NSEvent;
class NSMenu;
class NSMenuItem;
class NSString;
class VMStartMenuManager;

// User defaults of the controller.
extern const char KXRestartOpenLibraryKey[];
extern const char KXRestartDocumentPathsKey[];
// The maker's feedback page.
extern const char KXFeedbackURL[];

class KXController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXController();
    // The delegate of the shared DUIController, or nil.
    static KXController *sharedController();

    // DUIControllerDelegate.
    // A new document delegate for the document (autoreleased: the document keeps it).
    id createDelegateForDocument(id document);
    void controllerWillFinishLaunching(NSNotification *notification);
    void controllerDidFinishLaunching(NSNotification *notification);
    void controllerWillTerminate(NSNotification *notification);
    void controllerDidCancelTerminate(NSNotification *notification);
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Files that are not VM documents: NO for what the library cannot import.
    bool openFileAtPath(NSString *path);
    int controllerShouldTerminate();
    // The file URL of the library entry last seen with that VM UUID, or nil.
    id documentURLForVMWithUUID(NSString *uuid);

    // "isHelperVMActive" is observable.
    bool isHelperVMActive() const { return isHelperVMActive_; }
    void setIsHelperVMActive(bool active)
    {
        if (active == isHelperVMActive_) {
            return;
        }
        willChangeValueForKey("isHelperVMActive");
        isHelperVMActive_ = active;
        didChangeValueForKey("isHelperVMActive");
    }
    const std::set<std::string> &documentPathsToOpenOnRestart() const
    {
        return documentPathsToOpenOnRestart_;
    }
    // Nil until launching has finished, and again once the application terminates.
    KXLibraryEntries *libraryEntries() const { return libraryEntries_.get(); }
    VMStartMenuManager *startMenuManager() const { return startMenuManager_.get(); }
    KXDockerControllerProxy *dockerControllerProxy() const { return dockerControllerProxy_.get(); }
    NSDocument *currentDocument() const;

    // Commands (sender: the menu item).
    void sendFeedback(id sender);
    void showVMLibrary(id sender);
    void showVMLibraryFromDock(id sender);
    void importDocument(id sender);
    // The new-VM assistant.
    void showNewVMWizard(id sender);
    // The physical-PC migration assistant (one at a time).
    void importPhysicalMachine(id sender);
    // The help windows: the open-source acknowledgments, the licence agreement and the
    // support report (which runs the support tool).
    void showOpenSourceLicenses(id sender);
    void showEULA(id sender);
    void runSupportScript(id sender);
    // The preferences window.
    void showPrefs(id sender);
    bool validateMenuItem(id item);

    // The VM menu (rebuilt first) and the View menu of the main menu; nil without them.
    NSMenu *vmMenu();
    NSMenu *viewMenu() const;
    // Drops the current VM's device items and adds the current document's ones again.
    void updateVMMenu(NSMenu *menu);
    // Menu delegate: the VM menu is rebuilt as it opens, the full-screen title-bar settings
    // menu refilled with the current document's title-bar settings (or a VM-less one's).
    void menuNeedsUpdate(NSMenu *menu);
    // YES for the submenu of the View menu's title-bar settings item.
    bool isFullScreenTitleBarMenu(NSMenu *menu) const;
    void updateFullScreenTitleBarMenu(NSMenu *menu);
    // Menu delegate of the View menu: the enabled item of the key and exact modifiers, also
    // while the menu is out of the menu bar.
    bool menuHasKeyEquivalent(NSMenu *menu, NSEvent *event, id *target, SEL *action);
    // The library item is checked while the library window is main.
    void updateWindowsMenu(NSMenu *menu);
    // A copy of the library item that also brings the application forward; empty without it.
    NSArray *dockMenuItems() const;

protected:
    ~KXController() override;

private:
    // What opens when the launch was not quiet and opened no document itself.
    bool showInitialDocumentsAtLaunch();
    // With exactly one library entry: its VM's window, not powered on.
    bool openVMIfOnlyOne();
    void showLibraryWithDocuments(const std::vector<NSDocument *> &documents);
    // The menus' part of launching.
    void setUpMenusAtLaunch();
    // The Windows menu's item that shows the library, or nil.
    NSMenuItem *libraryMenuItem(NSMenu *windowsMenu) const;
    void onDocumentWillCloseAllWindows(NSNotification *notification);
    void onDocumentsWindowsClosed(NSNotification *notification);
    void onFavoriteDocumentDidOpen(NSNotification *notification);

    bool isHelperVMActive_ = false;
    std::set<std::string> documentPathsToOpenOnRestart_;
    NSHolder<VMStartMenuManager> startMenuManager_;
    NSHolder<KXDockerControllerProxy> dockerControllerProxy_;
    NSHolder<KXLibraryEntries> libraryEntries_;
    // Foreign files handed over before launching finished; imported once it has.
    std::vector<NSHolder<NSString>> filesToImportAtStartup_;
};

// Whether one of the document's windows is a visible VM window.
bool KXDocumentHasVisibleVMWindow(NSObject *document);
