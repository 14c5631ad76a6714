/*
 * Turns changes in a document's VM into Seamwork actions. setDocument subscribes to the VM's key
 * paths and to two screen notices; a key path change is looked up in one table that says whether
 * to refresh the mode and console, the bounding box or the recorded power state.
 * updateDisplaySeamworkHUD takes the main decision from the permission to show windows, the power
 * state and what the guest can do. The screen notices bypass it and go straight to fitting the
 * guest and to the bounding box.
 */
#include "duiSeamworkController.h"

#include "appKitScreen.h"
#include "appKitWindow.h"
#include "duiDocument.h"
#include "duiDocumentTopology.h"
#include "duiMKS.h"
#include "duiSeamworkMgr.h"
#include "duiVM.h"
#include "duiVMFitGuestMgr.h"
#include "duiViewController.h"
#include "foundationNotificationCenter.h"
#include "vmScreenAdditions.h"

namespace {

const char kCanRunPath[] = "vm.canGuestRunSeamwork";
const char kWasCapablePath[] = "vm.wasGuestSeamworkCapable";
const char kCanFitPath[] = "vm.fitGuestMgr.canFitGuest";
const char kTopologyPath[] = "vm.mks.guestTopology";
const char kPowerStatePath[] = "vm.powerState";
const char kTransitioningPath[] = "vm.isPowerStateTransitioning";
// Keep a row in kReactions for each path listed here: observeValueForKeyPath passes a path without
// a row on to NSObject.
const char *const kObservedPaths[] = {kCanRunPath,   kWasCapablePath, kCanFitPath,
                                      kTopologyPath, kPowerStatePath, kTransitioningPath};

constexpr int kPoweredOn = 1;
constexpr int kSuspended = 3;

// The reactions to each observed key path, in order.
struct Reaction {
    const char *path;
    bool updateHUD;
    bool updateBoundingBox;
    bool recordPowerState;
};

// Within a row the flags act in the order of the fields. For the power state this means the HUD is
// refreshed while lastPowerState_ still holds the previous state, which wasVMResumed depends on.
const Reaction kReactions[] = {
    {kCanRunPath, true, true, false},     {kWasCapablePath, true, false, false},
    {kPowerStatePath, true, false, true}, {kTransitioningPath, true, false, false},
    {kCanFitPath, true, false, false},    {kTopologyPath, false, true, false},
};

}  // namespace

const NSClassInfo &DUISeamworkController::Class()
{
    // The two selectors that take a notification must match the names setDocument registers. Their
    // handlers pass null on, as the methods ignore the argument.
    static const NSClassInfo info(
        "DUISeamworkController", &NSObject::Class(),
        {{"onDisplayReconfigured:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<DUISeamworkController *>(self)->onDisplayReconfigured(nullptr);
              return NSArgument();
          }},
         {"onScreenVisibleFrameChanged:", "v@:@",
          [](id self, NSInvocation &) {
              static_cast<DUISeamworkController *>(self)->onScreenVisibleFrameChanged(nullptr);
              return NSArgument();
          }},
         {"allHostWindows", "@@:", [](id, NSInvocation &) { return NSArgument(); }},
         {"showWindows", "v@:",
          [](id self, NSInvocation &) {
              static_cast<DUISeamworkController *>(self)->showWindows();
              return NSArgument();
          }},
         {"closeWindows", "v@:", [](id self, NSInvocation &) {
              static_cast<DUISeamworkController *>(self)->closeWindows();
              return NSArgument();
          }}});
    return info;
}

NS_REGISTER_CLASS(DUISeamworkController);

DUISeamworkController::~DUISeamworkController()
{
    // The observations name this object as the observer, so they have to end before it goes.
    setDocument(nullptr);
}

void DUISeamworkController::setDocument(DUIDocument *document)
{
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    // The observers come off while document_ still holds the old document, since the reset below
    // may release it.
    if (document_ != nullptr) {
        for (const char *path : kObservedPaths) {
            document_->removeObserver(this, path);
        }
        center->removeObserver(this, NSApplicationDidChangeScreenParametersNotification, nullptr);
        center->removeObserver(this, NSScreenVMAdditions::visibleFrameChangedNotificationName(),
                               nullptr);
    }
    document_.reset(document);
    if (document_ == nullptr) {
        return;
    }
    // Observers hear of later changes only, so the box and the power state are first read from the
    // document as it stands.
    updateBoundingBox();
    recordPowerState();
    center->addObserver(this, sel_registerName("onDisplayReconfigured:"),
                        NSApplicationDidChangeScreenParametersNotification, nullptr);
    center->addObserver(this, sel_registerName("onScreenVisibleFrameChanged:"),
                        NSScreenVMAdditions::visibleFrameChangedNotificationName(), nullptr);
    for (const char *path : kObservedPaths) {
        document_->addObserver(this, path);
    }
}

void DUISeamworkController::setAllowedToShowWindows(bool allowed)
{
    allowedToShowWindows_ = allowed;
    updateDisplaySeamworkHUD();
}

