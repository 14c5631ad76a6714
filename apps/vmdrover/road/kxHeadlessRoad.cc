#include "kxHeadlessRoad.h"

#include <stdio.h>
#include <unistd.h>

#include "appKitApplication.h"
#include "appKitBitmapImageRep.h"
#include "appKitWindow.h"
#include "duiAction.h"
#include "duiController.h"
#include "duiDocument.h"
#include "duiDocumentController.h"
#include "duiGlue.h"
#include "duiMKSChrome.h"
#include "duiMKSChromeElementMKSView.h"
#include "duiMKSView.h"
#include "duiSnapshotTree.h"
#include "duiVM.h"
#include "file.h"
#include "foundationError.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "log.h"
#include "openGLSurface.h"
#include "scriptedUser.h"

namespace {

// How long one step may wait for what it waits for.
const double kStepSeconds = 120;
const double kTickSeconds = 0.02;
const char kSnapshotName[] = "Road";

enum { kPoweredOn = 1, kPoweredOff = 2, kSuspended = 3 };

using ns::Sel;

NSString *Str(const std::string &text)
{
    return NSString::stringWithUTF8String(text.c_str());
}

using ns::Text;

std::string ErrorText(NSError *error)
{
    if (error == nullptr) {
        return "no error given";
    }
    return error->domain() + " " + std::to_string(error->code()) + ": " +
           error->localizedDescription();
}

std::string PowerStateName(int state)
{
    switch (state) {
    case kPoweredOn:
        return "powered on";
    case kPoweredOff:
        return "powered off";
    case kSuspended:
        return "suspended";
    default:
        return "state " + std::to_string(state);
    }
}

}  // namespace

KXHeadlessRoad::KXHeadlessRoad(std::string outputFolder) : outputFolder_(std::move(outputFolder))
{
}

KXHeadlessRoad::~KXHeadlessRoad()
{
    invalidateTrackableProxy();
}

KXHeadlessRoad *KXHeadlessRoad::install(const std::string &outputFolder)
{
    auto *road = new KXHeadlessRoad(outputFolder);  // kept to the end of the process
    road->user_ = std::make_unique<ScriptedUser>();
    road->user_->setAnswersUnexpectedPresentations(true);
    road->buildSteps();
    NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
    center->addObserver(road, Sel("launched:"), DUIControllerDidFinishLaunchingNotification,
                        nullptr);
    center->addObserver(road, Sel("documentError:"), DUIDocumentErrorNotification, nullptr);
    center->addObserver(road, Sel("newDocument:"), DUIDocumentControllerNewDocumentNotification,
                        nullptr);
    center->addObserver(road, Sel("willTerminate:"), DUIControllerWillTerminateNotification,
                        nullptr);
    center->addObserver(road, Sel("applicationWillTerminate:"),
                        NSApplicationWillTerminateNotification, nullptr);
    return road;
}

DUITrackableProxy *KXHeadlessRoad::trackableProxy()
{
    return DUITrackableProxyGet(this, &trackableProxyImpl_);
}

void KXHeadlessRoad::invalidateTrackableProxy()
{
    DUITrackableProxyInvalidate(&trackableProxyImpl_);
}

void KXHeadlessRoad::print(const std::string &line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
    Log("Road: %s\n", line.c_str());
}

DUIDocument *KXHeadlessRoad::document() const
{
    for (NSDocument *d : DUIDocumentController::sharedDocumentController()->documents()) {
        if (auto *document = dynamic_cast<DUIDocument *>(d)) {
            return document;
        }
    }
    return nullptr;
}

DUIVM *KXHeadlessRoad::vm() const
{
    DUIDocument *d = document();
    return d != nullptr ? d->vm() : nullptr;
}

bool KXHeadlessRoad::powerStateIs(int state) const
{
    DUIVM *v = vm();
    return v != nullptr && v->powerState() == state && !v->isPowerStateTransitioning();
}

bool KXHeadlessRoad::perform(const char *action)
{
    DUIDocument *d = document();
    if (d == nullptr || d->vm() == nullptr) {
        failure_ = "no VM document is open";
        return false;
    }
    DUIAction *a = DUIActionMake(Sel(action), nullptr, 0);
    if (!d->actionController()->enabledStateForAction(a)) {
        failure_ = std::string(action) + " is not available while the VM is " +
                   PowerStateName(d->vm()->powerState());
        return false;
    }
    a->performOnTarget(d);
    return true;
}

