/*
 * Ties documents, their window controllers and the shared document controller together. Opening a
 * URL picks a class, makes the document through its registered factory, lets it read, lists it,
 * and then makes and shows its windows. Ownership runs downwards: the document controller holds
 * documents, a document holds window controllers and a window controller holds its window, while
 * the pointers back up are plain and are cleared on the way out. Closing runs from either end,
 * from a window up to its document or from a document down to its windows, and both paths hold
 * temporary references because the object at work may be released midway.
 */
#include "appKitDocument.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "appKitApplication.h"
#include "log.h"

namespace {

// Built on first use, so a builder can be registered during static initialisation, whatever the
// order of the source files.
std::map<std::string, NSWindowBuilder> &Builders()
{
    static std::map<std::string, NSWindowBuilder> builders;
    return builders;
}

// Keyed by the address of the class info, which is stable because each Class() returns a static
// object.
std::map<const NSClassInfo *, std::function<NSDocument *()>> &DocumentFactories()
{
    static std::map<const NSClassInfo *, std::function<NSDocument *()>> factories;
    return factories;
}

// Not retained. The constructor fills it and the destructor empties it.
NSDocumentController *gSharedDocumentController = nullptr;

// The part after the last slash, trailing slashes ignored: "/a/b/" gives "b". A lone "/" is not
// trimmed and gives an empty string.
std::string LastComponent(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string Extension(const std::string &path)
{
    std::string name = LastComponent(path);
    size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives an empty string,
    // "a.tar.gz" gives "gz".
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

}  // namespace

void NSNibRegisterWindowBuilder(const std::string &nibName, NSWindowBuilder builder)
{
    Builders()[nibName] = std::move(builder);
}

// Window controllers.

const NSClassInfo &NSWindowController::Class()
{
    static const NSClassInfo info(
        "NSWindowController", &NSResponder::Class(),
        {{"showWindow:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<NSWindowController *>(self)->showWindow(inv.arguments()[0].object);
              return NSArgument();
          }},
         {"windowWillClose:", "v@:@", [](id self, NSInvocation &) {
              static_cast<NSWindowController *>(self)->windowWillCloseLeavesDocument();
              return NSArgument();
          }}});
    return info;
}

// Does nothing without a document. That is also the state NSDocument::close puts a controller in
// before closing its window, so the close does not come back to the document.
void NSWindowController::windowWillCloseLeavesDocument()
{
    if (document_ != nullptr) {
        document_->windowControllerDidClose(this);
    }
}

NSWindowController *NSWindowController::initWithWindowNibName(const std::string &nibName)
{
    nibName_ = nibName;
    return this;
}

NSWindowController *NSWindowController::initWithWindow(NSWindow *window)
{
    if (window != nullptr) {
        attachWindow(window);
    }
    return this;
}

void NSWindowController::attachWindow(NSWindow *window)
{
    // The window is stored first because the following calls go through window_. Being the
    // delegate is what brings windowWillClose: to this controller.
    window_.reset(window);
    window_->setDelegate(this);
    window_->setWindowController(this);
}

NSWindowController::~NSWindowController()
{
    if (window_ != nullptr) {
        // The window may outlive the controller, so its pointers back are cleared; a delegate that
        // someone else set since then is left alone.
        if (window_->delegate() == this) {
            window_->setDelegate(nullptr);
        }
        window_->setWindowController(nullptr);
    }
}

NSWindow *NSWindowController::window()
{
    // Without a nib name there is nothing to load, and the result stays nil. A builder that
    // returns nil also gives nil, and is asked again on the next call.
    if (window_ == nullptr && !nibName_.empty()) {
        auto found = Builders().find(nibName_);
        NSHolder<NSWindow> window;
        if (found != Builders().end()) {
            window = NSAdopt(found->second());
        } else {
            window = NSAdopt(
                (new NSWindow)
                    ->initWithContentRect(NSMakeRect(0, 0, 640, 480),
                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
                                          NSBackingStoreBuffered, true));
        }
        if (window != nullptr) {
            // Attached before windowDidLoad runs, so an override that calls window() gets this
            // window and does not start a second load. The edited mark is set here because
            // updateChangeCount skips controllers whose window is not loaded.
            attachWindow(window.get());
            if (document_ != nullptr) {
                window->setDocumentEdited(document_->isDocumentEdited());
            }
            windowDidLoad();
            synchronizeWindowTitleWithDocumentName();
        }
    }
    return window_.get();
}

void NSWindowController::setDocument(NSDocument *document)
{
    document_ = document;
    // An unloaded window needs no title yet, as window() sets it on loading. A nil document leaves
    // the old title in place.
    if (window_ != nullptr) {
        synchronizeWindowTitleWithDocumentName();
    }
}

void NSWindowController::showWindow(id)
{
    if (NSWindow *w = window()) {
        w->makeKeyAndOrderFront(this);
    }
}

void NSWindowController::close()
{
    if (window_ == nullptr) {
        return;
    }
    // Closing the window can make the document drop this controller, perhaps its last reference,
    // while the call is still running.
    const NSHolder<NSWindowController> kept(this);
    window_->close();
}

const std::string &NSWindowController::windowFrameAutosaveName() const
{
    // Static because a reference is returned. Reading the name does not load the window, whereas
    // setting it does.
    static const std::string none;
    return window_ != nullptr ? window_->frameAutosaveName() : none;
}

void NSWindowController::setWindowFrameAutosaveName(const std::string &name)
{
    if (NSWindow *w = window()) {
        w->setFrameAutosaveName(name);
    }
}

void NSWindowController::synchronizeWindowTitleWithDocumentName()
{
    if (document_ != nullptr && window_ != nullptr) {
        window_->setTitle(windowTitleForDocumentDisplayName(document_->displayName()));
    }
}

std::string NSWindowController::windowTitleForDocumentDisplayName(const std::string &displayName)
{
    return displayName;
}

// Documents.

const NSClassInfo &NSDocument::Class()
{
    static const NSClassInfo info(
        "NSDocument", &NSObject::Class(),
        {{"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &inv) {
              return NSArgument::Integer(static_cast<NSDocument *>(self)->validateUserInterfaceItem(
                  inv.arguments()[0].object));
          }}});
    return info;
}

