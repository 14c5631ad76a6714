// A document's view mode and the arrangement of its VM windows.
#pragma once

#include "appKitDocument.h"
#include "duiDocument.h"
#include "duiVM.h"

enum DUIViewMode : int {
    DUIViewModeSingleWindow = 1,
    DUIViewModeFullScreen = 2,
    DUIViewModeSeamwork = 3,
    DUIViewModeNone = 4,
};

class DUIViewController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUIViewController", &NSObject::Class(),
            {{"fullScreenController", "@@:", [](id self, NSInvocation &) {
                  return NSArgument::Object(
                      static_cast<DUIViewController *>(self)->fullScreenController());
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // The document is not retained: it owns this object.
    DUIViewController *initWithDocument(NSDocument *document)
    {
        document_ = document;
        return this;
    }
    NSDocument *document() const { return document_; }
    void setDocument(NSDocument *document) { document_ = document; }

    int viewMode() const { return viewMode_; }
    void setViewMode(int mode) { viewMode_ = mode; }
    // Every mode may be asked for; the switch takes no transition and no topology check yet.
    bool isToggleViewModeAllowed(int) const { return true; }
    void checkDesiredTopologyAndUpdateViewMode(int mode) { setViewMode(mode); }
    // Asks the VM to flip its full-screen-on-all-displays setting.
    void toggleFullScreenOnAllHostDisplays()
    {
        auto *document = dynamic_cast<DUIDocument *>(document_);
        if (DUIVM *vm = document != nullptr ? document->vm() : nullptr) {
            vm->setFullScreenOnAllHostDisplays(!vm->fullScreenOnAllHostDisplays(), nullptr,
                                               nullptr, nullptr, nullptr);
        }
    }
    // The window sheets go on: the document's first window in single-window mode.
    NSWindow *primaryWindow() const
    {
        if (viewMode_ != DUIViewModeSingleWindow || document_ == nullptr ||
            document_->windowControllers().empty()) {
            return nullptr;
        }
        return document_->windowControllers().front()->window();
    }
    void documentWillShowWindows() { ++windowShows_; }
    int windowShows() const { return windowShows_; }

    // The document's full-screen controller (retained; a DUIFullScreenControllerProtocol),
    // observable as "fullScreenController".
    NSObject *fullScreenController() const { return fullScreenController_.get(); }
    void setFullScreenController(NSObject *controller)
    {
        if (controller == fullScreenController_.get()) {
            return;
        }
        NSHolder<NSObject> old(fullScreenController_);
        willChangeValueForKey("fullScreenController");
        fullScreenController_.reset(controller);
        didChangeValueForKey("fullScreenController");
    }

private:
    NSHolder<NSObject> fullScreenController_;
    NSDocument *document_ = nullptr;
    int viewMode_ = DUIViewModeSingleWindow;
    int windowShows_ = 0;
};
