// The application-wide, observable face of the user preferences: it owns the UI model's two
// preference objects, installs them for the whole library at start-up, and turns their change
// signals into key-value notifications. It also keeps the favourite VM in the user defaults
// and reads two feature switches once. Main thread only.
#pragma once

#include "duiAdaptationTracker.h"
#include "foundationValues.h"


namespace cui {
class DroverPrefs;
class Prefs;
}  // namespace cui

class DUIPrefs : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Made on first use; never released.
    static DUIPrefs *sharedPrefs();
    // Once the shared instance exists, logs, releases the receiver and answers the shared one.
    DUIPrefs *init();
    // Installs the two preference objects as the library's.
    void bringUp();
    void tearDown() {}

    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

    bool shouldCheckWebForUpdates() const;
    void setShouldCheckWebForUpdates(bool value);
    bool confirmQuit() const;
    void setConfirmQuit(bool value);
    // 0 suspend, 1 power off, 2 disconnect the running VMs; other values are ignored.
    int quitAction() const;
    void setQuitAction(int action);
    bool isDebuggingEnabled() const;
    void setDebuggingEnabled(bool value);
    // 0 automatic, 1 relative, 2 absolute; other values are ignored.
    int gamingMouseMode() const;
    void setGamingMouseMode(int mode);
    NSString *mksKeySequence() const;

    // The user default "VMDefaultVM" with a leading "~" expanded; nil when unset.
    NSString *pathOfFavoriteVM() const;
    void setPathOfFavoriteVM(NSString *path);

    bool enableNewFullScreen() const { return mEnableNewFullScreen; }
    bool enableFullScreenTitleBarFeature() const { return mEnableFullScreenTitleBarFeature; }

protected:
    ~DUIPrefs() override;

private:
    Tracker *mTracker = nullptr;
    cui::Prefs *mPrefs = nullptr;
    cui::DroverPrefs *mDroverPrefs = nullptr;
    bool mEnableNewFullScreen = true;
    bool mEnableFullScreenTitleBarFeature = true;
};