NSDocument::~NSDocument()
{
    // A controller retained elsewhere can outlive the document, and would otherwise keep a
    // dangling pointer to it.
    for (const NSHolder<NSWindowController> &controller : controllers_) {
        controller->setDocument(nullptr);
    }
}

void NSDocument::setFileURL(NSString *url)
{
    fileURL_.reset(url);
}

bool NSDocument::initWithContentsOfURL(NSString *url, const std::string &type, NSError **error)
{
    // Set before reading, so that an override of readFromURL can use them; they stay set when the
    // read fails.
    setFileURL(url);
    setFileType(type);
    return readFromURL(url, type, error);
}

bool NSDocument::readFromURL(NSString *, const std::string &, NSError **error)
{
    if (error != nullptr) {
        *error = NSError::errorWithDomain("NSCocoaErrorDomain", 256, nullptr);
    }
    return false;
}

void NSDocument::addWindowController(NSWindowController *controller)
{
    // A controller already in the list is ignored, so it is held once and a single removal lets it
    // go.
    if (controller == nullptr ||
        std::find(controllers_.begin(), controllers_.end(), controller) != controllers_.end()) {
        return;
    }
    controllers_.emplace_back(controller);
    controller->setDocument(this);
}

void NSDocument::removeWindowController(NSWindowController *controller)
{
    auto found = std::find(controllers_.begin(), controllers_.end(), controller);
    if (found == controllers_.end()) {
        return;
    }
    // The list's reference moves to a local, which keeps the controller alive through setDocument
    // even if the list was its last owner.
    const NSHolder<NSWindowController> held = std::move(*found);
    controllers_.erase(found);
    controller->setDocument(nullptr);
}

void NSDocument::windowControllerDidClose(NSWindowController *controller)
{
    // If this was the last controller, close() takes the document off the shared list, which may
    // hold the last reference to it.
    const NSHolder<NSDocument> kept(this);
    removeWindowController(controller);
    if (controllers_.empty()) {
        close();
    }
}

void NSDocument::showWindows()
{
    // Iterates over a copy, since showing a window can run code that adds or removes controllers.
    const std::vector<NSHolder<NSWindowController>> controllers = controllers_;
    for (const NSHolder<NSWindowController> &controller : controllers) {
        controller->showWindow(this);
    }
}

std::string NSDocument::displayName() const
{
    if (fileURL_ == nullptr) {
        return "Untitled";
    }
    std::string name = LastComponent(fileURL_->UTF8String());
    size_t dot = name.rfind('.');
    // "/a/report.txt" gives "report", and ".profile" keeps its whole name.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

NSWindow *NSDocument::windowForSheet()
{
    // Loads the first controller's window if it is not loaded yet.
    return controllers_.empty() ? nullptr : controllers_.front()->window();
}

void NSDocument::updateChangeCount(NSDocumentChangeType change)
{
    switch (change) {
        case NSChangeDone:
            changeCount_++;
            break;
        case NSChangeUndone:
            // The count may go below zero, which still counts as edited: clear it, undo once (-1,
            // edited), then redo (0, unedited).
            changeCount_--;
            break;
        case NSChangeCleared:
            changeCount_ = 0;
            break;
    }
    for (NSWindowController *controller : NSHeldObjects(controllers_)) {
        // window() would load a missing window, so controllers without one are passed over.
        if (controller->isWindowLoaded()) {
            controller->window()->setDocumentEdited(isDocumentEdited());
        }
    }
}

void NSDocument::close()
{
    const NSHolder<NSDocument> kept(this);
    const std::vector<NSHolder<NSWindowController>> controllers = controllers_;
    for (const NSHolder<NSWindowController> &controller : controllers) {
        // Removed before its window closes, so the controller has no document to report to and
        // close() is not entered again. The copied list keeps each controller alive meanwhile.
        removeWindowController(controller.get());
        controller->close();
    }
    NSDocumentController::sharedDocumentController()->removeDocument(this);
}

bool NSDocument::validateUserInterfaceItem(id item)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    // An item is valid when this document's class answers its action, so a subclass enables an
    // item by registering the selector.
    return ui != nullptr && ui->action() != nullptr && respondsToSelector(ui->action());
}

