#include "duiOldStyleFullScreenController.h"

#include "appKitScreen.h"
#include "duiDocumentTopology.h"
#include "duiFullScreenKeys.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "vmLayout.h"

namespace {

using namespace duiFullScreen;

using ns::Sel;

const char *const kObservedPaths[] = {kAllDisplaysPath, kRootedScreensPath, kCanFitGuestPath};

const WindowObservation kWindowObservations[] = {
    {NSWindowDidMoveNotification, "onFullScreenWindowFrameChanged:"},
    {NSWindowDidResizeNotification, "onFullScreenWindowFrameChanged:"},
    {NSWindowWillCloseNotification, "onFullScreenWindowWillClose:"},
};

NSArgument Handler(id self, NSInvocation &inv, void (DUIOldStyleFullScreenController::*member)(id))
{
    id argument = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
    (static_cast<DUIOldStyleFullScreenController *>(self)->*member)(argument);
    return NSArgument();
}

}  // namespace

const NSClassInfo &DUIOldStyleFullScreenController::Class()
{
    static const NSClassInfo info(
        "DUIOldStyleFullScreenController", &NSObject::Class(),
        {{"allHostWindows", "@@:",
          [](id self, NSInvocation &) {
              NSMutableArray *windows = NSMutableArray::array();
              for (NSWindow *w :
                   static_cast<DUIOldStyleFullScreenController *>(self)->allHostWindows()) {
                  windows->addObject(w);
              }
              return NSArgument::Object(windows);
          }},
         {"hasFocus", "c@:",
          [](id self, NSInvocation &) {
              return NSArgument::Integer(
                  static_cast<DUIOldStyleFullScreenController *>(self)->hasFocus());
          }},
         {"onDisplayReconfigured:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv, &DUIOldStyleFullScreenController::onDisplayReconfigured);
          }},
         {"onFullScreenWindowFrameChanged:", "v@:@",
          [](id self, NSInvocation &inv) {
              return Handler(self, inv,
                             &DUIOldStyleFullScreenController::onFullScreenWindowFrameChanged);
          }},
         {"onFullScreenWindowWillClose:", "v@:@", [](id self, NSInvocation &inv) {
              return Handler(self, inv,
                             &DUIOldStyleFullScreenController::onFullScreenWindowWillClose);
          }}});
    return info;
}

DUIOldStyleFullScreenController::~DUIOldStyleFullScreenController()
{
    setDocument(nullptr);
}

bool DUIOldStyleFullScreenController::automaticallyNotifiesObserversForKey(
    const std::string &key) const
{
    return key != kAllHostWindows && NSObject::automaticallyNotifiesObserversForKey(key);
}

void DUIOldStyleFullScreenController::setDocument(DUIDocument *document)
{
    if (document == document_) {
        return;
    }
    if (document_ != nullptr) {
        closeWindows();
        ObserveDocument(this, document_.get(), kObservedPaths, false);
    }
    document_.reset(document);
    if (document_ == nullptr) {
        return;
    }
    ObserveDocument(this, document_.get(), kObservedPaths, true);
}

void DUIOldStyleFullScreenController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    if (keyPath == kAllDisplaysPath) {
        updateFullScreenWindows();
        fitGuest();
    } else if (keyPath == kRootedScreensPath) {
        updateFullScreenWindows();
    } else if (keyPath == kCanFitGuestPath) {
        fitGuest();
    } else {
        NSObject::observeValueForKeyPath(keyPath, object);
    }
}

NSRect DUIOldStyleFullScreenController::fullScreenFrame() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIDocumentTopology *topology = document_ != nullptr ? document_->documentTopology() : nullptr;
    if (vm == nullptr || topology == nullptr) {
        return NSRect();
    }
    return VMUnionOfRects(topology->desiredTopologyForViewMode(kFullScreenViewMode,
                                                               vm->fullScreenOnAllHostDisplays()));
}

void DUIOldStyleFullScreenController::setPrimaryWindowController(
    DUIFullScreenWindowController *controller)
{
    if (controller == primaryWindowController_.get()) {
        return;
    }
    NSHolder<DUIFullScreenWindowController> old(primaryWindowController_);
    willChangeValueForKey(kAllHostWindows);
    primaryWindowController_.reset(controller);
    didChangeValueForKey(kAllHostWindows);
}

void DUIOldStyleFullScreenController::showWindows()
{
    if (document_ == nullptr) {
        return;
    }
    if (!primaryWindowController_) {
        const auto controller = NSAdopt(new DUIFullScreenWindowController);
        controller->initWithFrame(fullScreenFrame());
        setPrimaryWindowController(controller.get());
        controller->setIsPrimary(true);
        document_->addWindowController(controller.get());
        NSWindow *window = controller->window();
        window->setExcludedFromWindowsMenu(true);
        ObserveHostWindow(this, window, kWindowObservations, true);
    }
    updateFullScreenWindows();
    primaryWindowController_->showWindow(nullptr);
}

void DUIOldStyleFullScreenController::updateFullScreenWindows()
{
    if (document_ != nullptr && document_->vm() != nullptr && primaryWindowController_) {
        updateHostWindowFrame();
    }
}

void DUIOldStyleFullScreenController::updateHostWindowFrame()
{
    NSWindow *window = primaryWindowController_ ? primaryWindowController_->window() : nullptr;
    NSRect frame = fullScreenFrame();
    if (window != nullptr && !(window->frame() == frame)) {
        window->setFrame(frame, true);
    }
}

void DUIOldStyleFullScreenController::closeWindow(DUIFullScreenWindowController *controller)
{
    NSHolder<DUIFullScreenWindowController> keep(controller);
    if (NSWindow *window = controller->window()) {
        ObserveHostWindow(this, window, kWindowObservations, false);
    }
    controller->close();
}

void DUIOldStyleFullScreenController::closeWindows()
{
    if (primaryWindowController_) {
        closeWindow(primaryWindowController_.get());
    }
    setPrimaryWindowController(nullptr);
}

std::vector<NSWindow *> DUIOldStyleFullScreenController::allHostWindows() const
{
    NSWindow *window = primaryWindowController_ ? primaryWindowController_->window() : nullptr;
    return window != nullptr ? std::vector<NSWindow *>{window} : std::vector<NSWindow *>{};
}

void DUIOldStyleFullScreenController::fitGuest()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr;
    DUIVMFitGuestMgr *mgr = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    if (mgr == nullptr || view == nullptr || view->viewMode() != kFullScreenViewMode) {
        return;
    }
    mgr->fitGuest(document_->documentTopology()->desiredTopologyForViewMode(
                      kFullScreenViewMode, vm->fullScreenOnAllHostDisplays()),
                  nullptr, nullptr, nullptr);
}

void DUIOldStyleFullScreenController::onDisplayReconfigured(id)
{
    updateFullScreenWindows();
    fitGuest();
}

void DUIOldStyleFullScreenController::onFullScreenWindowFrameChanged(id)
{
    updateFullScreenWindows();
}

void DUIOldStyleFullScreenController::onFullScreenWindowWillClose(id)
{
    closeWindows();
}
