// The application's document controller. It turns any URL naming a VM (a bundle, a
// configuration file inside or outside one) into the one URL of its document and the
// configuration file the VM manager opens; opens documents, optionally powering their VM on,
// and holds back opens that arrive before the application is ready; closes every document
// for a quit in two passes, waiting for each tear-down in a nested event loop; keeps the
// document menus address, forwards their commands, and ejects a host disc from a running VM.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "appKitDocument.h"

class DUIActionController;
class NSMenuItem;
class NSNotification;

extern const char DUIDocumentControllerNewDocumentNotification[];
extern const char DUIDocumentControllerNewDocumentURLKey[];
extern const char DUIDocumentControllerNewDocumentDoDisplayKey[];
extern const char DUIDocumentControllerAllDocumentsWindowsClosedNotification[];

// The codes of the controller's errors in DUIErrorDomain.
enum DUIDocumentControllerError : long {
    DUIDocumentControllerVMNotFound = 1,
    DUIDocumentControllerUnknownBundleType = 2,
    DUIDocumentControllerUnknownFileType = 3,
    DUIDocumentControllerBundleOpen = 4,
    DUIDocumentControllerAppInitializing = 5,
};

class DUIDocumentController : public NSDocumentController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Makes the application's document controller once.
    static void initialize();
    static DUIDocumentController *sharedDocumentController();
    // Autoreleased; the message is the localised description, nothing else is kept.
    static NSError *makeError(NSString *message, long code);
    // The configuration file of a bundle, or nil with error 4.
    static NSString *configFileForBundlePath(NSString *bundlePath, NSError **error);
    // The document URL of url, its configuration file in ruxPath; nil with the error when
    // url names no VM. Either out-pointer may be null.
    static NSString *normalizeURL(NSString *url, NSString **ruxPath, NSError **error);
    // YES (after a modal alert) when a bundle of that name exists in the directory.
    static bool alertIfBundleExistsAtPath(NSString *directory, NSString *filename);

    void finishInitialization();
    NSDocument *openDocumentWithContentsOfURL(NSString *url, bool display, bool powerOn,
                                              NSError **error);
    NSDocument *openDocumentWithContentsOfURL(NSString *url, bool display,
                                              NSError **error) override;
    NSDocument *documentForURL(NSString *url) override;
    NSDocument *currentDocumentForMenu() const;
    NSArray *draggableDocumentPathExtensions() const;
    NSString *defaultVMLocation() const;
    bool handleEjectForHostCDROMNumber(int number);
    DUIActionController *actionController() const { return actionController_.get(); }
    void pushActionController(DUIActionController *controller);
    bool hasDocuments() const { return !documents().empty(); }

    // Tears every document down for a quit (windows first, then VMs and documents).
    void closeAllDocuments();
    bool isDocumentClosePending() const { return isDocumentClosePending_; }
    void setDocumentClosePending(bool pending) { isDocumentClosePending_ = pending; }
    // Reports YES to the delegate at once: VM documents have nothing to save.
    void reviewUnsavedDocumentsWithAlertTitle(NSString *title, bool cancellable, id delegate,
                                              SEL didReviewAllSelector, void *contextInfo);
    std::string typeForContentsOfURL(NSString *url, NSError **error) override;
    const NSClassInfo *documentClassForType(const std::string &type) override;

    bool validateMenuItem(NSMenuItem *item);
    bool validateUserInterfaceItem(id item);
    bool respondsToSelector(SEL sel) const override;
    const NSMethodSignature *methodSignatureForSelector(SEL sel) const override;
    void forwardInvocation(NSInvocation &invocation) override;
    void removeDocument(NSDocument *document) override;

    // Notification and completion callbacks.
    void windowDidBecomeMain(NSNotification *notification);
    void controllerDidFinishLaunching(NSNotification *notification);
    void onDocumentDidOpenVMForDisplay(NSNotification *notification);
    void onDocumentCloseOperationComplete(NSDocument *document, bool success, int *status);

private:
    DUIDocumentController() = default;
    ~DUIDocumentController() override;
    bool tearDownDocuments(const std::vector<NSDocument *> &documents,
                           bool shouldCloseDocumentAndVM);
    void updateLastActiveDocumentWithWindow(NSWindow *window);
    void setLastActiveDocument(NSDocument *document);

    NSHolder<NSDocument> lastActiveDocument_;
    NSHolder<DUIActionController> actionController_;
    bool isDocumentClosePending_ = false;
    // Opens before the application was ready: (URL, display), in arrival order.
    std::vector<std::pair<std::string, bool>> *pendingDocumentOpens_ = nullptr;
};
