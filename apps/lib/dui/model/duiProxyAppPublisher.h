// Proxy application bundles: one host application bundle per guest application, in the VM's
// publish folder, made from the application's template bundle and template Info.plist. Its
// Info.plist names the VM and the guest application; the Docker program inside reads them.
//
// DUIProxyAppCache indexes the bundles of one publish folder (bundles of older formats are
// read as the current one), DUIProxyAppPath chooses a bundle's path and removes other bundles
// of the same application, DUIProxyAppPublisher writes one bundle and may launch it, and
// DUIProxyAppMgr is the VM's entry point for all of these and for quitting proxy processes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundationValues.h"
#include "vm_basic_types.h"

class VMProcess;

namespace cui {
class DlgMgr;
}

namespace dui {

class GuestApp;

namespace proxyApp {

// The bundle-identifier prefix of every proxy application.
extern const char kBundlePrefix[];

// "<name> — <suffix>.app" for n = 1, "<name> <n> — <suffix>.app" after; without a suffix
// "<name>.app" and "<name> <n>.app". The name is trimmed of white space; "/" becomes ":".
std::string BundleName(const std::string &appName, unsigned n, const std::string &suffix);
// The stable 32-bit hash bundle identifiers are made of (it lands on disk, in Info.plists).
uint32 StringHash(const std::string &text);
// "<prefix>.<uuid without spaces>"; "" for an empty identifier.
std::string VMPrefix(const std::string &vmUUID);
// "<VM prefix>.<hash of the lowercased URI>"; "" for an empty identifier or URI.
std::string BundleIdentifier(const std::string &vmUUID, const std::string &uri);
// The application name of a composite "<name> — <VM name>".
std::string AppNameFromCompositeName(const std::string &name);
// The guest application URI of an older bundle's guest executable path: backslashes become
// slashes, then a file URL, lowercased, without host.
std::string URIFromExecutablePath(const std::string &path);
// An Info.plist of an older format read as the current one's cache entry keys; the first
// format needs "DOGuestExecutablePath" and "CFBundleName", the second "CFBundleName"; nil when
// a needed key is missing. Other Info.plists come back as they are. Autoreleased.
NSDictionary *UpgradeInfoPlist(NSDictionary *plist);
// The percentage shown for the i-th of n items (1-based), rounded.
int UpgradePercent(size_t i, size_t n);

}  // namespace proxyApp

// What publishing needs of the VM.
struct ProxyAppVM {
    std::string vmUUID;      // the BIOS UUID text
    std::string configPath;  // the ".rux"
    std::string name;        // the display name
    std::string publishFolder;
    bool publishHandlers = false;
    // The two template resources: a bundle folder and an Info.plist.
    std::string templateApp;
    std::string templateInfoPlist;
};

// The index of the bundles of one publish folder: bundle path to {"DOGuestAppURI",
// "CFBundleName", and "PAFileHandlers"/"PAURLHandlers" when present}. The folder is scanned on
// the first read; changes before it are not kept.
class DUIProxyAppCache {
public:
    explicit DUIProxyAppCache(std::function<ProxyAppVM()> vm);
    ~DUIProxyAppCache();
    DUIProxyAppCache(const DUIProxyAppCache &) = delete;
    DUIProxyAppCache &operator=(const DUIProxyAppCache &) = delete;

    size_t proxyAppPathCount();
    // A snapshot of the bundle paths, sorted.
    std::vector<std::string> proxyAppPaths();
    std::string nameForProxyAppAtPath(const std::string &path);
    std::string guestAppURIForProxyAppAtPath(const std::string &path);
    // Removes the entry when the Info.plist lacks "DOGuestAppURI" or "CFBundleName".
    void updateInfo(NSDictionary *infoPlist, const std::string &path);
    void removeInfoForProxyAppAtPath(const std::string &path);
    void renameInfoForProxyAppAtPath(const std::string &from, const std::string &to);
    // The action URI under "run" of the scheme's (else the file type's) handler of the bundle
    // of that identifier, else that bundle's URI; "" when no bundle has the identifier.
    std::string targetURIForProxyAppWithBundleIdentifier(const std::string &bundleIdentifier,
                                                         const std::string &urlScheme,
                                                         const std::string &fileType);

private:
    std::map<std::string, NSHolder<NSDictionary>> &proxyAppCache();
    void scanPublishedProxyAppInfo();

    std::function<ProxyAppVM()> mVM;
    bool mScanned = false;
    std::map<std::string, NSHolder<NSDictionary>> mEntries;
};

// The path of one application's bundle, and the other bundles of the same URI.
class DUIProxyAppPath {
public:
    // appName may be empty: the name is then the cached one of an older bundle of the URI.
    DUIProxyAppPath &initWithDestinationDirectory(const std::string &destDirectory,
                                                  const std::string &appName,
                                                  const std::string &nameSuffix,
                                                  const std::string &guestAppURI,
                                                  DUIProxyAppCache *proxyAppInfoCache);
    // FALSE (logged) when no name is known.
    bool updatePublishPath();
    const std::string &publishPath() const { return mPublishPath; }
    // The application name the path was made of.
    const std::string &appName() const { return mAppName; }
    // Moves the first other bundle of the URI to the chosen path and deletes the rest;
    // FALSE when a deletion failed.
    bool deleteOrRenameDuplicateDockers();

private:
    void findDuplicateDockers();
    std::string uniquePathForDockerWithName(const std::string &name) const;
    bool renameDockerFrom(const std::string &from, const std::string &to);