// The document controller.

const NSClassInfo &NSDocumentController::Class()
{
    static const NSClassInfo info("NSDocumentController", &NSObject::Class());
    return info;
}

NSDocumentController::NSDocumentController()
{
    // The first controller made becomes the shared one, so a subclass must be created before
    // anything calls sharedDocumentController.
    if (gSharedDocumentController == nullptr) {
        gSharedDocumentController = this;
    }
}

NSDocumentController::~NSDocumentController()
{
    if (gSharedDocumentController == this) {
        gSharedDocumentController = nullptr;
    }
}

NSDocumentController *NSDocumentController::sharedDocumentController()
{
    if (gSharedDocumentController == nullptr) {
        // The result is not lost: the constructor stores it in gSharedDocumentController.
        new NSDocumentController;
    }
    return gSharedDocumentController;
}

void NSDocumentController::registerDocumentClass(const NSClassInfo &cls,
                                                 std::function<NSDocument *()> make)
{
    DocumentFactories()[&cls] = std::move(make);
}

const NSClassInfo *NSDocumentController::registeredDocumentClassNamed(const std::string &name)
{
    for (const auto &[cls, make] : DocumentFactories()) {
        if (name == cls->name()) {
            return cls;
        }
    }
    return nullptr;
}

void NSDocumentController::addDocument(NSDocument *document)
{
    if (document != nullptr &&
        std::find(documents_.begin(), documents_.end(), document) == documents_.end()) {
        documents_.emplace_back(document);
    }
}

void NSDocumentController::removeDocument(NSDocument *document)
{
    auto found = std::find(documents_.begin(), documents_.end(), document);
    if (found != documents_.end()) {
        // leak() empties the holder, so erasing it releases nothing; the reference goes with the
        // autorelease pool, and a caller's plain pointer stays valid until then.
        found->leak()->autorelease();  // the list's reference outlives the call
        documents_.erase(found);
    }
}

NSDocument *NSDocumentController::documentForURL(NSString *url)
{
    if (url == nullptr) {
        return nullptr;
    }
    for (const NSHolder<NSDocument> &document : documents_) {
        // Paths are compared as plain text, so two spellings of one file count as different
        // documents.
        if (document->fileURL() != nullptr &&
            document->fileURL()->UTF8String() == url->UTF8String()) {
            return document.get();
        }
    }
    return nullptr;
}

NSDocument *NSDocumentController::openDocumentWithContentsOfURL(NSString *url, bool display,
                                                                NSError **error)
{
    if (NSDocument *open = documentForURL(url)) {
        if (display) {
            open->showWindows();
        }
        return open;
    }
    std::string type = typeForContentsOfURL(url, error);
    const NSClassInfo *cls = documentClassForType(type);
    auto factory = cls != nullptr ? DocumentFactories().find(cls) : DocumentFactories().end();
    if (factory == DocumentFactories().end()) {
        if (error != nullptr) {
            *error = NSError::errorWithDomain("NSCocoaErrorDomain", 256, nullptr);
        }
        return nullptr;
    }
    // Owns the new document until the list takes its own reference; when reading fails, it is
    // released here, before being listed or given any windows.
    const NSHolder<NSDocument> held = NSAdopt(factory->second());
    NSDocument *document = held.get();
    if (!document->initWithContentsOfURL(url, type, error)) {
        return nullptr;
    }
    // Listed before its window controllers are made, so code run while making them can already
    // find the document by its URL.
    addDocument(document);
    document->makeWindowControllers();
    if (display) {
        document->showWindows();
    }
    return document;
}

std::string NSDocumentController::typeForContentsOfURL(NSString *url, NSError **)
{
    return url != nullptr ? Extension(url->UTF8String()) : std::string();
}

const NSClassInfo *NSDocumentController::documentClassForType(const std::string &)
{
    return defaultClass_;
}

NSDocument *NSDocumentController::currentDocument() const
{
    NSWindow *main = NSApp->mainWindow();
    // The main window's controller need not be an NSWindowController; the cast then gives nil, and
    // so does this method.
    auto *controller =
        main != nullptr ? dynamic_cast<NSWindowController *>(main->windowController()) : nullptr;
    return controller != nullptr ? controller->document() : nullptr;
}

void NSDocumentController::noteNewRecentDocumentURL(NSString *url)
{
    if (url == nullptr) {
        return;
    }
    const std::string &path = url->UTF8String();
    // Removing the path first keeps it unique and moves it to the front: noting c in a, b, c gives
    // c, a, b. An eleventh path pushes out the oldest.
    recent_.erase(std::remove(recent_.begin(), recent_.end(), path), recent_.end());
    recent_.insert(recent_.begin(), path);
    if (recent_.size() > maximumRecentDocumentCount()) {
        recent_.resize(maximumRecentDocumentCount());
    }
}

void NSDocumentController::clearRecentDocuments(id)
{
    recent_.clear();
}
