// The user's preferences as the UI model sees them, over the tree "/user/prefState/": typed
// getters that read the tree on every call, setters that send every change as a preference
// request for the host services to carry out, and change signals driven by watches on the
// tree. A value the tree holds that its getter cannot use (a preferences file may hold
// anything) reads as the getter's default, with one log line naming the key. Main thread only.
#pragma once

#include <sigc++/sigc++.h>

#include <time.h>

#include <list>
#include <map>
#include <vector>

#include "cuiDroverPrefs.h"
#include "cuiEnumText.h"
#include "cuiError.h"
#include "cuiPrefString.h"
#include "cuiPrefsRead.h"
#include "dudoProxy.h"
#include "utfString.h"

namespace dudoLayout::rpc {
class Req;
}

namespace cui {

class DlgMgr;
class Host;

class Prefs : public sigc::trackable {
public:
    enum DownloadPermission { DownloadAllow = 0, DownloadAsk = 1, DownloadDeny = 2 };
    enum VMWizardMode { WizardTypical = 0, WizardCustom = 1 };
    enum InstallMediaType { MediaPhysical = 0, MediaISO = 1, MediaLater = 2 };
    enum AutoFitFullScreenMode {
        FitGuestToHost = 0,
        StretchGuestToHost = 1,
        None = 2,
        FitHostToGuest = 3,
    };
    enum ObjectType { Home = 0, VM = 1, Team = 2, MVMT = 3, Hotfix = 4, ATS = 5 };
    enum UIMode { UIModeTrestle = 0, UIModeConsole = 1 };

    // Each member is 1 (down), 0 (up) or -1 (unused).
    struct HotKeyModifiers {
        int ctrl;
        int alt;
        int shift;
        int gui;
    };
    struct SharedFolder {
        utf::string vmPath;
        utf::string guestName;
        utf::string hostPath;
    };
    struct KeyboardAndMouseMapping {
        int mappingKey = -1;
        bool enabled = true;
        utf::string fromHost;
        utf::string toGuest;
    };
    struct KeyboardAndMouseProfile {
        utf::string profileKey;
        utf::string profileName;
        bool enableOSShortcuts = true;
        bool enableKeyMappings = true;
        bool languageSpecificKeyMappingsEnabled = true;
        utf::string selectedLanguage;
        std::map<int, KeyboardAndMouseMapping> mappings;
    };

    Prefs();
    virtual ~Prefs();
    Prefs(const Prefs &) = delete;
    Prefs &operator=(const Prefs &) = delete;

    // 1 when the tray icon is enabled, 2 when it is not.
    virtual int GetTrayIconEnabled() const;
    virtual void SetTrayIconEnabled(int state);

    // Console input.
    bool GetGrabOnMouseClick() const;
    bool GetGrabOnKeyPress() const;
    bool GetGrabOnMouseEnter() const;
    bool GetUngrabOnMouseLeave() const;
    bool GetUngrabIfObscured() const;
    bool GetHideCursorOnUngrab() const;
    int GetGamingMouseMode() const;

    // Window, full screen and view.
    bool GetAutoFitWindowToGuest() const;
    bool GetAutoFitGuestToWindow() const;
    bool GetFullScreenV5() const;
    AutoFitFullScreenMode GetAutoFitFullScreen() const;
    unsigned int GetFSBarPixels() const;
    unsigned int GetFSShowDelay() const;
    unsigned int GetFSHideDelay() const;
    unsigned int GetFSTipDelay() const;
    bool GetShowFSBar() const;
    bool GetViewNavBar() const;
    unsigned int GetViewNavBarWidth() const;
    bool GetViewStatusBar() const;
    bool GetViewTabs() const;
    bool GetMinimizeOnEnteringSeamwork() const;
    bool GetSeamworkHelperLaunchMenuHotkeyEnabled() const;
    bool GetPartialGrabEnabled() const;
    bool GetMapControlAndGUIClickEnabled() const;
    bool GetMapISONumpadEnterToAltGrEnabled() const;
    bool GetKVMEnabled() const;
    unsigned int GetKVMMenuDelay() const;