    std::string mDestDirectory;
    std::string mAppName;
    std::string mNameSuffix;
    std::string mGuestAppURI;
    DUIProxyAppCache *mProxyAppInfoCache = nullptr;
    std::string mPublishPath;
    std::vector<std::string> mDuplicateDockerPaths;
};

// One publishing, and launching, of one application's bundle.
class DUIProxyAppPublisher {
public:
    DUIProxyAppPublisher(const ProxyAppVM &vm, DUIProxyAppCache *cache, GuestApp *guestApp);
    DUIProxyAppPublisher(const ProxyAppVM &vm, DUIProxyAppCache *cache,
                         const std::string &guestAppURI);

    // Writes what changed; with launch, then starts the bundle's program with 'RfMA' in its
    // launch properties and hands out its process (retained for the caller). FALSE, logged,
    // on any failure.
    bool publishAndLaunch(bool launch, bool activate, VMProcess **process);
    const std::string &publishPath() const { return mPublishPath; }

    // The Info.plist this publishing writes, from the template, the previous Info.plist and
    // the application. Autoreleased.
    NSDictionary *infoPlist();
    // The old Info.plist's keys the new one lacks (handler keys only while handlers are
    // published).
    void mergeInfoPlist(NSMutableDictionary *plist, NSDictionary *oldInfoPlist) const;

private:
    bool updatePublishingInfo();
    bool updatePublishPath();
    bool performPublish();
    bool shouldPublishBinary();
    bool publishBinary();
    // Whether cleaning removes the entry: everything but folders, Info.plists and icons.
    static bool shouldDeleteFile(const std::filesystem::path &path,
                                 std::filesystem::file_status status);
    bool publishIcons();
    bool shouldPublishInfoPlist(NSDictionary *infoPlist);
    void updateLaunchServices(NSDictionary *infoPlist);
    bool launchAndActivate(bool activate, VMProcess **process);
    std::string humanReadableCopyright() const;
    void addHandlers(NSMutableDictionary *plist) const;
    std::string infoPlistPath() const;
    std::string iconPath();
    std::string documentIconPath() const;

    ProxyAppVM mVM;
    DUIProxyAppCache *mCache;
    GuestApp *mGuestApp;
    std::string mGuestAppURI;
    NSHolder<NSDictionary> mOldInfoPlist;
    NSHolder<NSDictionary> mTemplateInfoPlist;
    std::string mPublishPath;
    std::string mAppName;
    bool mHasUI = false;
};

// The VM's proxy applications.
class DUIProxyAppMgr {
public:
    // vm is read at each operation; dlgMgr (may return null) shows the publish error.
    DUIProxyAppMgr(std::function<ProxyAppVM()> vm, std::function<cui::DlgMgr *()> dlgMgr);
    ~DUIProxyAppMgr();
    DUIProxyAppMgr(const DUIProxyAppMgr &) = delete;
    DUIProxyAppMgr &operator=(const DUIProxyAppMgr &) = delete;

    bool publishProxyAppForGuestApp(GuestApp *guestApp);
    // Publishes and launches; the process (retained for the caller) when process is given.
    bool runProxyAppForGuestApp(GuestApp *guestApp, const std::string &guestAppURI,
                                bool shouldActivate, VMProcess **process);
    bool isProxyAppWithGuestAppURIRunning(const std::string &guestAppURI);
    // Quits the application's proxy process with the quit event ('QfMA' true), else kills it.
    void terminateProxyAppForGuestApp(GuestApp *guestApp);
    // Kills the proxy processes this manager launched that still run: never a process it did
    // not start, whatever bundle identifier that process registered (another VM of the same
    // identifier has its own).
    void terminateVMProxyApps();
    bool isProxyAppBundleIdentifier(const std::string &bundleIdentifier);
    static bool isProxyAppBundleIdentifierForAnyVM(const std::string &bundleIdentifier);
    // Republishes every bundle under a progress dialog of dlgMgr (may be null).
    void upgradeAllProxyAppsModalForWindow(cui::DlgMgr *dlgMgr);
    DUIProxyAppCache *proxyAppCache() { return &mCache; }
    // Called after each successful run with the application's URI (not for the default one).
    std::function<void(const std::string &uri)> addFrequentlyUsedApp;

    static bool sendQuitEventToProcess(VMProcess *process);

private:
    void showPublishError();
    // Keeps the launched process; forgets those that have ended.
    void recordLaunchedProcess(VMProcess *process);

    std::function<ProxyAppVM()> mVM;
    std::function<cui::DlgMgr *()> mDlgMgr;
    DUIProxyAppCache mCache;
    bool mHasShownErrorMsg = false;
    // Each process is named by its serial number, which never follows its pid to another.
    std::vector<NSHolder<VMProcess>> mLaunched;
};

}  // namespace dui
