// The main program's headless road: a scripted user that, once the application has finished
// launching, walks the road of one VM through the interface alone: the library window with
// its one entry, the entry's play button (which opens the document), the play button again
// (power on), the console with a picture of the guest's screen, a snapshot, suspend, resume,
// power off, the deletion of the snapshot it took, and quit. It prints one transcript line a
// step with what it observed, and a failed step's error; the process then quits with status 1
// (0 when every step passed), having put the VM back in the power state it found it in.
// Alerts nobody expected fail the step they appear in. A step that waits says once what for
// after a few seconds, and fails with what it still waits for at its own limit. Main thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cfRunLoop.h"
#include "duiTrackableProxy.h"
#include "foundationNotificationCenter.h"
#include "foundationObject.h"

class DUIDocument;
class DUIMKSChrome;
class DUISnapshotUID;
class DUIVM;
class NSWindow;
class NSButton;
class NSError;
class ScriptedUser;

// What the road needs of the library window, which the application provides.
class KXRoadLibrary {
public:
    // The library window while it is on screen, else nil.
    virtual NSWindow *window() = 0;
    // The names of the library's entries, in the library's order.
    virtual std::vector<std::string> entryNames() = 0;
    // Whether the library is still searching the disk for VMs.
    virtual bool isSearching() = 0;
    // The error of the entry at the index's last open, or nil.
    virtual NSError *entryError(size_t index) = 0;
    // Shows the entry at the index in the window's info pane, as selecting its row does;
    // FALSE when there is no such entry or window.
    virtual bool selectEntry(size_t index) = 0;

protected:
    ~KXRoadLibrary() = default;
};

class KXHeadlessRoad : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Starts watching the launch; files it writes (the console picture) go to outputFolder.
    // The application object must exist; the library is not owned and must outlive the
    // road, which lives until the process ends.
    static KXHeadlessRoad *install(const std::string &outputFolder, KXRoadLibrary *library);

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~KXHeadlessRoad() override;

private:
    struct Step {
        const char *name;
        // Begins the step; false (with failure_ set) when it cannot.
        std::function<bool()> begin;
        // Whether the step has reached what it waits for.
        std::function<bool()> reached;
        // What was observed, once reached.
        std::function<std::string()> observed;
        // What the step waits for, said when it waits long.
        const char *awaits;
        // How many ticks it may wait.
        int limitTicks;
    };

    KXHeadlessRoad(std::string outputFolder, KXRoadLibrary *library);
    void buildSteps();
    void onLaunched(NSNotification *notification);
    void onDocumentError(NSNotification *notification);
    void onWillTerminate(NSNotification *notification);
    void onApplicationWillTerminate(NSNotification *notification);
    // Whether the snapshot operation under way has finished; one that failed sets failure_.
    bool snapshotFinished();
    void onSnapshotDone(id context);
    void onSnapshotAborted(id context);
    static void Tick(CFRunLoopTimerRef timer, void *info);
    // The loop is about to wait: what the steps wait for may have happened in its pass.
    static void BeforeWaiting(CFRunLoopObserverRef observer, CFRunLoopActivity activity,
                              void *info);
    // A tick of the clock the steps' waits and limits count in.
    void tick();
    // Runs the steps as far as they go now: a step reached ends and the next begins at once.
    void advance();
    // One move of the current step: its begin, or its check; true when the next move may
    // follow at once.
    bool advanceStep();
    void fail(const std::string &error);
    // Puts the VM back in the power state the road found it in, then quits.
    void restoreAndQuit();
    void quit();
    void print(const std::string &line);

    DUIDocument *document() const;
    DUIVM *vm() const;
    // Performs the document's action; false with failure_ set when it cannot, *unavailable
    // (when given) raised when the document does not offer the action now.
    bool perform(const char *action, bool *unavailable = nullptr);
    // The step's action, performed as soon as the document offers it, as a user waits for
    // its button to be enabled: false (failure_ set) when it cannot be performed at all.
    bool performWhenOffered(const char *action);
    // Performs the action still waiting to be offered; true once none waits.
    bool performPending();
    bool powerStateIs(int state) const;
    // The play button the library window shows, or nil.
    NSButton *playButton() const;
    // Clicks the play button where the window shows it enabled; FALSE with what stops it.
    bool clickPlay(std::string *why);
    bool showConsole();
    bool consolePainted();
    std::string writeConsolePicture();
    void closeConsole();

    std::string outputFolder_;
    KXRoadLibrary *library_;
    std::string logPath_;
    std::unique_ptr<ScriptedUser> user_;
    std::vector<Step> steps_;
    size_t current_ = 0;
    bool begun_ = false;
    int stepTicks_ = 0;
    size_t alertsSeen_ = 0;
    bool failed_ = false;
    bool quitting_ = false;
    bool noticed_ = false;
    // The power state the document's VM had when the road found it; 0 before.
    int foundState_ = 0;
    bool restoring_ = false;
    std::string failure_;
    // What the step still waits for, named when it waits too long.
    std::string waiting_;
    std::string documentError_;
    bool libraryFromMenu_ = false;
    bool openAtLaunch_ = false;
    bool playPressed_ = false;
    bool onAtStart_ = false;
    const char *pendingAction_ = nullptr;  // the step's action not offered yet
    CFRunLoopTimerRef timer_ = nullptr;
    CFRunLoopObserverRef observer_ = nullptr;
    bool advancing_ = false;  // a step's work may run the loop: no step runs inside it
    NSHolder<NSWindow> consoleWindow_;
    NSHolder<DUIMKSChrome> chrome_;
    int snapshotsBefore_ = 0;
    int snapshotResult_ = 0;  // 1 done, -1 aborted
    std::string snapshotError_;
    NSHolder<DUISnapshotUID> takenSnapshot_;
    DUITrackableProxySlot trackableProxyImpl_;
};
