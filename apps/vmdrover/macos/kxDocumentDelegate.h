// The application's delegate of one VM document, made for every document the application
// opens: it owns the document's device menus and puts the VM menu's action controller in
// front of the document's own, answering it as its interface delegate. Lives as long as its
// document, which owns it. Main thread only.
#pragma once

#include "appKitResponder.h"

class DUIDocument;
class VMDeviceMenuManager;
class VMStartMenuManager;

class KXDocumentDelegate : public NSResponder {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained. Returns this.
    KXDocumentDelegate *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_; }
    VMDeviceMenuManager *deviceMenuManager() const { return deviceMenuMgr_; }
    // The application controller's.
    VMStartMenuManager *startMenuManager() const;

protected:
    ~KXDocumentDelegate() override;

private:
    DUIDocument *document_ = nullptr;
    VMDeviceMenuManager *deviceMenuMgr_ = nullptr;
};
