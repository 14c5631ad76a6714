// The helper application's own controller: the delegate of the shared DUIController. It keeps
// the VM library list and the start-menu server while the helper runs, tells the document
// controller which files the helper opens, gives each document its delegate, and hands
// actions that need the main application's windows over to the main application by launching
// it with the document and the action. One instance, made by main, for the life of the
// process. Main thread only.
#pragma once

#include <string>

#include "foundationNotificationCenter.h"
#include "foundationObject.h"

class DUIAction;
class NSDocument;
class NSDictionary;
class NSError;
class NSString;
class VMLibraryEntries;
class VMStartMenuManager;

// The type name of the helper's VM documents.
extern const char HXDocumentTypeName[];

class HXController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The first use reports where the helper runs from (before the log is open).
    HXController();
    // The delegate of the shared DUIController, or nil.
    static HXController *sharedController();

    VMLibraryEntries *libraryEntries() const { return libraryEntries_.get(); }
    VMStartMenuManager *startMenuManager() const { return startMenuManager_.get(); }

    // DUIControllerDelegate.
    void controllerWillFinishLaunching(NSNotification *notification);
    void controllerDidFinishLaunching(NSNotification *notification);
    int controllerShouldTerminate();
    id createDelegateForDocument(id document);
    // The document type for a file that normalises to a VM; nil with the normalisation's
    // error otherwise.
    NSString *typeForContentsOfURL(NSString *url, NSError **error);
    // "DUIDocument" for the helper's type, else nil.
    NSString *documentClassForType(NSString *type);
    // The URL of the first library entry with the UUID, or nil.
    NSString *documentURLForVMWithUUID(NSString *uuid);

    // Launches the main application quietly with the one action record; YES when the launch
    // was started.
    bool launchHalvarUIWithActionInfo(NSDictionary *actionInfo);
    // Hands the action on the document to the main application and terminates; a failed
    // launch is logged and the helper keeps running. A nil action does nothing.
    void performActionInHalvarUI(DUIAction *action, NSObject *document);

protected:
    ~HXController() override;

private:
    NSHolder<VMStartMenuManager> startMenuManager_;
    NSHolder<VMLibraryEntries> libraryEntries_;
};