void KXHeadlessRoad::buildSteps()
{
    steps_ = {
        {"document opened", [] { return true; },
         [this] { return vm() != nullptr; },
         [this] {
             DUIDocument *d = document();
             return "\"" + d->displayName() + "\" from " + Text(d->fileURL());
         }},
        {"power on",
         [this] {
             // A document opened for display powers its VM on by itself.
             return openedForDisplay_ || vm()->powerState() == kPoweredOn ||
                    perform("vmPowerOn:");
         },
         [this] { return powerStateIs(kPoweredOn); },
         [this] {
             return "powerState " + std::to_string(vm()->powerState()) + " (powered on" +
                    (openedForDisplay_ ? " by the open for display)" : ")");
         }},
        {"console", [this] { return showConsole(); }, [this] { return consolePainted(); },
         [this] { return writeConsolePicture(); }},
        {"snapshot",
         [this] {
             DUISnapshotTree *tree = vm()->snapshotTree();
             if (tree == nullptr || !tree->canTakeSnapshots()) {
                 failure_ = "the VM cannot take snapshots now";
                 return false;
             }
             snapshotsBefore_ = tree->snapshotCount();
             snapshotResult_ = 0;
             tree->takeSnapshot(Str(kSnapshotName), Str("Taken on the headless road"), this,
                                Sel("snapshotAborted:"), Sel("snapshotDone:"),
                                NSMutableDictionary::dictionary());
             return true;
         },
         [this] {
             if (snapshotResult_ < 0) {
                 failure_ = snapshotError_;
             }
             return snapshotResult_ > 0 &&
                    vm()->snapshotTree()->snapshotCount() > snapshotsBefore_;
         },
         [this] {
             DUISnapshotTree *tree = vm()->snapshotTree();
             DUISnapshot *current = tree->currentSnapshot();
             return "\"" + Text(current != nullptr ? current->displayName() : nullptr) +
                    "\" taken, " + std::to_string(tree->snapshotCount()) + " snapshot(s)";
         }},
        {"suspend", [this] { return perform("vmPowerSuspend:"); },
         [this] { return powerStateIs(kSuspended); },
         [this] { return "powerState " + std::to_string(vm()->powerState()) + " (suspended)"; }},
        {"resume", [this] { return perform("vmPowerOn:"); },
         [this] { return powerStateIs(kPoweredOn); },
         [this] { return "powerState " + std::to_string(vm()->powerState()) + " (powered on)"; }},
        {"power off",
         [this] {
             // The user is asked to confirm a power-off: "Power Off".
             user_->answerAlert(0);
             return perform("vmPowerOff:");
         },
         [this] { return powerStateIs(kPoweredOff); },
         [this] {
             std::string asked = user_->pendingAnswers() == 0 ? ", confirmed with \"Power Off\""
                                                               : ", not asked to confirm";
             user_->dropPendingAnswers();
             return "powerState " + std::to_string(vm()->powerState()) + " (powered off)" + asked;
         }},
        {"quit",
         [this] {
             quitting_ = true;
             NSApp->terminate(nullptr);
             // Still here: the quit was refused or is waiting for the documents to close.
             return true;
         },
         [] { return false; }, [] { return std::string(); }},
    };
}

void KXHeadlessRoad::onLaunched(NSNotification *)
{
    logPath_ = Log_GetFileName() != nullptr ? Log_GetFileName() : "";
    print("road: log " + logPath_);
    if (!documentError_.empty()) {
        fail(documentError_);
        return;
    }
    CFRunLoopTimerContext context = {};
    context.info = this;
    timer_ = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + kTickSeconds,
                                  kTickSeconds, 0, 0, Tick, &context);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer_, kCFRunLoopCommonModes);
}

void KXHeadlessRoad::onDocumentError(NSNotification *notification)
{
    NSDictionary *info = notification->userInfo();
    auto *error = info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUIDocumentError))
                                  : nullptr;
    documentError_ = "the document did not open: " + ErrorText(error);
}

void KXHeadlessRoad::onNewDocument(NSNotification *notification)
{
    NSDictionary *info = notification->userInfo();
    auto *display = info != nullptr ? dynamic_cast<NSNumber *>(info->objectForKey(
                                          DUIDocumentControllerNewDocumentDoDisplayKey))
                                    : nullptr;
    openedForDisplay_ = display != nullptr && display->boolValue();
}