    // Opened objects, capture and other application settings.
    bool GetSaveOpenedObjs() const;
    bool GetSaveDest() const;
    bool GetSaveDestUser() const;
    bool GetCnxTypeRemote() const;
    bool GetBackgroundOnClose() const;
    bool GetEnableAllSharedFolders() const;
    bool GetAllowScreenCapture() const;
    bool GetAllowMovieCapture() const;
    bool GetScreenCaptureSaveToClipboard() const;
    bool GetScreenCaptureSaveToDisk() const;
    bool GetScreenCaptureSaveAutomatically() const;
    utf::string GetScreenCaptureLastSavePath() const;
    int GetScreenCaptureLastSaveFormat() const;
    bool GetEnableReplayTrace() const;
    bool GetShowSnapWarden() const;
    bool GetIgnoreToolsPkgCheck() const;
    bool GetDebuggingEnabled() const;
    utf::string GetUILocale() const;
    utf::string GetWebBrowser() const;
    utf::string GetHostPublishDirectory(bool expandVariables) const;
    bool GetHintsEnabled() const;

    // Downloads and updates.
    bool GetShouldCheckWebForUpdates() const;
    DownloadPermission GetDownloadPermission() const;
    utf::string GetDownloadProxy() const;
    unsigned int GetDownloadRemindTimeout() const;
    unsigned int GetDownloadConnectRetry() const;
    unsigned int GetDownloadBusyTimeout() const;

    // New-VM assistant and default virtual hardware.
    VMWizardMode GetVMWizardMode() const;
    InstallMediaType GetVMWizardInstallMediaType() const;
    utf::string GetVMWizardPhysicalBackend() const;
    utf::string GetVMWizardGuestKey() const;
    bool GetVMWizardLastPowerOnValue() const;
    int GetDefaultHWVersion() const;
    bool IsDefaultProductCompatibilityHosted() const;
    utf::string GetDefaultCipher() const;

    // Run-time flags and cached strings, kept outside the tree.
    void SetMKSConnectFlag(bool flag) { mMKSConnectFlag = flag; }
    bool GetMKSConnectFlag() const { return mMKSConnectFlag; }
    void SetOpenVMOption1(bool flag) { mOpenVMOption1 = flag; }
    bool GetOpenVMOption1() const { return mOpenVMOption1; }
    void SetOpenVMOption2(bool flag) { mOpenVMOption2 = flag; }
    bool GetOpenVMOption2() const { return mOpenVMOption2; }
    void SetOpenVMOption3(bool flag) { mOpenVMOption3 = flag; }
    bool GetOpenVMOption3() const { return mOpenVMOption3; }
    bool GetSomeHintsDisabled() const { return mAnyHintDisabled; }
    utf::string GetDefaultKeyboardAndMouseProfileKey() const
    {
        return mDefaultKeyboardAndMouseProfileKey;
    }
    utf::string GetDownloadProxyUsername() const { return mDownloadProxyUsername.GetValue(); }
    utf::string GetDownloadProxyPassword() const { return mDownloadProxyPassword.GetValue(); }