DUISeamworkMgr *DUISeamworkController::seamworkMgr() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    return vm != nullptr ? vm->seamworkMgr() : nullptr;
}

bool DUISeamworkController::canDoSeamwork() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIVMFitGuestMgr *fit = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    return vm != nullptr && vm->canGuestRunSeamwork() && fit != nullptr && fit->canFitGuest();
}

void DUISeamworkController::recordPowerState()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    // Without a VM the record is 0, which is neither of the two states compared in wasVMResumed.
    lastPowerState_ = vm != nullptr ? vm->powerState() : 0;
}

bool DUISeamworkController::wasVMResumed() const
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    // True just between the change and its recording. Going from suspended to powered on,
    // powerState() is 1 while lastPowerState_ is still 3; once recordPowerState has run both are 1
    // and this is false.
    return vm != nullptr && vm->powerState() == kPoweredOn && lastPowerState_ == kSuspended;
}

void DUISeamworkController::updateDisplaySeamworkHUD()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    const bool ready = allowedToShowWindows_ && vm != nullptr && vm->powerState() == kPoweredOn &&
                       !vm->isPowerStateTransitioning();
    // Only the console goes here. The manager is not switched off, so a VM in transition or
    // without permission to show windows keeps the mode it had.
    if (!ready) {
        closeConsole();
        return;
    }
    if (canDoSeamwork()) {
        // The guest is given its topology before the manager is switched on. This branch runs on
        // each refresh while the guest is capable, so on() must bear being repeated.
        fitGuest();
        if (DUISeamworkMgr *mgr = seamworkMgr()) {
            mgr->on();
        }
        closeConsole();
        return;
    }
    if (wasVMResumed() && vm->wasGuestSeamworkCapable()) {
        closeConsole();  // the mode stays as it is while the guest's tools come back
        return;
    }
    if (DUISeamworkMgr *mgr = seamworkMgr()) {
        mgr->off();
    }
    showConsole();
}

void DUISeamworkController::showConsole()
{
    // document_ needs no null check: the one caller comes here after finding a VM through it.
    NSArgument console;
    if (NSSendIfAnswered(document_->delegate(), "seamworkConsoleWindowControllerCreateIfNeeded", {},
                         &console) &&
        console.object != nullptr) {
        NSSendIfAnswered(console.object, "showWindow:", {NSArgument::Object(nullptr)});
    }
}

void DUISeamworkController::closeConsole()
{
    // Asks for the existing controller, not the creating variant used in showConsole, so closing
    // does not build a console first. The document can be null here, as closeWindows may be called
    // before setDocument.
    NSArgument console;
    if (document_ != nullptr &&
        NSSendIfAnswered(document_->delegate(), "seamworkConsoleWindowController", {}, &console) &&
        console.object != nullptr) {
        NSSendIfAnswered(console.object, "close", {});
    }
}

void DUISeamworkController::fitGuest()
{
    DUIViewController *view = document_ != nullptr ? document_->viewController() : nullptr;
    // A display change can arrive in another view mode, where a Seamwork topology must not be sent
    // to the guest.
    if (view == nullptr || view->viewMode() != DUIViewModeSeamwork) {
        return;
    }
    DUIVM *vm = document_->vm();
    DUIDocumentTopology *topology = document_->documentTopology();
    DUIVMFitGuestMgr *fit = vm != nullptr ? vm->fitGuestMgr() : nullptr;
    if (topology == nullptr || fit == nullptr) {
        return;
    }
    fit->fitGuest(topology->desiredTopologyForViewMode(DUIViewModeSeamwork,
                                                       vm->fullScreenOnAllHostDisplays()),
                  nullptr, nullptr, nullptr);
}

void DUISeamworkController::updateBoundingBox()
{
    DUIVM *vm = document_ != nullptr ? document_->vm() : nullptr;
    DUIDocumentTopology *topology = document_ != nullptr ? document_->documentTopology() : nullptr;
    DUISeamworkMgr *mgr = seamworkMgr();
    // The box needs the guest topology from the MKS as well as the document's own topology. If one
    // of them is missing the manager keeps its previous box.
    if (vm == nullptr || topology == nullptr || mgr == nullptr || vm->mks() == nullptr) {
        return;
    }
    mgr->setBoundingBox(topology->hostBoundingBoxForTopology(vm->mks()->guestTopology()));
}

void DUISeamworkController::observeValueForKeyPath(const std::string &keyPath, id object)
{
    for (const Reaction &r : kReactions) {
        if (keyPath != r.path) {
            continue;
        }
        if (r.updateHUD) {
            updateDisplaySeamworkHUD();
        }
        if (r.updateBoundingBox) {
            updateBoundingBox();
        }
        if (r.recordPowerState) {
            recordPowerState();
        }
        // Paths occur once in the table, so the first match ends the search.
        return;
    }
    NSObject::observeValueForKeyPath(keyPath, object);
}
