// The main application's own controller: the delegate of the shared DUIController. It hears
// the application's launch and termination, decides what opens at launch, weighs quitting
// against its own windows, and keeps the VMs whose windows were open at quit so that they
// open again at the next launch. One instance, made by the main interface, for the life of
// the process. Main thread only.
#pragma once

#include <set>
#include <string>

#include "foundationNotificationCenter.h"
#include "foundationObject.h"

class NSString;

// User defaults of the controller.
extern const char KXRestartOpenLibraryKey[];
extern const char KXRestartDocumentPathsKey[];

class KXController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXController();
    // The delegate of the shared DUIController, or nil.
    static KXController *sharedController();

    // DUIControllerDelegate.
    void controllerWillFinishLaunching(NSNotification *notification);
    void controllerDidFinishLaunching(NSNotification *notification);
    void controllerWillTerminate(NSNotification *notification);
    void controllerDidCancelTerminate(NSNotification *notification);
    // Files that are not VM documents: NO for what the library cannot import.
    bool openFileAtPath(NSString *path);
    int controllerShouldTerminate();
    id documentURLForVMWithUUID(NSString *uuid);

    bool isHelperVMActive() const { return isHelperVMActive_; }
    void setIsHelperVMActive(bool active) { isHelperVMActive_ = active; }
    const std::set<std::string> &documentPathsToOpenOnRestart() const
    {
        return documentPathsToOpenOnRestart_;
    }

protected:
    ~KXController() override;

private:
    // What opens when the launch was not quiet and opened no document itself.
    bool showInitialDocumentsAtLaunch();
    void onDocumentWillCloseAllWindows(NSNotification *notification);
    void onDocumentsWindowsClosed(NSNotification *notification);
    void onFavoriteDocumentDidOpen(NSNotification *notification);

    bool isHelperVMActive_ = false;
    std::set<std::string> documentPathsToOpenOnRestart_;
};

// Whether one of the document's windows is a visible VM window.
bool KXDocumentHasVisibleVMWindow(NSObject *document);