    // Computed values and conversions.
    static int StringToModifierState(const utf::string &text);
    static utf::string ModifierStateToString(int state);
    HotKeyModifiers GetHotKeyModifiers() const;
    static utf::string HotKeyModifiersToString(const HotKeyModifiers &mods);
    utf::string GetHotKeySequence() const;
    static bool HotKeyModifiersMatch(const HotKeyModifiers &a, const HotKeyModifiers &b);
    static unsigned int HotKeyModifiersToMask(const HotKeyModifiers &mods);
    static HotKeyModifiers MaskToHotKeyModifiers(unsigned int mask);
    void GetSeamworkHelperLaunchMenuHotkey(unsigned int &keyCode, HotKeyModifiers &mods,
                                           bool &flag) const;
    static void NormalizeLaunchMenuHotkey(unsigned int &keyCode, HotKeyModifiers &mods);
    void GetWebUpdateState(int &failCount, size_t &lastCheckTime, bool &updatesAvailable) const;
    utf::string GetWebUpdateStatusText() const;
    bool HasSharedFolder(const SharedFolder &folder) const;
    bool GetSharedFolderEnabled(const SharedFolder &folder) const;
    bool GetUSBDeviceShowInStatusbar(uint64 deviceID) const;
    unsigned int GetUSBDeviceIconID(uint64 deviceID) const;
    bool GetReplayControlPosition(int &left, int &top, int &width) const;
    bool GetRecordControlPosition(int &left, int &top) const;
    // "lockedVM" names a VM by its path and reads as VM.
    static int StringToObjectType(const utf::string &text);
    static utf::string ObjectTypeToString(int type);
    static int StringToInstanceColumn(const utf::string &text);
    static utf::string InstanceColumnToString(int column);
    int GetUIMode() const;
    // Written straight to the host services' run-time node, not through a request.
    void SetUIMode(int mode);
    static void WriteProfileToRequest(const dudoLayout::rpc::Req &req, const utf::string &path,
                                      const utf::string &name, bool enableOSShortcuts,
                                      bool enableKeyMappings,
                                      bool languageSpecificKeyMappingsEnabled,
                                      const utf::string &selectedLanguage);
    static void WriteMappingToRequest(const dudoLayout::rpc::Req &req, const utf::string &path,
                                      const KeyboardAndMouseMapping &mapping);

    // Setters: each sends one request unless the value is already in force.
    void SetUILocale(const utf::string &locale);
    void SetVMWizardPhysicalBackend(const utf::string &backend);
    void SetAutoFitWindowToGuest(bool value);
    void SetAutoFitGuestToWindow(bool value);
    void SetSaveOpenedObjs(bool value);
    void SetSaveDest(bool value);
    void SetSaveDestUser(bool value);
    void SetGrabOnMouseClick(bool value);
    void SetGrabOnKeyPress(bool value);
    void SetGrabOnMouseEnter(bool value);
    void SetUngrabOnMouseLeave(bool value);
    void SetUngrabIfObscured(bool value);
    void SetHideCursorOnUngrab(bool value);
    void SetScreenCaptureSaveToClipboard(bool value);
    void SetScreenCaptureSaveToDisk(bool value);
    void SetScreenCaptureSaveAutomatically(bool value);
    void SetCnxTypeRemote(bool remote);
    void SetShowFSBar(bool show);
    void SetViewNavBar(bool value);
    void SetViewStatusBar(bool value);
    void SetViewTabs(bool value);
    void SetShouldCheckWebForUpdates(bool value);
    void SetHintsEnabled(bool enabled);
    void SetBackgroundOnClose(bool value);
    void SetEnableAllSharedFolders(bool value);
    void SetMinimizeOnEnteringSeamwork(bool value);
    // Sends a request on every call.
    void SetSeamworkHelperLaunchMenuHotkeyEnabled(bool value);
    void SetShowSnapWarden(bool value);
    void SetDebuggingEnabled(bool value);

    // The current object of the host's branch; request errors reach abort.
    void SetCurrentObject(Host *host, int kind, const utf::string &path, const AbortSlot &abort,
                          const DoneSlot &done);
    void ClearMRUDests();
    void ClearMRUDestUsers();
    void ClearMRUATS();
    void ClearMRUATSUsers();
    void ClearMRUVMs();
    // Asks first; only the first button re-enables.
    void EnableAllHints(DlgMgr *dlgMgr);
    void ReenableAllHints();
    void OnMRUVMChanged();
    void OnHintStatesChanged();

    // Recently used lists, opened objects, control positions, cycle keys and agreements.
    struct MRUVMEntry {
        utf::string filename;
        utf::string displayname;
    };
    struct MRUDestEntry {
        utf::string destString;
        utf::string user;
    };
    struct MRUATSEntry {
        utf::string atsString;
        utf::string user;
        utf::string domain;
        int32 port = 0;
        bool secure = false;
    };
    struct OpenedObject {
        ObjectType type = Home;
        // path for a VM, file for every other kind.
        utf::string id;
        utf::string path;
        utf::string file;
        utf::string dest;
    };

