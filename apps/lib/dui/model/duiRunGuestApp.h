// Runs a guest application of one VM on request from the host: from a proxy application or
// the document's launch menu. Each request is one object that drives itself through its
// states (find the VM, wait for an old proxy application to quit, launch the proxy
// application, share the host files, power on, wait for the tools) and ends itself once the
// application was started or it gave up.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "duiTrackableProxy.h"
#include "foundationObject.h"
#include "foundationValues.h"

class DUIDocument;
class NSNotification;
class NSTimer;
class NSURL;

class DUIRunGuestApp : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    enum State {
        WaitForVM = 0,
        CheckDockerQuit,
        WaitForDockerQuit,
        LaunchDocker,
        WaitForDockerLaunch,
        ShareLocations,
        WaitForSharing,
        PowerOn,
        WaitForPowerOn,
        WaitForTools,
        Done,
    };

    // guestAppURI is the application's URI; locations holds paths or URL strings (other
    // elements are skipped) and may be nil. The document is looked up by vmUUID first, then
    // opened from vmConfigPath. A request stalled for more than 600 seconds gives up at its
    // next event.
    static void runGuestApp(NSString *guestAppURI, NSArray *locations, NSDictionary *fileHandlers,
                            NSDictionary *urlHandlers, NSString *vmConfigPath,
                            bool waitForDockerQuit, NSString *vmUUID);

    // Each path or URL string as a URL, file URLs to one list and others to the other, in
    // order; elements that are no string or no valid location are skipped.
    static void sortLocations(NSArray *locations, NSMutableArray *fileLocations,
                              NSMutableArray *urlLocations);
    // Target URI and its locations, in the order the targets were first met.
    using Actions = std::vector<std::pair<std::string, std::vector<NSHolder<NSURL>>>>;
    // Each location goes to the handlers' non-empty string under key (its path's extension
    // for files, else its scheme) and actionName, else to defaultActionURI; handlers of
    // other types count as absent.
    static Actions actionsForLocations(NSArray *locations, NSDictionary *handlers,
                                       const std::string &actionName, bool treatAsFiles,
                                       const std::string &defaultActionURI);
    // Every target of both; a target's locations are the first's followed by the second's.
    static Actions combineGuestAppActons(const Actions &first, const Actions &second);

    int state() const { return mState; }

    void observeValueForKeyPath(const std::string &keyPath, id object) override;
    // The timer and the notification centres call back through the proxy, so that nothing
    // reaches the request once it is gone.
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIRunGuestApp() override;

private:
    DUIRunGuestApp() = default;
    // Holds the inputs, observes the document and every application launch, then takes the
    // first steps.
    DUIRunGuestApp *initWithGuestAppURI(NSString *guestAppURI, NSArray *fileLocations,
                                        NSArray *urlLocations, NSDictionary *fileHandlers,
                                        NSDictionary *urlHandlers, bool waitForDockerQuit,
                                        DUIDocument *document);
    static DUIDocument *documentForVMUUID(NSString *vmUUID, NSString *vmConfigPath);

    void setDocument(DUIDocument *document);
    void setMappedLocations(NSArray *mappedLocations);
    void updateState();
    bool step();
    void advanceState();
    bool shouldGiveUp();
    void cancelRunGuestApp();
    void watchForDockerQuitEvent();
    bool shouldLaunchDockerApp();
    bool launchDockerApp();
    bool isDockerAppLaunched();
    void shareUnmappedLocations();
    void onShareUnmappedLocationsDone(int64 result, NSArray *mappedLocations);
    bool canRunGuestApp();
    void executeRunGuestApp();
    void onDockerQuitTimer(NSTimer *timer);
    void onSomeApplicaitonDidLaunch(NSNotification *notification);

    std::string mGuestAppURI;
    NSHolder<NSArray> mFileLocations;
    NSHolder<NSArray> mURLLocations;
    NSHolder<NSDictionary> mFileHandlers;
    NSHolder<NSDictionary> mURLHandlers;
    NSHolder<DUIDocument> mDocument;
    bool mWaitForDockerQuit = false;
    double mStartDate = 0;
    NSHolder<NSArray> mMappedLocations;
    int mState = WaitForVM;
    bool mUpdating = false;
    // The repeating timer of the wait for a quitting proxy application, while it runs.
    NSHolder<NSTimer> mDockerQuitTimer;
    DUITrackableProxySlot trackableProxyImpl;
};