void KXHeadlessRoad::Tick(CFRunLoopTimerRef, void *info)
{
    static_cast<KXHeadlessRoad *>(info)->tick();
}

void KXHeadlessRoad::tick()
{
    if (current_ >= steps_.size()) {
        return;
    }
    NSAutoreleasePool pool;
    if (quitting_) {
        // The documents close in nested loops of the quit; a quit that never ends is a
        // failure too.
        if (CFAbsoluteTimeGetCurrent() - stepStarted_ > kStepSeconds) {
            print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) +
                  " quit FAILED: the application did not quit");
            fflush(nullptr);
            _exit(1);
        }
        return;
    }
    const std::vector<std::string> &alerts = user_->unanswered();
    if (alerts.size() > alertsSeen_) {
        std::string text = alerts[alertsSeen_];
        alertsSeen_ = alerts.size();
        size_t alert = text.find(" alert \"");
        fail(alert != std::string::npos ? "the alert" + text.substr(alert + 6)
                                        : "an unexpected " + text);
        return;
    }
    if (!documentError_.empty()) {
        fail(documentError_);
        return;
    }
    Step &step = steps_[current_];
    if (!begun_) {
        begun_ = true;
        stepStarted_ = CFAbsoluteTimeGetCurrent();
        failure_.clear();
        if (!step.begin()) {
            fail(failure_);
        }
        return;
    }
    if (step.reached()) {
        print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) + " " +
              step.name + ": " + step.observed());
        if (!failure_.empty()) {
            fail(failure_);
            return;
        }
        current_++;
        begun_ = false;
        return;
    }
    if (!failure_.empty()) {
        fail(failure_);
    } else if (CFAbsoluteTimeGetCurrent() - stepStarted_ > kStepSeconds) {
        fail("no result after " + std::to_string((int)kStepSeconds) + " seconds" +
             (vm() != nullptr ? "; the VM is " + PowerStateName(vm()->powerState()) : ""));
    }
}

void KXHeadlessRoad::fail(const std::string &error)
{
    if (failed_) {
        return;
    }
    failed_ = true;
    const char *name = current_ < steps_.size() ? steps_[current_].name : "road";
    print("road " + std::to_string(current_ + 1) + "/" + std::to_string(steps_.size()) + " " +
          name + " FAILED: " + error);
    closeConsole();
    // Quit as a user would; the documents' close leaves no VM running.
    quitting_ = true;
    stepStarted_ = CFAbsoluteTimeGetCurrent();
    NSApp->terminate(nullptr);
}

void KXHeadlessRoad::onWillTerminate(NSNotification *)
{
    if (!failed_ && current_ + 1 == steps_.size()) {
        print("road " + std::to_string(steps_.size()) + "/" + std::to_string(steps_.size()) +
              " quit: the documents closed, shutting down");
    }
}

void KXHeadlessRoad::onApplicationWillTerminate(NSNotification *)
{
    // The libraries are torn down; the status tells whether the road held.
    printf("road: %s\n", failed_ ? "failed" : "done");
    fflush(stdout);
    if (failed_) {
        _exit(1);
    }
}

void KXHeadlessRoad::onSnapshotDone(id)
{
    snapshotResult_ = 1;
}

void KXHeadlessRoad::onSnapshotAborted(id context)
{
    auto *info = dynamic_cast<NSDictionary *>(context);
    auto *error =
        info != nullptr ? dynamic_cast<NSError *>(info->objectForKey(DUICBInfoAbortError)) : nullptr;
    snapshotError_ = "the snapshot was not taken: " + ErrorText(error);
    snapshotResult_ = -1;
}

// The console as a window shows it: the document's screens in a chrome, which the window
// server draws before the loop waits.
bool KXHeadlessRoad::showConsole()
{
    consoleWindow_ = (new NSWindow)
                         ->initWithContentRect(NSMakeRect(0, 0, 640, 480), NSWindowStyleMaskTitled,
                                               NSBackingStoreBuffered, false);
    consoleWindow_->setTitle(document()->displayName());
    chrome_ = (new DUIMKSChrome)->initWithFrame(NSMakeRect(0, 0, 640, 480));
    chrome_->setDocument(document());
    consoleWindow_->contentView()->addSubview(chrome_);
    consoleWindow_->makeKeyAndOrderFront(nullptr);
    chrome_->setNeedsDisplay(true);
    return true;
}