    std::vector<utf::string> GetMRUISOs() const;
    std::vector<MRUVMEntry> GetMRUVMs() const;
    // The present entries in index order.
    std::vector<MRUDestEntry> GetMRUDests() const;
    std::vector<MRUATSEntry> GetMRUATS() const;
    void AddMRUISO(const utf::string &location);
    // An unknown file name reaches abort; nothing is written then.
    void RenameMRUVMEntry(const utf::string &filename, const utf::string &displayname,
                          const AbortSlot &abort, const DoneSlot &done);
    // mruATSItemChanged with address once the request is done, matched or not; nothing
    // happens for an address that does not parse.
    void RemoveMRUATS(const utf::string &address);
    // RemoveMRUATS under its second name: the writer of one server entry.
    void UpdateMRUATSItem(const utf::string &address);
    void AddMRUVM(const utf::string &filename, const utf::string &displayname,
                  const AbortSlot &abort, const DoneSlot &done);
    void RemoveMRUVM(const utf::string &filename, const AbortSlot &abort, const DoneSlot &done);
    // A refusal (a list that holds as many entries as the file can) reaches abort.
    void AddMRUDestination(const utf::string &dest, const utf::string &user,
                           const AbortSlot &abort = AbortSlot());
    // mruATSChanged once the entry is stored.
    void AddMRUATS(const utf::string &server, const utf::string &user, const utf::string &domain,
                   bool secure, unsigned int port);

    std::list<OpenedObject> GetOpenedObjects(const Host &host) const;
    void GetCurrentObject(const Host &host, ObjectType &kind, utf::string &path) const;
    // The element of a VM (by path) or team (by file), closed ones included; "" when none.
    utf::string FindOpenedObjectPath(const Host &host, ObjectType kind, const utf::string &path,
                                     const utf::string &file) const;
    // A listed object, even a closed one, only calls done.
    void AddOpenedObject(const Host *host, ObjectType kind, const utf::string &path,
                         const utf::string &file, const utf::string &dest, const AbortSlot &abort,
                         const DoneSlot &done);
    // Marks the entry closed; an unlisted one only calls done.
    void UpdateOpenedObject(const Host *host, ObjectType kind, const utf::string &id,
                            const AbortSlot &abort, const DoneSlot &done);

    // Written straight into the tree, not through a request, and only when they differ.
    void SetRecordControlPosition(int left, int top);
    void SetReplayControlPosition(int left, int top, int width);
    void GetCycleVMKeys(utf::string &prevKey, utf::string &nextKey) const;
    // Accepted by this build; another build's acceptance does not count.
    bool IsEulaAccepted(const utf::string &appName) const;

