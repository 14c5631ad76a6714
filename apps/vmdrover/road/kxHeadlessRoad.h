// The main program's headless road: a scripted user that, once the application has finished
// launching, walks the road of one VM document through the interface alone: the document the
// launch opened, power on, the console with a picture of the guest's screen, a snapshot,
// suspend, resume, power off and quit. It prints one transcript line a step with what it
// observed, and a failed step's error; the process then quits with status 1 (0 when every
// step passed). Alerts nobody expected fail the step they appear in. Main thread only.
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
class DUIVM;
class NSWindow;
class ScriptedUser;


class KXHeadlessRoad : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Starts watching the launch; files it writes (the console picture) go to outputFolder.
    // The application object must exist. The road lives until the process ends.
    static KXHeadlessRoad *install(const std::string &outputFolder);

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
    };

    explicit KXHeadlessRoad(std::string outputFolder);
    void buildSteps();
    void onLaunched(NSNotification *notification);
    void onDocumentError(NSNotification *notification);
    void onNewDocument(NSNotification *notification);
    void onWillTerminate(NSNotification *notification);
    void onApplicationWillTerminate(NSNotification *notification);
    void onSnapshotDone(id context);
    void onSnapshotAborted(id context);
    static void Tick(CFRunLoopTimerRef timer, void *info);
    void tick();
    void fail(const std::string &error);
    void print(const std::string &line);

    DUIDocument *document() const;
    DUIVM *vm() const;
    bool perform(const char *action);
    bool powerStateIs(int state) const;
    bool showConsole();
    bool consolePainted();
    std::string writeConsolePicture();
    void closeConsole();

    std::string outputFolder_;
    std::string logPath_;
    std::unique_ptr<ScriptedUser> user_;
    std::vector<Step> steps_;
    size_t current_ = 0;
    bool begun_ = false;
    double stepStarted_ = 0;
    size_t alertsSeen_ = 0;
    bool failed_ = false;
    bool quitting_ = false;
    std::string failure_;
    std::string documentError_;
    bool openedForDisplay_ = false;
    CFRunLoopTimerRef timer_ = nullptr;
    NSWindow *consoleWindow_ = nullptr;
    DUIMKSChrome *chrome_ = nullptr;
    int snapshotsBefore_ = 0;
    int snapshotResult_ = 0;  // 1 done, -1 aborted
    std::string snapshotError_;
    DUITrackableProxy *trackableProxyImpl_ = nullptr;
};
