/*
 * Runs the support tool with administrator rights from a small window with a spinner and Cancel,
 * then tells the user which file was saved. Showing the window starts the run: the controller
 * reads the tool's process ID from the head of its output and leaves the rest to a
 * KXSupportToolReader on its own thread. The reader's notification brings control back to the main
 * thread, where the tool is reaped, the result shown and the window closed. The pipe, the reported
 * process ID and the running flag are the state that start, Cancel and finish share; a pipe
 * already closed at the finish means the run was cancelled.
 */
#include "kxSupportController.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "appKitControls.h"
#include "appKitMenu.h"
#include "appKitWindow.h"
#include "authorization.h"
#include "cfThreads.h"
#include "duiLocalized.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "id.h"
#include "kxSupportToolOutput.h"
#include "locations.h"
#include "log.h"
#include "sysctl.h"

// Reads a descriptor to its end on a thread of its own and then, on the main run loop, posts
// KXSupportToolReadToEndNotification with itself as the object.
class KXSupportToolReader : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Reads a duplicate of fd; the caller keeps its own.
    explicit KXSupportToolReader(int fd);
    void start();
    // Once the notification came: everything read.
    std::string data() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return data_;
    }

protected:
    ~KXSupportToolReader() override;

private:
    void readToEnd();
    void readDidEnd();

    // The reader's own duplicate, closed by readToEnd; the controller closing its stream on Cancel
    // therefore doesn't cut the read short.
    int fd_;
    int wake_;  // signalled when exit asks the read to end
    mutable std::mutex lock_;
    // Written once by the thread before it reports the end, so it is empty until then.
    std::string data_;
};

namespace {

const char kReadToEndNotification[] = "KXSupportToolReadToEndNotification";
const char kToolMacPath[] = LOCATION_HOST_APP_SUPPORT "/brannock.tool";
const char kKill[] = "/bin/kill";

// The window of the interface file "kxSupport": the spinning indicator and Cancel.
const NSRect kWindowFrame = {{0, 0}, {360, 120}};
const NSRect kIndicatorFrame = {{164, 56}, {32, 32}};
const NSRect kCancelFrame = {{260, 12}, {88, 32}};

NSWindow *MakeSupportWindow()
{
    return (new NSWindow)
        ->initWithContentRect(kWindowFrame, NSWindowStyleMaskTitled, NSBackingStoreBuffered, true);
}

using ns::Text;

// Falls back to the numeric ID when the account has no entry, so uid 501 gives "501". The name is
// copied at once because getpwuid returns storage that later calls overwrite.
std::string UserName()
{
    struct passwd *entry = getpwuid(getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(getuid());
}

// Modal: returns only once the user dismisses the alert, so callers must have their state in order
// before calling.
void ShowAlert(int style, const std::string &message, const std::string &informative)
{
    auto alert = NSAdopt(new NSAlert);
    alert->setAlertStyle(style);
    alert->setMessageText(message);
    alert->setInformativeText(informative);
    alert->addButtonWithTitle(Text(DUILocalizedString("@&!*@*@(button.ok)OK")));
    alert->runModal();
}

}  // namespace

// The thread reaches readDidEnd by selector name, so the name here must match the one readToEnd
// performs.
const NSClassInfo &KXSupportToolReader::Class()
{
    static const NSClassInfo info("KXSupportToolReader", &NSObject::Class(),
                                  {{"readDidEnd:", "v@:@", [](id o, NSInvocation &) {
                                        static_cast<KXSupportToolReader *>(o)->readDidEnd();
                                        return NSArgument();
                                    }}});
    return info;
}

// Both descriptors are close-on-exec, so programs started while the read is going on don't inherit
// them and hold the stream open.
KXSupportToolReader::KXSupportToolReader(int fd)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), wake_(eventfd(0, EFD_CLOEXEC))
{
}

