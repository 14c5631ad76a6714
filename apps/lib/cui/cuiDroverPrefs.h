// The preferences of the Drover mode, in their own branch "val/vmui/vmdrover/" of the user
// preference tree: what quitting does, a few window and download settings, and the window
// position of each recently shown VM. Watched settings signal their changes. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include "dudoProxy.h"
#include "utfString.h"

namespace cui {

// Trackable only so that a request re-issued after destruction calls nothing.
class DroverPrefs : public sigc::trackable {
public:
    enum QuitAction { QuitSuspend = 0, QuitPowerOff = 1, QuitDisconnect = 2 };
    // The values of Prefs::DownloadPermission.
    enum DownloadPermission { DownloadAllow = 0, DownloadAsk = 1, DownloadDeny = 2 };

    struct VMPosition {
        utf::string geometry;
        bool fullscreen = false;
    };

    DroverPrefs();
    ~DroverPrefs();
    DroverPrefs(const DroverPrefs &) = delete;
    DroverPrefs &operator=(const DroverPrefs &) = delete;

    QuitAction GetQuitAction() const;
    bool GetConfirmQuit() const;
    bool GetReturnToLibraryAfterClose() const;
    bool GetDeviceBarToplevel() const;
    bool GetShowFSBar() const;
    bool GetWebUpdateOnStartup() const;
    DownloadPermission GetDownloadPermission() const;
    unsigned int GetDownloadRemindTimeout() const;
    unsigned int GetDownloadConnectRetry() const;
    unsigned int GetDownloadBusyTimeout() const;
    // Empty geometry and not full screen for a VM with no position saved.
    VMPosition GetVMPosition(const utf::string &vmPath) const;

    // Each sends a request on every call; the watches signal once it is applied.
    void SetQuitAction(QuitAction action);
    void SetConfirmQuit(bool confirm);
    void SetReturnToLibraryAfterClose(bool value);
    void SetDeviceBarToplevel(bool value);
    void SetShowFSBar(bool show);
    void SetWebUpdateOnStartup(bool value);
    void SetDownloadPermission(DownloadPermission permission);
    // The VM's position becomes the most recent; at most "maxVMPos/" are kept, the least
    // recently saved one giving way.
    void SetVMPosition(const utf::string &vmPath, const VMPosition &position);

    sigc::signal<void> quitActionChanged;
    sigc::signal<void> confirmQuitChanged;
    sigc::signal<void> returnToLibraryAfterCloseChanged;
    sigc::signal<void> deviceBarToplevelChanged;
    sigc::signal<void> showFSBarChanged;
    sigc::signal<void> webUpdateOnStartupChanged;
    sigc::signal<void> downloadPermissionChanged;

private:
    void Watch(const char *key, sigc::signal<void> &signal);
    void SetText(const char *key, const utf::string &text, const sigc::slot<void> &retry);
    void SetBool(const char *key, bool value, void (DroverPrefs::*setter)(bool));

    dudo::Ctx mCtx;
};

}  // namespace cui
