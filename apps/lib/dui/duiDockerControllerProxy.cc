/*
 * Serves two requests that concern the whole host application: starting a guest program and
 * quitting. connect registers the rows of Rows(), whose selectors lead through Class() to the
 * handlers. A quit request starts a termination and watches for its cancellation, which is the
 * case in which a reply goes to the Dockers. watchingTermination_ records whether that observer is
 * registered, so adding and removing it stay paired.
 */
#include "duiDockerControllerProxy.h"

#include <iterator>

#include "appKitApplication.h"
#include "duiController.h"
#include "duiDockerMessage.h"
#include "duiRunGuestApp.h"
#include "foundationNotificationCenter.h"
#include "foundationText.h"
#include "foundationValues.h"
#include "vmipc.h"

namespace {

NSNotification *Message(NSInvocation &inv)
{
    // An argument that is not a notification gives null, which onRunGuestProgram checks for; the
    // other two handlers ignore theirs.
    return dynamic_cast<NSNotification *>(static_cast<NSObject *>(inv.arguments()[0].object));
}

const VMIPCRegistration *Rows(size_t *count)
{
    // Built once and used for both connecting and disconnecting, so the two calls name the same
    // rows. onTerminateCancelled has no row, because it answers a local notification.
    static const VMIPCRegistration rows[] = {
        {"runGuestProgram", sel_registerName("onRunGuestProgram:"), nullptr},
        {"systemQuit", sel_registerName("onSystemQuit:"), nullptr},
    };
    *count = std::size(rows);
    return rows;
}

}  // namespace

const NSClassInfo &DUIDockerControllerProxy::Class()
{
    auto self = [](id o) { return static_cast<DUIDockerControllerProxy *>(o); };
    static const NSClassInfo info("DUIDockerControllerProxy", &NSObject::Class(),
                                  {{"onRunGuestProgram:", "v@:@",
                                    [=](id o, NSInvocation &inv) {
                                        self(o)->onRunGuestProgram(Message(inv));
                                        return NSArgument();
                                    }},
                                   {"onSystemQuit:", "v@:@",
                                    [=](id o, NSInvocation &inv) {
                                        self(o)->onSystemQuit(Message(inv));
                                        return NSArgument();
                                    }},
                                   {"onTerminateCancelled:", "v@:@", [=](id o, NSInvocation &inv) {
                                        self(o)->onTerminateCancelled(Message(inv));
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIDockerControllerProxy);

DUIDockerControllerProxy::~DUIDockerControllerProxy()
{
    stopWatchingTermination();
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

void DUIDockerControllerProxy::connect()
{
    size_t count = 0;
    const VMIPCRegistration *rows = Rows(&count);
    VMIPC_SetListening(this, rows, count, true, &listening_);
}

void DUIDockerControllerProxy::disconnect()
{
    stopWatchingTermination();
    size_t count = 0;
    const VMIPCRegistration *rows = Rows(&count);
    VMIPC_SetListening(this, rows, count, false, &listening_);
}

void DUIDockerControllerProxy::stopWatchingTermination()
{
    // The flag turns repeated calls into no-ops: the destructor, disconnect and
    // onTerminateCancelled all come here, whether or not a quit was requested.
    if (watchingTermination_) {
        NSNotificationCenter::defaultCenter()->removeObserver(
            this, DUIControllerDidCancelTerminateNotification, nullptr);
        watchingTermination_ = false;
    }
}

void DUIDockerControllerProxy::onRunGuestProgram(NSNotification *message)
{
    if (message == nullptr) {
        return;
    }
    NSDictionary *d = message->userInfo();
    const dui::docker::Info info(d);
    // The message's object is passed on as a string, or as null when it is something else.
    DUIRunGuestApp::runGuestApp(
        info.String("execPath"), NSDictionary::objectOfClassForKey<NSArray>(d, "locations"),
        NSDictionary::objectOfClassForKey<NSDictionary>(d, "fileHandlers"),
        NSDictionary::objectOfClassForKey<NSDictionary>(d, "urlHandlers"),
        info.String("vmConfigPath"), info.Bool("waitForDockerQuit"),
        dynamic_cast<NSString *>(static_cast<NSObject *>(message->object())));
}

void DUIDockerControllerProxy::onSystemQuit(NSNotification *)
{
    // The watch begins before terminate, because the cancellation may be announced during that
    // call. The flag keeps a second request from adding a second observer, which could send the
    // reply twice.
    if (!watchingTermination_) {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("onTerminateCancelled:"),
            DUIControllerDidCancelTerminateNotification, nullptr);
        watchingTermination_ = true;
    }
    NSApp->terminate(this);
}

void DUIDockerControllerProxy::onTerminateCancelled(NSNotification *)
{
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    d->setObject(NSNumber::numberWithBool(false), "shouldTerminate");
    VMIPC_PostMessage("systemQuitReply", nullptr, d);
    // The watch ends with the first cancellation, so a later cancelled quit that the Dockers did
    // not ask for sends them nothing.
    stopWatchingTermination();
}