// Exit asks the thread to end through wake_; it then posts nothing.
void KXSupportToolReader::start()
{
    retain();  // the thread's, given back by readDidEnd
    const CFThreadsID thread =
        CFThreads_Start([self = NSHolder<KXSupportToolReader>(this)] { self->readToEnd(); },
                        [this] {
                            const uint64_t one = 1;
                            if (write(wake_, &one, sizeof one) < 0) {
                                // The counter is full: the thread is told already.
                            }
                        });
    // Without a thread the end is reported right here, with empty data, and the extra reference is
    // given back. The notification can thus arrive before start returns, so observers must be
    // registered first.
    if (thread == 0) {
        readDidEnd();
    }
}

void KXSupportToolReader::readToEnd()
{
    bool stopped = false;
    std::string got = KXSupportToolReadToEnd(fd_, wake_, &stopped);
    if (fd_ >= 0) {
        close(fd_);
    }
    // Asked to stop by the exiting process: nothing goes to the main run loop, and the reference
    // taken in start is simply kept.
    if (stopped) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        data_ = std::move(got);
    }
    // Doesn't wait for the main thread. The data is stored before this call, so whoever gets the
    // notification sees all of it.
    performSelectorOnMainThread(sel_registerName("readDidEnd:"), nullptr, false);
}

KXSupportToolReader::~KXSupportToolReader()
{
    if (wake_ >= 0) {
        close(wake_);
    }
}

void KXSupportToolReader::readDidEnd()
{
    NSNotificationCenter::defaultCenter()->postNotificationName(kReadToEndNotification, this);
    // Balances the retain in start, but only after the observers have run, and deferred so that
    // the reader outlasts this call.
    autorelease();
}

// These names are the ones windowDidLoad gives the Cancel button and runSupportScript gives the
// notification center; a rename must change both places.
const NSClassInfo &KXSupportController::Class()
{
    auto self = [](id o) { return static_cast<KXSupportController *>(o); };
    static const NSClassInfo info(
        "KXSupportController", &VMOneShotWindowController::Class(),
        {
            {"cancelSupportScript:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->cancelSupportScript(inv.arguments()[0].object);
                 return NSArgument();
             }},
            {"supportScriptFinished:", "v@:@",
             [=](id o, NSInvocation &inv) {
                 self(o)->supportScriptFinished(
                     static_cast<NSNotification *>(inv.arguments()[0].object));
                 return NSArgument();
             }},
        });
    return info;
}

KXSupportController *KXSupportController::instance()
{
    return VMOneShotWindowController::instance<KXSupportController>();
}

void KXSupportController::show()
{
    // A static initializer, so the window builder is registered exactly once and before the first
    // window is asked for.
    static const bool registered = [] {
        NSNibRegisterWindowBuilder(windowNibName(), MakeSupportWindow);
        return true;
    }();
    (void)registered;
    VMOneShotWindowController::show<KXSupportController>();
}

// Serves both the launch and the failure text, so the user is told the same path that was tried.
// The mapped path is freed here; if there is none, the unmapped one is used.
std::string KXSupportController::supportToolPath()
{
    char *path = Location_HostPath(kToolMacPath);
    std::string text = path != nullptr ? path : kToolMacPath;
    free(path);
    return text;
}

KXSupportController::~KXSupportController()
{
    // The reader's thread can outlive the controller, and its notification must not reach a
    // destroyed observer.
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    closeSupportScriptPipe();
}

void KXSupportController::windowDidLoad()
{
    auto indicator = NSAdopt(new NSProgressIndicator);
    indicator->initWithFrame(kIndicatorFrame);
    window()->contentView()->addSubview(indicator.get());
    supportProgressIndicator_ = indicator.get();

    auto cancel = NSAdopt(new NSButton);
    cancel->initWithFrame(kCancelFrame);
    cancel->setTitle(Text(DUILocalizedString("@&!*@*@(button.cancel)Cancel")));
    cancel->setTarget(this);
    cancel->setAction(sel_registerName("cancelSupportScript:"));
    window()->contentView()->addSubview(cancel.get());
}