    // Display, capture, hot key, hardware defaults, the new-VM assistant, USB devices, updates,
    // downloads and agreements. Enumeration arguments out of range are a caller's error and
    // stop the process before anything is written.
    // Sends a request on every call.
    void SetProxyAppsHostPublishDirectory(const utf::string &folder);
    void SetScreenCaptureLastSavePath(const utf::string &path);
    void SetScreenCaptureLastSaveFormat(ScreenCaptureFormat format);
    void SetFullScreenBarPixels(unsigned int pixels);
    // Compared with what the getter answers, so a stored version it refuses stays.
    void SetDefaultHWVersion(int version);
    void SetAutoFitFullScreen(AutoFitFullScreenMode mode);
    // Sends a request on every call.
    void SetHotKeyModifiers(const HotKeyModifiers &mods);
    void SetVMWizardMode(int mode);
    void SetVMWizardInstallMediaType(int type);
    void SetVMWizardGuestKey(const utf::string &key);
    void SetVMWizardLastPowerOnValue(bool value);
    // Each sends a request on every call; usbDevicesChanged follows once it is done.
    void SetUSBDeviceShowInStatusbar(uint64 deviceID, bool show);
    void ToggleUSBDeviceShowInStatusbar(uint64 deviceID);
    void SetUSBDeviceIconID(uint64 deviceID, unsigned int iconID);
    void SetNavBarWidth(int width);
    void SetWebUpdateCheckResult(time_t checkTime, bool updatesAvailable);
    // Raises the stored fail count by one.
    void SetWebUpdateCheckFailed(time_t checkTime);
    void SetDownloadPermission(int permission);
    // Any value other than 0 is hosted.
    void SetDefaultProductCompatibility(int hosted);
    void SetGamingMouseMode(int mode);
    // done runs once the record is stored, or at once when it already is.
    void SetEulaAccepted(const utf::string &appName, const DoneSlot &done);
    void SetDownloadProxy(const utf::string &address);
    void SetDownloadProxyUsername(const utf::string &name);
    void SetDownloadProxyPassword(const utf::string &password);
    void EmitMRUATSAdded();
    void EmitMRUATSChanged(const utf::string &address);
    void EmitUSBDevicePrefsChanged();

protected:
    // One value through one request, re-issued through retry.
    void SetValue(const char *key, const dudo::Value &value, const sigc::slot<void> &retry);

public:
    sigc::signal<void> autoFitWindowToGuestChanged;
    sigc::signal<void> autoFitGuestToWindowChanged;
    sigc::signal<void> saveOpenedObjsChanged;
    sigc::signal<void> saveDestChanged;
    sigc::signal<void> saveDestUserChanged;
    sigc::signal<void> hotKeyChanged;
    sigc::signal<void> mruDestChanged;
    sigc::signal<void> mruATSChanged;
    sigc::signal<void, const utf::string &> mruATSItemChanged;
    sigc::signal<void> mruVMChanged;
    sigc::signal<void> mruISOChanged;
    sigc::signal<void> instanceSearchChanged;
    sigc::signal<void> instanceSearchRemoved;
    sigc::signal<void> seamworkHelperLaunchMenuHotkeyChanged;
    sigc::signal<void> seamworkHelperLaunchMenuHotkeyEnabledChanged;
    sigc::signal<void> defaultKeyboardAndMouseProfileChanged;
    sigc::signal<void> keyboardAndMouseProfilesChanged;
    sigc::signal<void, const utf::string &, int> keyboardAndMouseMappingChanged;
    sigc::signal<void> showSnapWardenChanged;
    sigc::signal<void> autoFitFullScreenChanged;
    sigc::signal<void> grabOnMouseClickChanged;
    sigc::signal<void> grabOnKeyPressChanged;
    sigc::signal<void> grabOnMouseEnterChanged;
    sigc::signal<void> ungrabOnMouseLeaveChanged;
    sigc::signal<void> ungrabIfObscuredChanged;
    sigc::signal<void> hideCursorOnUngrabChanged;
    sigc::signal<void> mksPrefsChanged;
    sigc::signal<void> webUpdateStateChanged;
    sigc::signal<void> webUpdateEnabledChanged;
    sigc::signal<void> downloadPermissionChanged;
    sigc::signal<void> downloadProxyChanged;
    sigc::signal<void> downloadProxyUsernameChanged;
    sigc::signal<void> downloadProxyPasswordChanged;
    sigc::signal<void> fsBarPixelsChanged;
    sigc::signal<void> autohideFSBarChanged;
    sigc::signal<void> navBarChanged;
    sigc::signal<void> navBarWidthChanged;
    sigc::signal<void> statusBarChanged;
    sigc::signal<void> hostPublishDirectoryChanged;
    sigc::signal<void> tabsChanged;
    sigc::signal<void> hintsChanged;
    sigc::signal<void> backgroundOnCloseChanged;
    sigc::signal<void> enableAllSharedFoldersChanged;
    sigc::signal<void> trayIconEnabledChanged;
    sigc::signal<void> gamingMouseModeChanged;
    sigc::signal<void> defaultVirtualHWVersionChanged;
    sigc::signal<void> defaultVirtualHWProductCompatibilityChanged;
    sigc::signal<void> sharedFolderChanged;
    sigc::signal<void> releaseDebuggingEnabledChanged;
    sigc::signal<void> localeChanged;
    sigc::signal<void> usbDevicesChanged;

protected:
    // Node reads with the default for a value the getter cannot use; a failed read stops.
    bool ReadBool(const char *key, bool def) const;
    int ReadInt(const char *key, int def) const;
    unsigned int ReadUnsigned(const char *key, unsigned int def) const;
    utf::string ReadText(const char *key) const;
    // The index of the node's text in tags (null-terminated), def for any other text.
    int ReadTag(const char *key, const char *const *tags, int def) const;

