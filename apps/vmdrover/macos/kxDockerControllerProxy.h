// The main application's side of the hand-over with the helper application, which hosts VM
// documents and the start menu while the main application is not running. The two never run
// side by side: at launch the helper is asked to quit (and, when it will not, waited for or
// force quit), the actions it handed over with the launch are performed once their documents
// have a VM, and at quit the helper may be launched again. Main thread only.
#pragma once

#include <vector>

#include "foundationNotificationCenter.h"
#include "foundationValues.h"

class DUIDocument;
class NSTimer;

// The launch event's keyword under the property data that carries the helper's actions.
#define kKXLaunchActionsKeyword AE_FOUR_CHAR('A', 'c', 'I', 'f')
// Keys of one handed-over action.
extern const char KXLaunchActionDocumentPathKey[];
extern const char KXLaunchActionActionKey[];
// The helper's name as the user sees it.
extern const char KXHelperApplicationName[];

// The property list under 'AcIf' in the launch event's property data (autoreleased); nil when
// any of it is missing.
id KXLaunchActionsPropertyList();

class KXDockerControllerProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXDockerControllerProxy() = default;

    bool halvarDaemonIsRunning() const;
    // Returns once the helper has gone, or the user gave up waiting and it was force quit
    // (launch goes on in every case).
    void quitHalvarDaemon();
    // Launches the helper (not waited for); the result is not looked at.
    void runHalvarDaemonWithDocumentURLs(NSArray *urls);
    // Takes over the actions of the event the application was launched with.
    void checkForLaunchActions();

    // The actions still waiting for their document's VM.
    size_t pendingActionCount() const { return pendingActions_.size(); }

    // The reply wait and the wait dialog's poll, in seconds.
    static constexpr double kQuitReplySeconds = 5.0;
    static constexpr double kTerminationPollSeconds = 0.05;

protected:
    ~KXDockerControllerProxy() override;

private:
    void onDocumentDidOpen(NSNotification *notification);
    void performPendingActions();
    void performAction(NSDictionary *action, DUIDocument *document);
    DUIDocument *documentForPath(NSString *path);
    bool sendQuitEventToHalvarDaemon();
    bool forceQuitHalvarDaemon();
    void waitForHalvarDaemonTermination();
    void onHalvarDaemonTerminationPoll(NSTimer *timer);

    std::vector<NSHolder<NSDictionary>> pendingActions_;
    bool observing_ = false;
    bool performing_ = false;
};