// Showing the window again during a run only brings it forward: it is neither moved from where the
// user put it nor is a second tool started. The run comes last because a failed start closes the
// window, after which the controller must not be touched.
void KXSupportController::showWindow(id sender)
{
    if (!supportScriptRunning_) {
        window()->center();
    }
    VMOneShotWindowController::showWindow(sender);
    if (!supportScriptRunning_) {
        runSupportScript();
    }
}

// May be called repeatedly. The null it leaves also tells supportScriptFinished that Cancel came
// first.
void KXSupportController::closeSupportScriptPipe()
{
    if (supportScriptPipe_ != nullptr) {
        fclose(supportScriptPipe_);
        supportScriptPipe_ = nullptr;
    }
}

void KXSupportController::runSupportScript()
{
    // A refused authorization shows no alert; control falls through to the close at the end.
    if (Id_AuthCheck(kAuthorizationRightAdmin, nullptr, TRUE)) {
        AuthorizationRef auth = Id_AuthGetLocal();
        if (auth == nullptr) {
            showSupportErrorWithLogMessage("Couldn't get shared AuthorizationRef");
        } else {
            const std::string tool = supportToolPath();
            const std::string user = UserName();
            Warning("Running support tool: %s -u %s\n", tool.c_str(), user.c_str());
            // Arguments only, without the program name, and ended by null, as
            // AuthorizationExecuteWithPrivileges expects.
            const char *args[] = {"-u", user.c_str(), "-a", nullptr};
            FILE *stream = nullptr;
            pid_t child = -1;
            const OSStatus status = AuthorizationExecuteWithPrivilegesKeepingChild(
                auth, tool.c_str(), kAuthorizationFlagDefaults, (char *const *)args, &stream,
                &child);
            if (status != errAuthorizationSuccess) {
                showSupportErrorWithLogMessage("Failed to start, result: " +
                                               std::to_string(status));
            } else {
                // The process we started and must reap. The ID the tool reports in its head may be
                // that of a descendant, so the two are kept apart.
                toolChild_ = child;
                char head[KXSupportToolProcessIDLength];
                // Read from the descriptor rather than through stdio, whose buffer could swallow
                // output meant for the reader. This happens on the main thread, before the reader
                // exists, so the reader's data begins after the head.
                const size_t have = KXSupportToolReadHead(fileno(stream), head, sizeof head);
                pid_t told = -1;
                if (!KXSupportToolProcessID(head, have, &told)) {
                    fclose(stream);
                    // Only our own tool is reaped; it goes once its stream is gone.
                    kill(toolChild_, SIGTERM);
                    waitpid(toolChild_, nullptr, 0);
                    toolChild_ = -1;
                    showSupportErrorWithLogMessage("Couldn't read process ID");
                } else {
                    supportProgressIndicator_->startAnimation(this);
                    supportScriptRunning_ = true;
                    supportScriptPipe_ = stream;
                    supportScriptPID_ = told;
                    // Nothing is sent to the tool: it sees the end of its input while its output
                    // stays readable.
                    shutdown(fileno(stream), SHUT_WR);
                    reader_ = NSHolder<KXSupportToolReader>::Adopt(
                        new KXSupportToolReader(fileno(stream)));
                    // Added before start, which may post at once, and limited to this reader's
                    // notifications.
                    NSNotificationCenter::defaultCenter()->addObserver(
                        this, sel_registerName("supportScriptFinished:"), kReadToEndNotification,
                        reader_.get());
                    reader_->start();
                }
            }
        }
    }
    // Refusal and the failures above all leave the flag unset and end here.
    if (!supportScriptRunning_) {
        window()->close();  // the last use of this controller
    }
}

