// Documents and their window controllers: a document stands for one file (its URL is the
// file's path), owns window controllers that show its windows, and is listed by the shared
// document controller, which opens documents by URL and keeps the recent documents.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appKitWindow.h"
#include "foundationError.h"
#include "foundationValues.h"

class NSDocument;

// Window builders stand in for interface files: the window a nib name gives.
using NSWindowBuilder = std::function<NSWindow *()>;
void NSNibRegisterWindowBuilder(const std::string &nibName, NSWindowBuilder builder);

class NSWindowController : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The window is loaded on first use from the nib's builder; a nib name nothing builds
    // gives a titled, closable window.
    NSWindowController *initWithWindowNibName(const std::string &nibName);
    virtual NSWindowController *initWithWindow(NSWindow *window);
    const std::string &windowNibName() const { return nibName_; }

    NSWindow *window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    virtual void windowDidLoad() {}
    // The document is not retained: it owns its window controllers.
    NSDocument *document() const { return document_; }
    virtual void setDocument(NSDocument *document);
    virtual void showWindow(id sender);
    // Closes the window; the document then lets the controller go.
    virtual void close();
    const std::string &windowFrameAutosaveName() const;
    void setWindowFrameAutosaveName(const std::string &name);
    bool shouldCascadeWindows() const { return shouldCascade_; }
    void setShouldCascadeWindows(bool cascade) { shouldCascade_ = cascade; }
    // The window's title from the document's display name.
    void synchronizeWindowTitleWithDocumentName();
    virtual std::string windowTitleForDocumentDisplayName(const std::string &displayName);

protected:
    ~NSWindowController() override;
    // Its window closes: the controller leaves its document, which closes once it holds no
    // controller. What the window's windowWillClose: does for a controller; a subclass that
    // answers windowWillClose: itself calls it last, as the controller may go with it.
    void windowWillCloseLeavesDocument();

private:
    void attachWindow(NSWindow *window);
    std::string nibName_;
    NSHolder<NSWindow> window_;
    NSDocument *document_ = nullptr;  // not retained: the document holds its controllers
    bool shouldCascade_ = true;
};

// updateChangeCount: kinds.
enum NSDocumentChangeType : int {
    NSChangeDone = 0,
    NSChangeUndone = 1,
    NSChangeCleared = 2,
};

class NSDocument : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The URL of the file is its path; nil for a document without a file.
    NSString *fileURL() const { return fileURL_.get(); }
    void setFileURL(NSString *url);
    const std::string &fileType() const { return fileType_; }
    void setFileType(const std::string &type) { fileType_ = type; }
    // The document controller's way in: sets the URL and type, then reads.
    bool initWithContentsOfURL(NSString *url, const std::string &type, NSError **error);
    virtual bool readFromURL(NSString *url, const std::string &type, NSError **error);
    virtual void makeWindowControllers() {}

    // Retained while they belong to the document, in the order added.
    std::vector<NSWindowController *> windowControllers() const
    {
        return NSHeldObjects(controllers_);
    }
    virtual void addWindowController(NSWindowController *controller);
    void removeWindowController(NSWindowController *controller);
    virtual void showWindows();
    // The file's name without its extension, or "Untitled".
    virtual std::string displayName() const;
    virtual NSWindow *windowForSheet();

    bool isDocumentEdited() const { return changeCount_ != 0; }
    void updateChangeCount(NSDocumentChangeType change);

    // Closes the windows and leaves the shared document controller.
    virtual void close();
    // Called by a window controller whose window closed.
    void windowControllerDidClose(NSWindowController *controller);

    virtual bool validateUserInterfaceItem(id item);

protected:
    ~NSDocument() override;

private:
    NSHolder<NSString> fileURL_;
    std::string fileType_;
    std::vector<NSHolder<NSWindowController>> controllers_;
    int changeCount_ = 0;
};

class NSDocumentController : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The first controller made; made (plain) on first use when none was.
    static NSDocumentController *sharedDocumentController();
    static void registerDocumentClass(const NSClassInfo &cls, std::function<NSDocument *()> make);
    // The registered class of that name, or NULL.
    static const NSClassInfo *registeredDocumentClassNamed(const std::string &name);

    // The open documents, not retained by the list's readers.
    std::vector<NSDocument *> documents() const { return NSHeldObjects(documents_); }
    virtual void addDocument(NSDocument *document);
    virtual void removeDocument(NSDocument *document);
    // The open document whose URL equals url, or nil.
    virtual NSDocument *documentForURL(NSString *url);
    // The open document for the URL, shown when display; else a new document of the URL's
    // type that read the URL, added and (display) shown. nil with the error on failure.
    virtual NSDocument *openDocumentWithContentsOfURL(NSString *url, bool display, NSError **error);
    // The URL's extension.
    virtual std::string typeForContentsOfURL(NSString *url, NSError **error);
    // A registered class of the type, else the default class; NULL when none.
    virtual const NSClassInfo *documentClassForType(const std::string &type);
    void setDefaultDocumentClass(const NSClassInfo *cls) { defaultClass_ = cls; }
    // The document of the main window's controller, or nil.
    NSDocument *currentDocument() const;

    // Most recent first, at most maximumRecentDocumentCount, no URL twice.
    const std::vector<std::string> &recentDocumentURLs() const { return recent_; }
    void noteNewRecentDocumentURL(NSString *url);
    void clearRecentDocuments(id sender);
    size_t maximumRecentDocumentCount() const { return 10; }

protected:
    NSDocumentController();
    ~NSDocumentController() override;

private:
    std::vector<NSHolder<NSDocument>> documents_;
    std::vector<std::string> recent_;
    const NSClassInfo *defaultClass_ = nullptr;
};
