#include "duiDocumentWindowController.h"

#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"

const char DUIDocumentWindowFocusChangedNotification[] =
    "DUI_DOCUMENT_WINDOW_FOCUS_CHANGED_NOTIFICATION";

namespace {

const char kNamePath[] = "vm.name";

using ns::Sel;

NSArray *Extensions(std::initializer_list<const char *> extensions)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const char *extension : extensions) {
        array->addObject(NSString::stringWithUTF8String(extension));
    }
    return array;
}

DUIDocumentWindowController *Self(id self)
{
    return static_cast<DUIDocumentWindowController *>(self);
}

}  // namespace

NSArray *DUICDROMImageExtensions()
{
    return Extensions({"iso", "cdr", "img", "dmg"});
}

NSArray *DUIHardDiskImageExtensions()
{
    return Extensions({"vmdk"});
}

NSArray *DUIFloppyImageExtensions()
{
    return Extensions({"flp", "img", "fdd", "dsk"});
}

const NSClassInfo &DUIDocumentWindowController::Class()
{
    static const NSClassInfo info(
        "DUIDocumentWindowController", &NSWindowController::Class(),
        {{"canCloseWindowControllerWithDelegate:shouldCloseSelector:contextInfo:", "v@:@:^v",
          [](id self, NSInvocation &inv) {
              const auto &args = inv.arguments();
              Self(self)->canCloseWindowControllerWithDelegate(
                  args[0].object, reinterpret_cast<SEL>((intptr_t)args[1].integer),
                  reinterpret_cast<void *>((intptr_t)args[2].integer));
              return NSArgument();
          }},
         {"windowShouldClose:", "c@:@",
          [](id self, NSInvocation &inv) {
              return NSArgument::Integer(Self(self)->windowShouldClose(
                  dynamic_cast<NSWindow *>(inv.arguments()[0].object)));
          }},
         {"onWindowController:shouldClose:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              Self(self)->onWindowControllerShouldClose(inv.arguments()[0].object,
                                                        inv.arguments()[1].integer != 0);
              return NSArgument();
          }},
         {"onDocument:powerDownForWindowCloseDidComplete:contextInfo:", "v@:@c^v",
          [](id self, NSInvocation &inv) {
              Self(self)->onDocumentPowerDownForWindowCloseDidComplete(
                  dynamic_cast<DUIDocument *>(inv.arguments()[0].object),
                  inv.arguments()[1].integer != 0);
              return NSArgument();
          }},
         {"onWindowKeyboardFocusChanged:", "v@:@", [](id self, NSInvocation &inv) {
              Self(self)->onWindowKeyboardFocusChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentWindowController);

DUIDocumentWindowController *DUIDocumentWindowController::init()
{
    initWithWindowNibName(classWindowNibName());
    return this;
}

NSWindowController *DUIDocumentWindowController::initWithWindow(NSWindow *window)
{
    NSWindowController::initWithWindow(window);
    if (window != nullptr) {
        initializeWithWindow(window);
    }
    return this;
}

DUIDocumentWindowController::~DUIDocumentWindowController()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    if (document() != nullptr) {
        document()->removeObserver(this, kNamePath);
    }
}

void DUIDocumentWindowController::setDocument(NSDocument *document)
{
    if (this->document() != nullptr) {
        this->document()->removeObserver(this, kNamePath);
    }
    NSWindowController::setDocument(document);
    if (document == nullptr) {
        return;
    }
    document->addObserver(this, kNamePath);
    if (isExclusiveToSingleDocument() && hasWindowNibName()) {
        std::string name = generateWindowFrameAutosaveName();
        if (!name.empty()) {
            setWindowFrameAutosaveName(name);
        }
    }
}

// Without a VM there is no path to remember the frame under.
std::string DUIDocumentWindowController::generateWindowFrameAutosaveName() const
{
    DUIDocument *document = duiDocument();
    DUIVM *vm = document != nullptr ? document->vm() : nullptr;
    NSString *path = vm != nullptr ? vm->vmPath() : nullptr;
    if (path == nullptr || path->UTF8String().empty()) {
        return std::string();
    }
    return path->UTF8String() + "-" + classWindowNibName();
}

void DUIDocumentWindowController::windowDidLoad()
{
    initializeWithWindow(window());
}

void DUIDocumentWindowController::initializeWithWindow(NSWindow *window)
{
    setShouldCascadeWindows(false);
    if (isExclusiveToSingleDocument()) {
        window->setExcludedFromWindowsMenu(true);
    }
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    SEL changed = Sel("onWindowKeyboardFocusChanged:");
    center->addObserver(this, changed, NSWindowDidResignKeyNotification, window);
    center->addObserver(this, changed, NSWindowDidBecomeKeyNotification, window);
}

std::string DUIDocumentWindowController::windowTitleForDocumentDisplayName(
    const std::string &displayName)
{
    DUIDocument *document = duiDocument();
    NSString *vmName =
        document != nullptr && document->vm() != nullptr ? document->vm()->name() : nullptr;
    std::string name =
        vmName != nullptr && !vmName->UTF8String().empty() ? vmName->UTF8String() : displayName;
    NSString *suffix = windowTitleSuffix();
    return suffix != nullptr ? name + ": " + suffix->UTF8String() : name;
}

void DUIDocumentWindowController::canCloseWindowControllerWithDelegate(id delegate,
                                                                       SEL shouldCloseSelector,
                                                                       void *contextInfo)
{
    if (delegate == nullptr || shouldCloseSelector == nullptr) {
        return;
    }
    NSInvocation invocation(shouldCloseSelector,
                            {NSArgument::Object(this), NSArgument::Integer(1),
                             NSArgument::Integer((int64)(intptr_t)contextInfo)});
    invocation.invokeWithTarget(delegate);
}

bool DUIDocumentWindowController::windowShouldClose(NSWindow *)
{
    canCloseWindowControllerWithDelegate(this, Sel("onWindowController:shouldClose:contextInfo:"),
                                         nullptr);
    return false;
}

void DUIDocumentWindowController::onWindowControllerShouldClose(id, bool shouldClose)
{
    if (!shouldClose) {
        return;
    }
    DUIDocument *document = duiDocument();
    if (!shouldPowerDownVMOnClose_ || document == nullptr) {
        close();
        return;
    }
    document->powerDownWithDelegate(this,
                                    Sel("onDocument:powerDownForWindowCloseDidComplete:"
                                        "contextInfo:"),
                                    nullptr);
}

void DUIDocumentWindowController::onDocumentPowerDownForWindowCloseDidComplete(DUIDocument *,
                                                                               bool didComplete)
{
    if (didComplete) {
        close();
    }
}

void DUIDocumentWindowController::onWindowKeyboardFocusChanged(NSNotification *)
{
    if (NSDocument *document = this->document()) {
        NSNotificationCenter::defaultCenter()->postNotificationName(
            DUIDocumentWindowFocusChangedNotification, document);
    }
}

void DUIDocumentWindowController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kNamePath) {
        synchronizeWindowTitleWithDocumentName();
    } else {
        NSWindowController::observeValueForKeyPath(keyPath, object);
    }
}