// Comes when the tool's output ends, both after a normal run and after Cancel; the cancelled case
// is closed without an alert.
void KXSupportController::supportScriptFinished(NSNotification *notification)
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
    supportProgressIndicator_->stopAnimation(this);
    // Only our own tool: the host services' VM processes are children of ours too.
    if (toolChild_ > 0) {
        while (waitpid(toolChild_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the number can be reused by another process, so it must no longer match in
        // isToolOrDescendant.
        toolChild_ = -1;
    }
    auto *reader = static_cast<KXSupportToolReader *>(notification->object());
    // A copy, so the text doesn't depend on how long the reader lives.
    const std::string output = reader != nullptr ? reader->data() : std::string();
    // Still open means not cancelled. The ID and pipe are cleared before the modal alert, so that
    // a Cancel from here on returns early.
    if (supportScriptPipe_ != nullptr) {
        supportScriptPID_ = -1;
        closeSupportScriptPipe();
        std::string name;
        if (!KXSupportToolSavedFileName(output, &name)) {
            showSupportErrorWithLogMessage("Didn't read a successful result");
        } else {
            ShowAlert(1,
                      Text(DUILocalizedString("@&!*@*@(msg.halvar.supportTool.successTitle)"
                                              "Support information collected.")),
                      Text(DUILocalizedFormat(
                          "@&!*@*@(msg.halvar.supportTool.success)Support information has been "
                          "saved to your desktop as %s. Please include this file together with "
                          "your support request.",
                          name.c_str())));
        }
    }
    // Cleared only after the alert, so that showing the window while it is up doesn't start
    // another run.
    supportScriptRunning_ = false;
    window()->close();  // the last use of this controller
}

// Walks up the parents from pid until it meets the tool. With toolChild_ 500 and a reported 502
// whose parent is 501, itself a child of 500, the third pass answers true. Reaching process 1 or
// failing to look up a parent answers false, and so does a toolChild_ of -1, since the loop only
// compares IDs above 1.
bool KXSupportController::isToolOrDescendant(pid_t pid) const
{
    // As many steps up as there can be processes between: a loop in the table ends it.
    for (int steps = 0; pid > 1 && steps < 4096; steps++) {
        if (pid == toolChild_) {
            return true;
        }
        if (!Sysctl_ProcessParent(pid, &pid)) {
            return false;
        }
    }
    return false;
}

// Only asks the tool to end. The window stays and the running flag remains set until the output
// ends and supportScriptFinished cleans up.
void KXSupportController::cancelSupportScript(id)
{
    if (!supportScriptRunning_ || supportScriptPID_ <= 0 || supportScriptPipe_ == nullptr) {
        return;
    }
    // The ID came as data from the tool's output and is about to be killed with administrator
    // rights, so it must first prove to belong to our tool's process tree.
    if (!isToolOrDescendant(supportScriptPID_)) {
        Warning("Not terminating process %d: not the support tool's\n", (int)supportScriptPID_);
        return;
    }
    AuthorizationRef auth = Id_AuthGetLocal();
    if (auth == nullptr || !Id_AuthCheck(kAuthorizationRightAdmin, nullptr, TRUE)) {
        return;
    }
    Warning("Terminating support tool: %s %d\n", kKill, (int)supportScriptPID_);
    const std::string pid = std::to_string(supportScriptPID_);
    // No signal is named, so kill sends its default, SIGTERM.
    const char *args[] = {pid.c_str(), nullptr};
    if (AuthorizationExecuteWithPrivileges(auth, kKill, kAuthorizationFlagDefaults,
                                           (char *const *)args,
                                           nullptr) == errAuthorizationSuccess) {
        // Makes a second click return early and marks the run as cancelled; if kill couldn't be
        // started, both stay and the user can try again.
        supportScriptPID_ = -1;
        closeSupportScriptPipe();
    }
}

// The specific reason goes only to the log; the alert has a general text and the tool's path for
// running it by hand. It closes nothing, which is left to the callers.
void KXSupportController::showSupportErrorWithLogMessage(const std::string &message)
{
    Warning("Error running brannock.tool: %s\n", message.c_str());
    ShowAlert(2,
              Text(DUILocalizedString("@&!*@*@(msg.halvar.supportTool.failure)There was an error "
                                      "collecting support information.")),
              Text(DUILocalizedFormat("@&!*@*@(msg.halvar.supportTool.failureInformative)To "
                                      "collect the support information manually, run\n\"%s\".",
                                      supportToolPath().c_str())));
}
