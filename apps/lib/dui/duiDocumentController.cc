#include "duiDocumentController.h"

#include <sys/stat.h>

#include "appKitMenu.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentActionController.h"
#include "duiGlue.h"
#include "duiHost.h"
#include "duiLocalized.h"
#include "duiVM.h"
#include "duiVMDeviceProxy.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationUserDefaults.h"
#include "log.h"

using ns::String;

const char DUIDocumentControllerNewDocumentNotification[] =
    "DUIDocumentControllerNewDocumentNotification";
const char DUIDocumentControllerNewDocumentURLKey[] = "DUIDocumentControllerNewDocumentURLKey";
const char DUIDocumentControllerNewDocumentDoDisplayKey[] =
    "DUIDocumentControllerNewDocumentDoDisplayKey";
const char DUIDocumentControllerAllDocumentsWindowsClosedNotification[] =
    "DUI_DOCUMENT_CONTROLLER_ALL_DOCUMENTS_WINDOWS_CLOSED";

namespace {

const char kBundleExtension[] = "ombrixvm";
const short kCloseWakeSubtype = 0x6364;

using ns::Sel;

std::string LastComponent(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The path without its last component ("" for a bare name).
std::string Parent(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? std::string() : trimmed.substr(0, slash == 0 ? 1 : slash);
}

// The text after the last "." of the last component; none for a name starting with it.
std::string Extension(const std::string &path)
{
    std::string name = LastComponent(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string WithoutExtension(const std::string &name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

enum class Kind { None, File, Directory };

Kind KindAt(const std::string &path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        return Kind::None;
    }
    return S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
}

bool IsConfigExtension(const std::string &extension)
{
    return extension == "rux" || extension == "cfg";
}

void SetError(NSError **out, NSError *error)
{
    if (out != nullptr) {
        *out = error;
    }
}

// Type codes: the result, self, _cmd, then one per argument; "^" marks a pointer to the next.
int ArgumentCount(const NSMethodSignature *signature)
{
    int codes = 0;
    for (const char *c = signature != nullptr ? signature->types : ""; c != nullptr && *c; c++) {
        codes += *c != '^';
    }
    return codes - 1;
}

NSArgument NotificationCall(id self, NSInvocation &inv,
                            void (DUIDocumentController::*member)(NSNotification *))
{
    auto *notification = dynamic_cast<NSNotification *>(inv.arguments()[0].object);
    (static_cast<DUIDocumentController *>(self)->*member)(notification);
    return {};
}

}  // namespace

const NSClassInfo &DUIDocumentController::Class()
{
    static const NSClassInfo info(
        "DUIDocumentController", &NSDocumentController::Class(),
        {{"windowDidBecomeMain:", "v@:@",
          [](id self, NSInvocation &inv) {
              return NotificationCall(self, inv, &DUIDocumentController::windowDidBecomeMain);
          }},
         {"controllerDidFinishLaunching:", "v@:@",
          [](id self, NSInvocation &inv) {
              return NotificationCall(self, inv,
                                      &DUIDocumentController::controllerDidFinishLaunching);
          }},
         {"onDocumentDidOpenVMForDisplay:", "v@:@",
          [](id self, NSInvocation &inv) {
              return NotificationCall(self, inv,
                                      &DUIDocumentController::onDocumentDidOpenVMForDisplay);
          }},
         {"onDocument:closeOperationComplete:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentController *>(self)->onDocumentCloseOperationComplete(
                  dynamic_cast<NSDocument *>(inv.arguments()[0].object),
                  inv.arguments()[1].integer != 0,
                  reinterpret_cast<int *>((intptr_t)inv.arguments()[2].integer));
              return NSArgument();
          }},
         {"validateMenuItem:", "c@:@",
          [](id self, NSInvocation &inv) {
              auto *item = dynamic_cast<NSMenuItem *>(inv.arguments()[0].object);
              return NSArgument::Integer(
                  item != nullptr &&
                  static_cast<DUIDocumentController *>(self)->validateMenuItem(item));
          }},
         {"validateUserInterfaceItem:", "c@:@", [](id self, NSInvocation &inv) {
              return NSArgument::Integer(
                  static_cast<DUIDocumentController *>(self)->validateUserInterfaceItem(
                      inv.arguments()[0].object));
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentController);

void DUIDocumentController::initialize()
{
    sharedDocumentController();
}

DUIDocumentController *DUIDocumentController::sharedDocumentController()
{
    static DUIDocumentController *shared = [] {
        NSDocumentController::registerDocumentClass(DUIDocument::Class(),
                                                    [] { return new DUIDocument; });
        auto *controller = new DUIDocumentController;
        controller->setDefaultDocumentClass(&DUIDocument::Class());
        return controller;
    }();
    return shared;
}

DUIDocumentController::~DUIDocumentController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    delete pendingDocumentOpens_;
}

NSError *DUIDocumentController::makeError(NSString *message, long code)
{
    NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
    if (message != nullptr) {
        userInfo->setObject(message, NSLocalizedDescriptionKey);
    }
    return NSError::errorWithDomain(DUIErrorDomain, code, userInfo);
}

NSString *DUIDocumentController::configFileForBundlePath(NSString *bundlePath, NSError **error)
{
    const std::string bundle = bundlePath != nullptr ? bundlePath->UTF8String() : std::string();
    std::string base = bundle + "/" + WithoutExtension(LastComponent(bundle));
    for (const char *extension : {".rux", ".cfg"}) {
        if (KindAt(base + extension) == Kind::File) {
            return String(base + extension);
        }
    }
    NSArray *entries = bundle.empty()
                           ? nullptr
                           : NSFileManager::defaultManager()->directoryContentsAtPath(bundlePath);
    for (CFIndex i = 0; entries != nullptr && i < entries->count(); i++) {
        auto *entry = dynamic_cast<NSString *>(entries->objectAtIndex(i));
        if (entry == nullptr || !IsConfigExtension(Extension(entry->UTF8String()))) {
            continue;
        }
        std::string path = bundle + "/" + entry->UTF8String();
        if (KindAt(path) == Kind::File) {
            return String(path);
        }
    }
    SetError(error, makeError(DUILocalizedFormat("@&!*@*@(msg.dui.bundleOpenError)Bundle \"%s\" "
                                                 "is damaged and cannot be opened.",
                                                 bundle.c_str()),
                              DUIDocumentControllerBundleOpen));
    return nullptr;
}

NSString *DUIDocumentController::normalizeURL(NSString *url, NSString **ruxPath, NSError **error)
{
    const std::string path = url != nullptr ? url->UTF8String() : std::string();
    const std::string extension = Extension(path);
    NSString *documentPath = nullptr;
    NSString *configPath = nullptr;
    NSError *failure = nullptr;
    switch (KindAt(path)) {
        case Kind::None:
            failure = makeError(
                DUILocalizedFormat("@&!*@*@(msg.dui.vmNotFoundError)\"%s\" does not exist.",
                                   path.c_str()),
                DUIDocumentControllerVMNotFound);
            break;
        case Kind::Directory:
            if (extension != kBundleExtension) {
                failure = makeError(
                    DUILocalizedFormat("@&!*@*@(msg.dui.unknownBundleTypeError)Unknown bundle type "
                                       "\"%s\".",
                                       extension.c_str()),
                    DUIDocumentControllerUnknownBundleType);
            } else if ((configPath = configFileForBundlePath(url, &failure)) != nullptr) {
                documentPath = url;
            }
            break;
        case Kind::File:
            if (!IsConfigExtension(extension)) {
                failure = makeError(
                    DUILocalizedFormat("@&!*@*@(msg.dui.unknownFileTypeError)Unknown file type "
                                       "\"%s\".",
                                       extension.c_str()),
                    DUIDocumentControllerUnknownFileType);
                break;
            }
            documentPath = configPath = url;
            if (Extension(Parent(path)) == kBundleExtension) {
                NSString *primary = configFileForBundlePath(String(Parent(path)), nullptr);
                if (primary != nullptr && primary->UTF8String() == path) {
                    documentPath = String(Parent(path));
                }
            }
            break;
    }
    if (documentPath == nullptr) {
        SetError(error, failure);
        return nullptr;
    }
    if (ruxPath != nullptr) {
        *ruxPath = configPath;
    }
    return documentPath;
}

bool DUIDocumentController::alertIfBundleExistsAtPath(NSString *directory, NSString *filename)
{
    std::string name = filename != nullptr ? filename->UTF8String() : std::string();
    if (Extension(name) != kBundleExtension) {
        name += std::string(".") + kBundleExtension;
    }
    std::string dir = directory != nullptr ? directory->UTF8String() : std::string();
    if (!NSFileManager::defaultManager()->fileExistsAtPath(String(dir + "/" + name))) {
        return false;
    }
    const auto alert = NSAdopt(new NSAlert);
    alert->setMessageText(
        DUILocalizedFormat("@&!*@*@(msg.dui.file_exists)A file with that name already exists.")
            ->UTF8String());
    alert->setInformativeText(
        DUILocalizedFormat("@&!*@*@(msg.dui.file_exists.message)Enter a different name.")
            ->UTF8String());
    alert->addButtonWithTitle(DUILocalizedFormat("@&!*@*@(button.ok)OK")->UTF8String());
    alert->runModal();
    return true;
}

void DUIDocumentController::finishInitialization()
{
    actionController_ = NSHolder<DUIActionController>::Adopt(
        (new DUIDocumentActionController)->initWithDocument(nullptr));
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    if (defaults->objectForKey("NSNavLastRootDirectory") == nullptr) {
        if (NSString *location = defaultVMLocation()) {
            defaults->setObject(location, "NSNavLastRootDirectory");
        }
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->removeObserver(this, NSWindowDidBecomeMainNotification);
    center->removeObserver(this, DUIControllerDidFinishLaunchingNotification);
    center->addObserver(this, Sel("windowDidBecomeMain:"), NSWindowDidBecomeMainNotification,
                        nullptr);
    center->addObserver(this, Sel("controllerDidFinishLaunching:"),
                        DUIControllerDidFinishLaunchingNotification, nullptr);
}

NSDocument *DUIDocumentController::openDocumentWithContentsOfURL(NSString *url, bool display,
                                                                 bool powerOn, NSError **error)
{
    NSString *documentURL = normalizeURL(url, nullptr, error);
    if (documentURL == nullptr) {
        return nullptr;
    }
    NSDocument *opened =
        NSDocumentController::openDocumentWithContentsOfURL(documentURL, display, error);
    if (opened == nullptr) {
        return nullptr;
    }
    auto *document = dynamic_cast<DUIDocument *>(opened);
    if (powerOn && document != nullptr && (document->vm() == nullptr || document->canPowerOn())) {
        document->showWindows();
        if (document->vm() != nullptr) {
            document->powerOn();
        } else {
            NSNotificationCenter::defaultCenter()->removeObserver(
                this, DUIDocumentDidOpenNotification, document);
            NSNotificationCenter::defaultCenter()->addObserver(
                this, Sel("onDocumentDidOpenVMForDisplay:"), DUIDocumentDidOpenNotification,
                document);
        }
    }
    NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
    userInfo->setObject(documentURL, DUIDocumentControllerNewDocumentURLKey);
    userInfo->setObject(NSNumber::numberWithBool(display),
                        DUIDocumentControllerNewDocumentDoDisplayKey);
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIDocumentControllerNewDocumentNotification, opened, userInfo);
    return opened;
}

NSDocument *DUIDocumentController::openDocumentWithContentsOfURL(NSString *url, bool display,
                                                                 NSError **error)
{
    if (DUIController::duiIsReady()) {
        return openDocumentWithContentsOfURL(url, display, display, error);
    }
    if (pendingDocumentOpens_ == nullptr) {
        pendingDocumentOpens_ = new std::vector<std::pair<std::string, bool>>;
    }
    pendingDocumentOpens_->push_back({url != nullptr ? url->UTF8String() : std::string(), display});
    SetError(error, makeError(DUILocalizedFormat("@&!*@*@(msg.dui.appInitializingError)"
                                                 "Application is still initializing."),
                              DUIDocumentControllerAppInitializing));
    return nullptr;
}

void DUIDocumentController::controllerDidFinishLaunching(NSNotification *)
{
    std::vector<std::pair<std::string, bool>> *pending = pendingDocumentOpens_;
    pendingDocumentOpens_ = nullptr;
    if (pending == nullptr) {
        return;
    }
    for (const auto &[url, display] : *pending) {
        openDocumentWithContentsOfURL(String(url), display, display, nullptr);
    }
    delete pending;
}

void DUIDocumentController::onDocumentDidOpenVMForDisplay(NSNotification *notification)
{
    auto *document = dynamic_cast<DUIDocument *>(notification->object());
    NSNotificationCenter::defaultCenter()->removeObserver(this, DUIDocumentDidOpenNotification,
                                                          notification->object());
    if (document != nullptr) {
        document->powerOn();
    }
}

NSDocument *DUIDocumentController::documentForURL(NSString *url)
{
    NSString *documentURL = normalizeURL(url, nullptr, nullptr);
    return documentURL != nullptr ? NSDocumentController::documentForURL(documentURL) : nullptr;
}

NSDocument *DUIDocumentController::currentDocumentForMenu() const
{
    if (NSDocument *current = currentDocument()) {
        return current;
    }
    NSWindow *main = NSApp->mainWindow();
    NSArgument answer;
    if (main != nullptr &&
        NSSendIfAnswered(main->windowController(), "currentDocument", {}, &answer) &&
        answer.object != nullptr) {
        return dynamic_cast<NSDocument *>(answer.object);
    }
    return lastActiveDocument_.get();
}

void DUIDocumentController::windowDidBecomeMain(NSNotification *notification)
{
    updateLastActiveDocumentWithWindow(dynamic_cast<NSWindow *>(notification->object()));
}

void DUIDocumentController::updateLastActiveDocumentWithWindow(NSWindow *window)
{
    id controller = window != nullptr ? window->windowController() : nullptr;
    NSDocument *document = nullptr;
    if (auto *windowController = dynamic_cast<NSWindowController *>(controller)) {
        document = windowController->document();
    }
    NSArgument answer;
    if (document == nullptr && NSSendIfAnswered(controller, "currentDocument", {}, &answer)) {
        document = dynamic_cast<NSDocument *>(answer.object);
    }
    if (document != nullptr) {
        setLastActiveDocument(document);
    }
}

void DUIDocumentController::setLastActiveDocument(NSDocument *document)
{
    lastActiveDocument_.reset(document);
}

void DUIDocumentController::removeDocument(NSDocument *document)
{
    if (document != nullptr && document == lastActiveDocument_) {
        setLastActiveDocument(nullptr);
        updateLastActiveDocumentWithWindow(NSApp->mainWindow());
        if (lastActiveDocument_ == document) {
            setLastActiveDocument(nullptr);
        }
    }
    NSDocumentController::removeDocument(document);
}

NSArray *DUIDocumentController::draggableDocumentPathExtensions() const
{
    NSMutableArray *extensions = NSMutableArray::array();
    for (const char *extension : {kBundleExtension, "rux", "cfg"}) {
        extensions->addObject(String(extension));
    }
    return extensions;
}

NSString *DUIDocumentController::defaultVMLocation() const
{
    DUIClientHost *host = DUIGetLocalClientHost();
    return host != nullptr ? host->defaultVMPath() : nullptr;
}

bool DUIDocumentController::handleEjectForHostCDROMNumber(int number)
{
    if (number != 1 && number != 2) {
        return false;
    }
    NSString *hostDevice = String(number == 1 ? "cdrom0" : "cdrom1");
    std::vector<NSDocument *> open = documents();
    for (NSDocument *each : open) {
        auto *document = dynamic_cast<DUIDocument *>(each);
        DUIVM *vm = document != nullptr ? document->vm() : nullptr;
        if (vm == nullptr || vm->powerState() != 1) {
            continue;
        }
        auto *drive = dynamic_cast<DUIVMDeviceProxy *>(document->getHostDevice(hostDevice, 2));
        if (drive != nullptr && drive->isConnected()) {
            vm->sendEjectForHostCDROMNumber(number);
            return true;
        }
    }
    return false;
}

void DUIDocumentController::pushActionController(DUIActionController *controller)
{
    if (controller == nullptr) {
        return;
    }
    controller->setNextActionController(actionController_.get());
    actionController_.reset(controller);
}

// Closing all documents.

void DUIDocumentController::closeAllDocuments()
{
    isDocumentClosePending_ = true;
    {
        const std::vector<NSDocument *> copy = documents();
        const std::vector<NSHolder<NSDocument>> held(copy.begin(), copy.end());
        if (tearDownDocuments(copy, false)) {
            NSNotificationCenter::defaultCenter()->postNotificationName(
                DUIDocumentControllerAllDocumentsWindowsClosedNotification, this);
            tearDownDocuments(copy, true);
        }
    }
    isDocumentClosePending_ = false;
}

bool DUIDocumentController::tearDownDocuments(const std::vector<NSDocument *> &documents,
                                              bool shouldCloseDocumentAndVM)
{
    for (NSDocument *each : documents) {
        int status = 0;
        if (auto *document = dynamic_cast<DUIDocument *>(each)) {
            document->tearDownWithDelegate(this, shouldCloseDocumentAndVM,
                                           Sel("onDocument:closeOperationComplete:contextInfo:"),
                                           &status);
        } else {
            status = 2;  // nothing can tear it down
        }
        while (status == 0) {
            NSAutoreleasePool pool;
            NSEvent *event = NSApp->nextEventMatchingMask(~0ull, 1e10, kCFRunLoopDefaultMode, true);
            NSApp->sendEvent(event);
            NSApp->updateWindows();
        }
        if (status == 2) {
            Log("%s close doc failed\n",
                "-[DUIDocumentController tearDownDocuments:shouldCloseDocumentAndVM:]");
            return false;
        }
    }
    return true;
}

void DUIDocumentController::onDocumentCloseOperationComplete(NSDocument *, bool success,
                                                             int *status)
{
    if (status != nullptr) {
        *status = success ? 1 : 2;
    }
    NSApp->postEvent(NSEvent::otherEvent(NSEventTypeApplicationDefined, NSPoint(), 0, 0,
                                         kCloseWakeSubtype, 0, 0),
                     false);
}

void DUIDocumentController::reviewUnsavedDocumentsWithAlertTitle(NSString *, bool, id delegate,
                                                                 SEL didReviewAllSelector,
                                                                 void *contextInfo)
{
    if (delegate == nullptr || didReviewAllSelector == nullptr) {
        return;
    }
    std::vector<NSArgument> arguments = {NSArgument::Object(this), NSArgument::Integer(1)};
    const NSMethodSignature *signature =
        delegate->classInfo().instanceMethodSignatureForSelector(didReviewAllSelector);
    if (ArgumentCount(signature) > 4) {
        arguments.push_back(NSArgument::Integer((int64)(intptr_t)contextInfo));
    }
    NSInvocation invocation(didReviewAllSelector, arguments);
    invocation.invokeWithTarget(delegate);
}

std::string DUIDocumentController::typeForContentsOfURL(NSString *url, NSError **error)
{
    DUIController *controller = DUIController::sharedController();
    NSArgument answer;
    if (controller != nullptr &&
        NSSendIfAnswered(controller->delegate(), "typeForContentsOfURL:error:",
                         {NSArgument::Object(url), NSArgument::Integer(0)}, &answer)) {
        if (auto *type = dynamic_cast<NSString *>(answer.object)) {
            return type->UTF8String();
        }
    }
    return NSDocumentController::typeForContentsOfURL(url, error);
}

const NSClassInfo *DUIDocumentController::documentClassForType(const std::string &type)
{
    DUIController *controller = DUIController::sharedController();
    NSArgument answer;
    if (controller != nullptr && NSSendIfAnswered(controller->delegate(), "documentClassForType:",
                                                  {NSArgument::Object(String(type))}, &answer)) {
        if (auto *name = dynamic_cast<NSString *>(answer.object)) {
            if (const NSClassInfo *cls =
                    NSDocumentController::registeredDocumentClassNamed(name->UTF8String())) {
                return cls;
            }
        }
    }
    return NSDocumentController::documentClassForType(type);
}

// Menu validation and forwarding.

bool DUIDocumentController::validateMenuItem(NSMenuItem *item)
{
    NSDocument *current = currentDocumentForMenu();
    if (current != nullptr && item->action() != nullptr &&
        current->respondsToSelector(item->action())) {
        NSArgument answer;
        if (NSSendIfAnswered(current, "validateMenuItem:", {NSArgument::Object(item)}, &answer)) {
            return answer.integer != 0;
        }
        return current->validateUserInterfaceItem(item);
    }
    DUIAction *action = DUIActionFromUserInterfaceItem(item);
    if (action == nullptr || actionController_ == nullptr ||
        !actionController_->hasHandlerForAction(action)) {
        return item->action() != nullptr && NSObject::respondsToSelector(item->action());
    }
    if (NSString *title = actionController_->menuTitleForAction(action)) {
        item->setTitle(title->UTF8String());
    }
    if (NSString *key = actionController_->keyEquivalentForAction(action)) {
        item->setKeyEquivalent(key->UTF8String());
        item->setKeyEquivalentModifierMask(
            (unsigned)actionController_->keyEquivalentModifierMaskForAction(action));
    }
    item->setState(actionController_->stateForAction(action));
    return actionController_->enabledStateForAction(action);
}

bool DUIDocumentController::validateUserInterfaceItem(id item)
{
    auto *ui = dynamic_cast<NSValidatedUserInterfaceItem *>(item);
    SEL selector = ui != nullptr ? ui->action() : nullptr;
    NSDocument *current = currentDocumentForMenu();
    if (current != nullptr && selector != nullptr && current->respondsToSelector(selector)) {
        return current->validateUserInterfaceItem(item);
    }
    DUIAction *action = DUIActionFromSender(item);
    if (action != nullptr && actionController_ != nullptr &&
        actionController_->hasHandlerForAction(action)) {
        return actionController_->enabledStateForAction(action);
    }
    return selector != nullptr && NSObject::respondsToSelector(selector);
}

bool DUIDocumentController::respondsToSelector(SEL sel) const
{
    NSDocument *current = currentDocumentForMenu();
    return (current != nullptr && current->respondsToSelector(sel)) ||
           (actionController_ != nullptr && actionController_->respondsToSelector(sel)) ||
           NSDocumentController::respondsToSelector(sel);
}

const NSMethodSignature *DUIDocumentController::methodSignatureForSelector(SEL sel) const
{
    if (const NSMethodSignature *own = NSDocumentController::methodSignatureForSelector(sel)) {
        return own;
    }
    if (NSDocument *current = currentDocumentForMenu()) {
        if (const NSMethodSignature *signature = current->methodSignatureForSelector(sel)) {
            return signature;
        }
    }
    return actionController_ != nullptr ? actionController_->methodSignatureForSelector(sel)
                                        : nullptr;
}

void DUIDocumentController::forwardInvocation(NSInvocation &invocation)
{
    NSDocument *current = currentDocumentForMenu();
    if (current != nullptr && current->respondsToSelector(invocation.selector())) {
        invocation.invokeWithTarget(current);
    } else if (actionController_ != nullptr &&
               actionController_->respondsToSelector(invocation.selector())) {
        invocation.invokeWithTarget(actionController_.get());
    } else {
        NSDocumentController::forwardInvocation(invocation);
    }
}
