#include "kxDocumentDelegate.h"

#include "duiDocument.h"
#include "kxController.h"
#include "vmStartMenuManager.h"
#include "vmDeviceMenuManager.h"
#include "vmDocumentActionController.h"

KXDocumentDelegate *KXDocumentDelegate::initWithDocument(DUIDocument *document)
{
    document_ = document;
    deviceMenuMgr_ = (new VMDeviceMenuManager)->initWithDocument(document);
    auto *actions = (new VMDocumentActionController)->initWithDocument(document, this);
    document->pushActionController(actions);
    actions->release();
    return this;
}

KXDocumentDelegate::~KXDocumentDelegate()
{
    NSRelease(deviceMenuMgr_);
    document_ = nullptr;
}

VMStartMenuManager *KXDocumentDelegate::startMenuManager() const
{
    KXController *controller = KXController::sharedController();
    return controller != nullptr ? controller->startMenuManager() : nullptr;
}

const NSClassInfo &KXDocumentDelegate::Class()
{
    auto self = [](id o) { return static_cast<KXDocumentDelegate *>(o); };
    static const NSClassInfo info(
        "KXDocumentDelegate", &NSResponder::Class(),
        {
            {"deviceMenuManager", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->deviceMenuManager());
             }},
            {"startMenuManager", "@@:",
             [=](id o, NSInvocation &) {
                 return NSArgument::Object(self(o)->startMenuManager());
             }},
        });
    return info;
}
