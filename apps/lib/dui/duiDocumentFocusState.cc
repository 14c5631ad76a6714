/*
 * Works out a single yes or no, whether the document has the user's focus, and pushes it to the
 * document's console. setDocument moves every registration from the old document to the new one:
 * the workspace's session notifications, the document's own window-focus notification and one
 * key-path observation. The handlers keep no state and ignore what they are sent. Each leads to
 * updateMKSFocus, which computes the answer afresh, so the order in which events arrive does not
 * matter.
 */
#include "duiDocumentFocusState.h"

#include "appKitApplication.h"
#include "appKitWindow.h"
#include "appKitWorkspace.h"
#include "duiDocument.h"
#include "duiDocumentWindowController.h"
#include "duiMKS.h"
#include "duiVM.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"

namespace {

const char kCooperatingPath[] = "vm.mks.cooperating";
const char *const kSessionNotifications[] = {NSWorkspaceSessionDidBecomeActiveNotification,
                                             NSWorkspaceSessionDidResignActiveNotification};

}  // namespace

const NSClassInfo &DUIDocumentFocusState::Class()
{
    static const NSClassInfo info(
        "DUIDocumentFocusState", &NSObject::Class(),
        {{"onUserSessionChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentFocusState *>(self)->onUserSessionChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }},
         {"onDocumentWindowFocusChanged:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIDocumentFocusState *>(self)->onDocumentWindowFocusChanged(
                  dynamic_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
NS_REGISTER_CLASS(DUIDocumentFocusState);

DUIDocumentFocusState *DUIDocumentFocusState::initWithDocument(DUIDocument *document)
{
    setDocument(document);
    return this;
}

DUIDocumentFocusState::~DUIDocumentFocusState()
{
    setDocument(nullptr);
}

void DUIDocumentFocusState::setDocument(DUIDocument *document)
{
    // Setting the same document again must not register twice, since each event would then be
    // handled twice.
    if (document == document_) {
        return;
    }
    NSNotificationCenter *workspace = NSWorkspace::sharedWorkspace()->notificationCenter();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // This runs while document_ still holds the old document, because two of the removals need it,
    // and before the reset below gives up the reference to it.
    if (document_ != nullptr) {
        for (const char *name : kSessionNotifications) {
            workspace->removeObserver(this, name, nullptr);
        }
        center->removeObserver(this, DUIDocumentWindowFocusChangedNotification, document_.get());
        document_->removeObserver(this, kCooperatingPath);
    }
    document_.reset(document);
    // The destructor's call with null ends here, with the old registrations gone and none added.
    if (document_ == nullptr) {
        return;
    }
    // The new document's console gets its value now, as no event may come for a while.
    updateMKSFocus();
    for (const char *name : kSessionNotifications) {
        workspace->addObserver(this, sel_registerName("onUserSessionChanged:"), name, nullptr);
    }
    center->addObserver(this, sel_registerName("onDocumentWindowFocusChanged:"),
                        DUIDocumentWindowFocusChangedNotification, document_.get());
    document_->addObserver(this, kCooperatingPath);
}

bool DUIDocumentFocusState::documentHasFocus() const
{
    if (document_ == nullptr) {
        return false;
    }
    // A document without a view controller skips the mode test and is judged by the key window
    // alone.
    if (DUIViewController *view = document_->viewController()) {
        if (view->viewMode() == DUIViewModeSeamwork || view->viewMode() == DUIViewModeNone) {
            return false;
        }
    }
    NSWindow *key = NSApp->keyWindow();
    auto *controller =
        key != nullptr ? dynamic_cast<NSWindowController *>(key->windowController()) : nullptr;
    // No key window, or one whose controller is no NSWindowController, leaves this null and counts
    // as no focus.
    if (controller == nullptr || controller->document() != document_) {
        return false;
    }
    auto *documentController = dynamic_cast<DUIDocumentWindowController *>(controller);
    return documentController != nullptr && documentController->shouldAutoConnectUSBWhenKey();
}

void DUIDocumentFocusState::updateMKSFocus()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    if (DUIMKS *mks = vm != nullptr ? vm->mks() : nullptr) {
        mks->setFocusState(documentHasFocus());
    }
}

void DUIDocumentFocusState::onUserSessionChanged(NSNotification *)
{
    updateMKSFocus();
}

void DUIDocumentFocusState::onDocumentWindowFocusChanged(NSNotification *)
{
    updateMKSFocus();
}

void DUIDocumentFocusState::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kCooperatingPath) {
        updateMKSFocus();
        return;
    }
    NSObject::observeValueForKeyPath(keyPath, object);
}