    // A request at the preference tree's request array, or at another tree's.
    dudoLayout::rpc::Req NewPrefsReq() const;
    // Re-issues through retry, bound to this object; submits.
    static void Submit(const dudoLayout::rpc::Req &req, const sigc::slot<void> &retry);
    // One value through one request unless equal is true.
    void SetBool(const char *key, bool value, bool equal, void (Prefs::*setter)(bool));
    // Every item of list written through one request by write (request, item path).
    void ClearList(const char *list, void (Prefs::*again)(),
                   void (*write)(const dudoLayout::rpc::Req &, const utf::string &));

    dudo::Ctx mCtx;

private:
    void Watch(const char *key, sigc::signal<void> &signal, bool subtree);
    void WatchMks(const char *key, sigc::signal<void> &signal);
    void BindString(PrefStringObf &string, sigc::signal<void> &signal, const char *key);

    bool mMKSConnectFlag = false;
    bool mOpenVMOption1 = false;
    bool mOpenVMOption2 = false;
    bool mOpenVMOption3 = false;
    bool mAnyHintDisabled = false;
    utf::string mDefaultKeyboardAndMouseProfileKey;
    std::map<utf::string, KeyboardAndMouseProfile> mKeyboardAndMouseProfiles;
    sigc::connection mPendingMruVMEmit;
    PrefStringObf mDownloadProxyUsername;
    PrefStringObf mDownloadProxyPassword;

public:
    // Keyboard-and-mouse profiles, shared-folder states, the launch-menu hot key, saved
    // instance searches and the instance-view layout.
    struct InstanceSearch {
        utf::string name;
        utf::string server;
        utf::string owner;
        bool ownerExact = false;
        utf::string koruMaster;
        bool koruMasterExact = false;
        utf::string package;
        bool packageExact = false;
        utf::string hostName;
        bool hostNameExact = false;
        utf::string hostIPMin;
        utf::string hostIPMax;
        utf::string guestName;
        bool guestNameExact = false;
        utf::string guestIPMin;
        utf::string guestIPMax;
        utf::string guestMACMin;
        utf::string guestMACMax;
        utf::string custom1;
        bool custom1Exact = false;
        utf::string custom2;
        bool custom2Exact = false;
        utf::string custom3;
        bool custom3Exact = false;
        utf::string custom4;
        bool custom4Exact = false;
        utf::string custom5;
        bool custom5Exact = false;
        utf::string custom6;
        bool custom6Exact = false;
        utf::string custom7;
        bool custom7Exact = false;
        utf::string custom8;
        bool custom8Exact = false;
        utf::string custom9;
        bool custom9Exact = false;
    };
    // The codes of StringToInstanceColumn; 0 is no column.
    enum InstanceColumnType {
        InstanceColumnNone = 0,
        InstanceColumnOwner = 1,
        InstanceColumnKoruMaster = 2,
        InstanceColumnPackage = 3,
        InstanceColumnGuestName = 8,
        InstanceColumnGuestIP = 9,
        InstanceColumnGuestMAC = 10,
        InstanceColumnHostName = 11,
        InstanceColumnHostIP = 12,
        InstanceColumnCustom1 = 13,
        InstanceColumnCustom9 = 21,
    };
    struct InstanceViewColumn {
        InstanceColumnType type = InstanceColumnNone;
        int width = 0;
    };

