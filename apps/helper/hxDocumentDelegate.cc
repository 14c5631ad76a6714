/*
 * Ties one document to the helper's menus and to the main application. Its VM action controller is
 * linked behind the document's own, so what the document's controller hands on can arrive here,
 * and handleAction passes it to the shared HXController together with the document. The document
 * pointer is borrowed and used again in the destructor to undo the link, so the document must
 * still be valid then. Callers that know only selectors come in through the table in Class().
 */
#include "hxDocumentDelegate.h"

#include "duiAction.h"
#include "duiDocument.h"
#include "duiTrackableProxy.h"
#include "hxController.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentActionController.h"
#include "vmStartMenuManager.h"

HXDocumentDelegate::HXDocumentDelegate() = default;

HXDocumentDelegate *HXDocumentDelegate::initWithDocument(DUIDocument *document)
{
    document_ = document;
    deviceMenuMgr_ = NSAdopt((new VMDeviceMenuManager)->initWithDocument(document));
    actionController_ =
        NSAdopt((new VMDocumentActionController)->initWithDocument(document, this));
    // Without a document, or with one that has no action controller, the new controller is made
    // but stays unlinked.
    if (document != nullptr && document->actionController() != nullptr) {
        document->actionController()->setNextActionController(actionController_.get());
    }
    return this;
}

HXDocumentDelegate::~HXDocumentDelegate()
{
    deviceMenuMgr_.reset();
    // The link is cut only if it still leads to this delegate's controller; one that was put there
    // later is left alone.
    if (document_ != nullptr && document_->actionController() != nullptr &&
        document_->actionController()->nextActionController() == actionController_.get()) {
        document_->actionController()->setNextActionController(nullptr);
    }
    // Let go after the link is cut, so the document's chain does not lead to a controller given up
    // here.
    actionController_.reset();
    // The slot is a member of this object, so the proxy is invalidated before the memory goes.
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
    document_ = nullptr;
}

std::vector<NSMenuItem *> HXDocumentDelegate::deviceMenuItems()
{
    return deviceMenuMgr_ != nullptr ? deviceMenuMgr_->deviceMenuItems()
                                     : std::vector<NSMenuItem *>();
}

DUITrackableProxy *HXDocumentDelegate::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void HXDocumentDelegate::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void HXDocumentDelegate::handleMappedDocuments()
{
    // The run needs the main application's windows; the helper does not go on with it.
}

bool HXDocumentDelegate::handleAction(DUIAction *action)
{
    if (HXController *controller = HXController::sharedController()) {
        controller->performActionInHalvarUI(action, document_);
    }
    // The answer is the same without an HXController or after a failed launch; the result tells
    // the caller nothing about the launch.
    return true;
}

void HXDocumentDelegate::runHalvar(SEL selector)
{
    // The bare selector is wrapped in an action, so it takes the same road as handleAction.
    handleAction(DUIActionMake(selector, nullptr, 0));
}

id HXDocumentDelegate::startMenuManager()
{
    HXController *controller = HXController::sharedController();
    // Also nil until the controller has finished launching and after it has agreed to terminate.
    return controller != nullptr ? controller->startMenuManager() : nullptr;
}

const NSClassInfo &HXDocumentDelegate::Class()
{
    using Inv = NSInvocation;
    // The entries below outlive this call inside the static table, so they capture this lambda by
    // copy. The cast is unchecked: the table may be used only on objects of this class.
    auto self = [](id object) { return static_cast<HXDocumentDelegate *>(object); };
    static const NSClassInfo info(
        "HXDocumentDelegate", &NSObject::Class(),
        {
            {"shouldSendInputToGuest", "c@:",
             [=](id o, Inv &) {
                 // "c" is the encoding of a BOOL held in a char, hence the plain 1 or 0.
                 return NSArgument::Integer(self(o)->shouldSendInputToGuest() ? 1 : 0);
             }},
            {"deviceMenuTarget",
             "@@:", [=](id o, Inv &) { return NSArgument::Object(self(o)->deviceMenuManager()); }},
            {"deviceMenuManager",
             "@@:", [=](id o, Inv &) { return NSArgument::Object(self(o)->deviceMenuManager()); }},
            {"trackableProxy",
             "@@:", [=](id o, Inv &) { return NSArgument::Object(self(o)->trackableProxy()); }},
            {"invalidateTrackableProxy", "v@:",
             [=](id o, Inv &) {
                 self(o)->invalidateTrackableProxy();
                 return NSArgument();
             }},
            {"handleMappedDocuments:withUnmappedDocuments:resultTarget:resultSelector:"
             "contextInfo:",
             "v@:@@@:^v",
             [=](id o, Inv &) {
                 // The arguments are not read, so the result target gets no message from here.
                 self(o)->handleMappedDocuments();
                 return NSArgument();
             }},
            {"handleAction:", "c@:@",
             [=](id o, Inv &inv) {
                 // An object that is no DUIAction becomes nil, which the controller ignores; the
                 // answer is still 1.
                 return NSArgument::Integer(
                     self(o)->handleAction(dynamic_cast<DUIAction *>(inv.arguments()[0].object))
                         ? 1
                         : 0);
             }},
            {"runHalvar:", "v@::",
             [=](id o, Inv &inv) {
                 // The selector arrives in the integer member and goes through intptr_t to get
                 // back to pointer width.
                 self(o)->runHalvar(reinterpret_cast<SEL>((intptr_t)inv.arguments()[0].integer));
                 return NSArgument();
             }},
            {"startMenuManager",
             "@@:", [=](id o, Inv &) { return NSArgument::Object(self(o)->startMenuManager()); }},
        });
    return info;
}
NS_REGISTER_CLASS(HXDocumentDelegate);