namespace {

DUIMKSView *FirstLiveView(DUIMKSChrome *chrome)
{
    for (DUIMKSChromeElement *element : chrome->chromeElements()) {
        auto *live = dynamic_cast<DUIMKSChromeElementMKSView *>(element);
        if (live != nullptr && live->isOpen() && !live->mksViews().empty()) {
            return live->mksViews().front();
        }
    }
    return nullptr;
}

}  // namespace

bool KXHeadlessRoad::consolePainted()
{
    // The view draws in the window server's pass, and the VM process paints its surface.
    DUIMKSView *view = FirstLiveView(chrome_);
    OpenGLSurface *surface =
        view != nullptr ? CGLContext_GetSurfaceObject(view->openGLContext()) : nullptr;
    if (surface == nullptr || OpenGLSurface_GetWidth(surface) == 0) {
        return false;
    }
    // The VM process paints no pixel black: the frame buffer starts black.
    const uint32 *pixels = OpenGLSurface_GetPixels(surface);
    size_t count = (size_t)OpenGLSurface_GetWidth(surface) * OpenGLSurface_GetHeight(surface);
    return pixels[0] != 0xff000000u && pixels[count - 1] != 0xff000000u;
}

std::string KXHeadlessRoad::writeConsolePicture()
{
    DUIMKSView *view = FirstLiveView(chrome_);
    OpenGLSurface *surface = CGLContext_GetSurfaceObject(view->openGLContext());
    const uint32 width = OpenGLSurface_GetWidth(surface), height = OpenGLSurface_GetHeight(surface);
    const uint32 *pixels = OpenGLSurface_GetPixels(surface);
    std::vector<unsigned char> rgba;
    rgba.reserve((size_t)width * height * 4);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        const uint32 p = pixels[i];
        rgba.push_back((unsigned char)(p >> 16));
        rgba.push_back((unsigned char)(p >> 8));
        rgba.push_back((unsigned char)p);
        rgba.push_back((unsigned char)(p >> 24));
    }
    std::string observed = "guest screen " + std::to_string(width) + " x " +
                           std::to_string(height) + " painted by the VM process";
    NSBitmapImageRep *bitmap = NSBitmapImageRep::imageRepWithPixels(width, height, rgba);
    std::vector<unsigned char> png = bitmap != nullptr
                                         ? bitmap->representationUsingType(NSBitmapImageFileTypePNG)
                                         : std::vector<unsigned char>();
    std::string path = outputFolder_ + "/console.png";
    if (png.empty() || !File_ReplaceContents(path.c_str(), png.data(), png.size())) {
        failure_ = "the picture of the console could not be written to " + path;
        closeConsole();
        return observed;
    }
    closeConsole();
    return observed + ", picture " + path;
}

void KXHeadlessRoad::closeConsole()
{
    if (chrome_ != nullptr) {
        chrome_->setDocument(nullptr);
        chrome_->removeFromSuperview();
        chrome_->release();
        chrome_ = nullptr;
    }
    if (consoleWindow_ != nullptr) {
        consoleWindow_->close();
        consoleWindow_->release();
        consoleWindow_ = nullptr;
    }
}

const NSClassInfo &KXHeadlessRoad::Class()
{
    using Inv = NSInvocation;
    auto self = [](id object) { return static_cast<KXHeadlessRoad *>(object); };
    auto note = [](Inv &inv) { return static_cast<NSNotification *>(inv.arguments()[0].object); };
    static const NSClassInfo info(
        "KXHeadlessRoad", &NSObject::Class(),
        {
            {"launched:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onLaunched(note(inv));
                 return NSArgument();
             }},
            {"newDocument:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onNewDocument(note(inv));
                 return NSArgument();
             }},
            {"documentError:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onDocumentError(note(inv));
                 return NSArgument();
             }},
            {"willTerminate:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onWillTerminate(note(inv));
                 return NSArgument();
             }},
            {"applicationWillTerminate:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onApplicationWillTerminate(note(inv));
                 return NSArgument();
             }},
            {"snapshotDone:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onSnapshotDone(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"snapshotAborted:", "v@:@",
             [=](id o, Inv &inv) {
                 self(o)->onSnapshotAborted(inv.arguments()[0].object);
                 return NSArgument();
             }},
        });
    return info;
}