    // The profile map is filled once by the load and then kept in step by the setters, which
    // change it as soon as their request is submitted. The lookups read the tree and find
    // removed elements too; the queries answer from the map.
    void LoadKeyboardAndMouseProfiles();
    bool FindKeyboardAndMouseProfilePath(const utf::string &profileKey, utf::string &path) const;
    bool FindKeyboardAndMouseMappingPath(const utf::string &profileKey, int mappingKey,
                                         utf::string &path) const;
    std::vector<utf::string> GetKeyboardAndMouseProfileNames() const;
    bool GetKeyboardAndMouseProfile(const utf::string &profileKey,
                                    KeyboardAndMouseProfile &out) const;
    bool GetKeyboardAndMouseProfileName(const utf::string &profileKey, utf::string &out) const;
    bool GetKeyboardAndMouseOSShortcutsEnabled(const utf::string &profileKey, bool &out) const;
    bool GetKeyboardAndMouseKeyMappingsEnabled(const utf::string &profileKey, bool &out) const;
    bool GetKeyboardAndMouseLanguageSpecificKeyMappingsEnabled(const utf::string &profileKey,
                                                               bool &out) const;
    bool GetKeyboardAndMouseSelectedLanguage(const utf::string &profileKey, utf::string &out) const;
    std::vector<int> GetKeyboardAndMouseMappings(const utf::string &profileKey) const;
    bool FindKeyboardAndMouseMapping(const utf::string &profileKey, int mappingKey,
                                     bool &enabled) const;
    bool GetKeyboardAndMouseMappingFromHost(const utf::string &profileKey, int mappingKey,
                                            utf::string &out) const;
    bool GetKeyboardAndMouseMappingToGuest(const utf::string &profileKey, int mappingKey,
                                           utf::string &out) const;
    void RemoveKeyboardAndMouseProfile(const utf::string &profileKey);
    void SetDefaultKeyboardAndMouseProfile(const utf::string &profileKey);
    void AddKeyboardAndMouseProfile(const KeyboardAndMouseProfile &profile);
    void SetKeyboardAndMouseProfile(const utf::string &profileKey, const utf::string &profileName,
                                    bool enableOSShortcuts, bool enableKeyMappings,
                                    bool languageSpecificKeyMappingsEnabled,
                                    const utf::string &selectedLanguage);
    // A profile that is not stored reaches abort at once (not cancelled).
    void ReplaceKeyboardAndMouseProfile(const KeyboardAndMouseProfile &profile,
                                        const AbortSlot &abort, const DoneSlot &done);
    void SetKeyboardAndMouseMappings(const utf::string &profileKey,
                                     const KeyboardAndMouseMapping &mapping);
    void RemoveKeyboardAndMouseMapping(const utf::string &profileKey, int mappingKey);

    // Remembered items are appended and updated, never removed.
    void SetSharedFolderEnabled(const SharedFolder &folder, bool enabled);
    // Sends a request on every call.
    void SetSeamworkLaunchMenuHotkey(unsigned int keyCode, const HotKeyModifiers &mods, bool flag);

    // Searches per server, index 0 the most recently saved.
    std::vector<utf::string> GetInstanceSearchNames(const utf::string &server) const;
    bool GetInstanceSearch(const utf::string &name, const utf::string &server,
                           InstanceSearch &out) const;
    // Removed searches count as well.
    bool HasInstanceSearch(const utf::string &name, const utf::string &server) const;
    // Replaces the server's search named as the record or oldName, else adds one.
    void SetInstanceSearch(const InstanceSearch &search, const utf::string &oldName);
    void RemoveInstanceSearch(const utf::string &name, const utf::string &server);

    // The server's columns in order; the default layout when it has none stored.
    std::vector<InstanceViewColumn> GetInstanceViewColumns(const utf::string &serverID) const;
    // An empty server ID writes nothing.
    void SetInstanceViewColumns(const utf::string &serverID,
                                const std::vector<InstanceViewColumn> &columns);

private:
    // The index of the remembered item of folder, -1 when none; count gets the walked bound.
    int FindSharedFolder(const SharedFolder &folder, int &count) const;
    // The request steps alone, which a re-issue repeats with the arguments of the first try:
    // the map has already moved on by then.
    void WriteDefaultKeyboardAndMouseProfile(const utf::string &profileKey);
    bool WriteProfileReplacement(const KeyboardAndMouseProfile &profile,
                                 const std::vector<int> &oldMappingKeys, const AbortSlot &abort,
                                 const DoneSlot &done);
};

}  // namespace cui
