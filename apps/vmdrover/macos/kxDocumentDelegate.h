// The application's delegate of one VM document, made for every document the application
// opens: it owns the document's device menus and, when the preference enables the feature,
// its full-screen title bar, and puts the VM menu's action controller in
// front of the document's own, answering it as its interface delegate. Lives as long as its
// document, which owns it. Main thread only.
#pragma once

#include "appKitResponder.h"

class DUIDocument;
class KXVMFullScreenTitleBarController;
class KXVMSingleWindowController;
class VMSeamworkConsoleWindowController;
class KXVMSnapshotController;
class NSArray;
class VMDeviceMenuManager;
class VMGHIFileDialogController;
class VMStartMenuManager;

class KXDocumentDelegate : public NSResponder {
public:
    KXDocumentDelegate();  // out of line, where the held types are complete
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained. Returns this.
    KXDocumentDelegate *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }
    VMDeviceMenuManager *deviceMenuManager() const { return deviceMenuMgr_.get(); }
    // The application controller's.
    VMStartMenuManager *startMenuManager() const;
    // The document's VM window controller: the existing one or nil, or one made when needed.
    KXVMSingleWindowController *singleWindowController() const;
    KXVMSingleWindowController *singleWindowControllerCreateIfNeeded();
    // The same for the Seamwork console window.
    VMSeamworkConsoleWindowController *seamworkConsoleWindowController() const;
    VMSeamworkConsoleWindowController *seamworkConsoleWindowControllerCreateIfNeeded();
    // Made on first use, kept for the document's life.
    KXVMSnapshotController *snapshotController();
    // Made at init when the full-screen title-bar preference is on, else nil; retained.
    KXVMFullScreenTitleBarController *fullScreenTitleBarController() const
    {
        return fullScreenTitleBarController_.get();
    }
    void setFullScreenTitleBarController(KXVMFullScreenTitleBarController *controller);

    // Host files to be opened by a guest application: when some lie where the guest cannot
    // reach them the file dialog asks the user and answers the target itself; else, or while
    // that dialog is up, the target hears at once (all mapped: 1; busy: 3). The target's
    // selector receives the result code (integer), the mapped files and contextInfo.
    VMGHIFileDialogController *ghiFileDialogController() const
    {
        return ghiFileDialogController_.get();
    }
    void handleMappedDocuments(NSArray *mappedFiles, NSArray *unmappedFiles, id target,
                               SEL selector, void *contextInfo);

    // Whether the document's input goes to the guest: as the key window's first responder
    // says when it is a guest screen view, else not.
    bool shouldSendInputToGuest() const;

    // The document's snapshot actions, handed to the snapshot controller; the window shown
    // comes to the front.
    void takeSnapshot();
    void revertToParentSnapshot();
    void showSnapshots();
    void showRollback();

    // The document's settings window: as it was or on the browser, on the category that edits
    // the device, or on the category of the type (any other value shows the browser).
    void delegateShowVMSettings();
    void delegateShowSettingsForDevice(id device);
    void delegateShowSettingsForCategory(id category);

protected:
    ~KXDocumentDelegate() override;

private:
    DUIDocument *document_ = nullptr;
    NSHolder<VMDeviceMenuManager> deviceMenuMgr_;
    NSHolder<KXVMSnapshotController> snapshotController_;
    NSHolder<VMGHIFileDialogController> ghiFileDialogController_;
    NSHolder<KXVMFullScreenTitleBarController> fullScreenTitleBarController_;
};
