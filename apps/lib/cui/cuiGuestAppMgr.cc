#include "cuiGuestAppMgr.h"

#include <glib.h>

#include <functional>

#include "cuiFilePath.h"
#include "cuiGlobal.h"
#include "cuiGuestAppMgrCache.h"
#include "cuiHost.h"
#include "cuiPrefs.h"
#include "cuiSharedFolderMgr.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "cuiVMGuest.h"
#include "cuiVMStatus.h"
#include "dudoError.h"
#include "log.h"
#include "vm_assert.h"

namespace cui {

namespace {

// A capability the guest reports; one that cannot be read counts as absent.
bool Capable(const std::function<bool()> &read)
{
    try {
        return read();
    } catch (const dudo::Error &error) {
        Warning("%s: unreadable guest capability: %s\n", "GuestAppMgr", error.what());
        return false;
    }
}

// The MD5 digest of text in 32 lowercase hexadecimal digits.
utf::string DigestHex(const utf::string &text)
{
    gchar *hex = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), gssize(text.bytes()));
    utf::string digest(hex);
    g_free(hex);
    return digest;
}

// The lowercase scheme of uri, "" without one.
std::string SchemeOf(const utf::string &uri)
{
    char *scheme = g_uri_parse_scheme(uri.c_str());
    if (scheme == nullptr) {
        return std::string();
    }
    char *lower = g_ascii_strdown(scheme, -1);
    std::string result(lower);
    g_free(lower);
    g_free(scheme);
    return result;
}

// Other schemes would start whatever handler the host registered for them.
bool IsOpenableScheme(const std::string &scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

struct GuestAppMgr::Lookup {
    utf::string execPath;
    utf::string key;
    utf::string hash;
    GuestAppDoneSlot done;
    AbortSlot abort;
};

GuestAppMgr::GuestAppMgr(VM *vm) : mVM(vm)
{
    if (VMGuest *guest = mVM->GetGuest()) {
        guest->hostShellAction.connect(sigc::mem_fun(*this, &GuestAppMgr::HostShellAction));
        guest->launchMenuChanged.connect(
            sigc::mem_fun(*this, &GuestAppMgr::OnGuestLaunchMenuChanged));
    }
}

GuestAppMgr::~GuestAppMgr()
{
    for (LaunchMenuInfo &info : mLaunchMenus) {
        delete info.loadingMenu;
        delete info.menu;
    }
    for (auto &entry : mGuestApps) {
        delete entry.second;
    }
    mGuestApps.clear();
}

GuestApp *GuestAppMgr::GetDefaultGuestApp()
{
    GuestApp *app = LookupGuestApp(GuestApp::GetDefaultURI(), true);
    if (app == nullptr) {
        app = CreateDefaultGuestApp();
        if (app != nullptr) {
            AddNewGuestAppToCache(app);
        }
    }
    return app;
}

void GuestAppMgr::OpenURIOnHost(const utf::string &uri)
{
    Log("%s: no opener on this host for %s\n", "OpenURIOnHost", uri.c_str());
}

void GuestAppMgr::OpenFileOnHost(const utf::string &path)
{
    Log("%s: no opener on this host for %s\n", "OpenFileOnHost", path.c_str());
}

bool GuestAppMgr::UseExecInfoHash()
{
    return true;
}

bool GuestAppMgr::LaunchMenuIncludesFixedItems()
{
    return true;
}

bool GuestAppMgr::GetLaunchItemsFlag()
{
    return false;
}

GuestApp *GuestAppMgr::CreateGuestApp(const utf::string &uri, const utf::string &name,
                                      const GuestApp::IconList &icons,
                                      const utf::string &nameAndIconHash, bool hasLiveData,
                                      uint32 iconsPending)
{
    return new GuestApp(mVM, uri, name, icons, nameAndIconHash, hasLiveData, iconsPending);
}

GuestApp *GuestAppMgr::CreateDefaultGuestApp()
{
    return nullptr;
}

utf::string GuestAppMgr::GetDefaultPublishDirectoryName()
{
    NOT_IMPLEMENTED();
}

utf::string GuestAppMgr::GetCacheDirectory(unsigned *mode)
{
    *mode = 0;
    return utf::string();
}

bool GuestAppMgr::ShouldCacheLaunchMenu(LaunchMenuType)
{
    return false;
}

bool GuestAppMgr::IsCacheableGuestApp(const utf::string &uri)
{
    return uri != GuestApp::GetDefaultURI();
}

bool GuestAppMgr::GuestCanSeamwork()
{
    VMGuest *guest = mVM->GetGuest();
    return guest != nullptr && Capable([guest] { return guest->GetCanSeamwork(); });
}

// ---- applications ----

GuestApp *GuestAppMgr::LookupGuestApp(const utf::string &key, bool loadFromDiskCache)
{
    auto found = mGuestApps.find(key);
    if (found != mGuestApps.end()) {
        return found->second;
    }
    if (!loadFromDiskCache || !IsCacheableGuestApp(key)) {
        return nullptr;
    }
    utf::string dir;
    unsigned mode = 0;
    utf::string infoFile = CacheFile(key, ".appinfo", &dir, &mode);
    if (infoFile.empty() ||
        !GuestAppMgrCache_LoadGuestAppInfo(this, key, dir, infoFile, GUESTAPP_CACHE_VERSION_FILE,
                                           mVM->GetHost()->GetFilePath())) {
        return nullptr;
    }
    found = mGuestApps.find(key);
    return found == mGuestApps.end() ? nullptr : found->second;
}

GuestApp *GuestAppMgr::CreateAndAddGuestApp(const utf::string &uri, const utf::string &name,
                                            const GuestApp::IconList &icons,
                                            const utf::string &nameAndIconHash, bool hasLiveData,
                                            uint32 iconsPending)
{
    GuestApp *app = CreateGuestApp(uri, name, icons, nameAndIconHash, hasLiveData, iconsPending);
    AddNewGuestAppToCache(app);
    return app;
}

void GuestAppMgr::AddNewGuestAppToCache(GuestApp *app)
{
    if (app == nullptr) {
        return;
    }
    if (!mGuestApps.emplace(app->GetURI(), app).second) {
        Warning("%s: Guest App with path '%s' is already in the cache, ignoring!\n",
                "AddNewGuestAppToCache", app->GetURI().c_str());
    }
}

void GuestAppMgr::GetGuestApp(const utf::string &execPath, const utf::string &key,
                              const GuestAppDoneSlot &done, const AbortSlot &abort)
{
    GuestApp *app = LookupGuestApp(key, true);
    if (app != nullptr && app->HasLiveData()) {
        done(app);
        return;
    }
    auto lookup = std::make_shared<Lookup>(Lookup{execPath, key, utf::string(), done, abort});
    VMGuest *guest = mVM->GetGuest();
    if (guest != nullptr && UseExecInfoHash() &&
        Capable([guest] { return guest->GetCanGetExecInfoHash(); })) {
        // Bound to this object: a manager gone before the answer hears nothing.
        guest->GetExecInfoHash(
            execPath, sigc::bind(sigc::mem_fun(*this, &GuestAppMgr::LookupWithHash), lookup),
            sigc::bind(sigc::mem_fun(*this, &GuestAppMgr::OnExecInfoHashFailed), lookup));
        return;
    }
    LookupWithHash(utf::string(), lookup);
}

void GuestAppMgr::OnExecInfoHashFailed(bool cancelled, const Error &error, const LookupRef &lookup)
{
    if (!cancelled) {
        Warning("Failed to get guest app info hash: %s\n", error.what());
    }
    LookupWithHash(utf::string(), lookup);
}

// The known data is good when it is live or the guest's hash confirms it.
void GuestAppMgr::LookupWithHash(const utf::string &hash, const LookupRef &lookup)
{
    GuestApp *app = LookupGuestApp(lookup->key, true);
    if (app != nullptr &&
        (app->HasLiveData() || (!hash.empty() && hash == app->GetNameAndIconHash()))) {
        app->SetHasLiveData(true);
        lookup->done(app);
        return;
    }
    lookup->hash = hash;
    if (GuestCanSeamwork()) {
        mVM->GetGuest()->GetGuestFileInfo(
            lookup->execPath,
            sigc::bind(sigc::mem_fun(*this, &GuestAppMgr::OnGuestFileInfo), lookup),
            sigc::bind(sigc::mem_fun(*this, &GuestAppMgr::OnGuestFileInfoFailed), lookup));
        return;
    }
    if (app != nullptr) {
        lookup->done(app);
        return;
    }
    CallAbort(lookup->abort, false, Error("Seamwork capability is off"));
}

void GuestAppMgr::OnGuestFileInfo(const utf::string &name, const GuestApp::IconList &icons,
                                  const LookupRef &lookup)
{
    GuestApp *app = LookupGuestApp(lookup->key, true);
    if (app != nullptr) {
        app->SetURI(lookup->key);
        app->Update(name, icons, lookup->hash, true);
    } else {
        app = CreateAndAddGuestApp(lookup->key, name, icons, lookup->hash, true, 0);
    }
    lookup->done(app);
}

void GuestAppMgr::OnGuestFileInfoFailed(bool cancelled, const Error &error, const LookupRef &lookup)
{
    if (!cancelled) {
        Warning("Failed to get guest app info: %s\n", error.what());
    }
    if (GuestApp *app = LookupGuestApp(lookup->key, true)) {
        lookup->done(app);
        return;
    }
    CallAbort(lookup->abort, cancelled, error);
}

void GuestAppMgr::GetGuestAppHandlers(GuestApp *app, const GuestAppDoneSlot &done,
                                      const AbortSlot &abort)
{
    VMGuest *guest = mVM->GetGuest();
    if (app->IsDefault() || app->HasHandlers()) {
        done(app);
        return;
    }
    if (guest == nullptr) {
        CallAbort(abort, false, NoGuestError());
        return;
    }
    guest->GetGuestHandlers(
        app->GetURI(),
        sigc::bind(sigc::mem_fun(*this, &GuestAppMgr::OnGuestHandlers), app->GetURI(), done, abort),
        abort);
}

// The application may have gone while the guest answered: look it up again, in memory only.
void GuestAppMgr::OnGuestHandlers(const GuestApp::FileHandlerList &fileHandlers,
                                  const GuestApp::URLHandlerList &urlHandlers,
                                  const utf::string &uri, const GuestAppDoneSlot &done,
                                  const AbortSlot &abort)
{
    GuestApp *app = LookupGuestApp(uri, false);
    if (app == nullptr) {
        CallAbort(abort, false, Error("Guest App is not in the cache"));
        return;
    }
    app->SetHandlers(fileHandlers, urlHandlers);
    done(app);
}

void GuestAppMgr::InvalidateGuestApps()
{
    for (auto &entry : mGuestApps) {
        entry.second->SetHasLiveData(false);
        entry.second->SetHasHandlers(false);
    }
}

// ---- handlers in the guest ----

void GuestAppMgr::WithSetHandler(const sigc::slot<void> &send, const AbortSlot &abort)
{
    VMGuest *guest = mVM->GetGuest();
    if (guest == nullptr || !Capable([guest] { return guest->GetCanSetHandler(); })) {
        CallAbort(abort, false, Error("The 'set handler' capability is not present"));
        return;
    }
    send();
}

void GuestAppMgr::SetHandlerForFile(const GuestApp::FileHandler &handler, const DoneSlot &done,
                                    const AbortSlot &abort)
{
    WithSetHandler([=, this] { mVM->GetGuest()->SetGuestFileHandler(handler, done, abort); },
                   abort);
}

void GuestAppMgr::UnsetHandlerForFile(const GuestApp::FileHandler &handler, const DoneSlot &done,
                                      const AbortSlot &abort)
{
    WithSetHandler(
        [=, this] { mVM->GetGuest()->RestoreDefaultGuestFileHandler(handler, done, abort); },
        abort);
}

void GuestAppMgr::SetHandlerForURL(const GuestApp::URLHandler &handler, const DoneSlot &done,
                                   const AbortSlot &abort)
{
    WithSetHandler([=, this] { mVM->GetGuest()->SetGuestURLHandler(handler, done, abort); }, abort);
}

void GuestAppMgr::UnsetHandlerForURL(const GuestApp::URLHandler &handler, const DoneSlot &done,
                                     const AbortSlot &abort)
{
    WithSetHandler(
        [=, this] { mVM->GetGuest()->RestoreDefaultGuestURLHandler(handler.scheme, done, abort); },
        abort);
}

// ---- publishing ----

utf::string GuestAppMgr::GetPublishDirectory()
{
    FilePath *filePath = mVM->GetHost()->GetFilePath();
    utf::string cfgPath = mVM->GetCfgPath();
    utf::string base = filePath->GetParent(cfgPath);
    utf::string dir = mVM->GetStatus()->GetHostPublishDirectory(true);
    if (dir.empty()) {
        Prefs *prefs = GetPrefs();
        utf::string preferred = prefs != nullptr ? prefs->GetHostPublishDirectory(true) : "";
        if (!preferred.empty() &&
            filePath->GetPathType(preferred) == FilePath::PATH_TYPE_ABSOLUTE) {
            base = preferred;
            dir = GetBaseName(cfgPath, true);
        } else {
            dir = GetDefaultPublishDirectoryName();
        }
    }
    return filePath->Resolve(base, dir);
}

bool GuestAppMgr::ShouldPublishHandlers()
{
    return mVM->GetStatus()->GetPublishToHost();
}

// ---- the guest's requests ----

void GuestAppMgr::HostShellAction(const ShellAction &action,
                                  const std::list<utf::string> &locations)
{
    VMStatus *status = mVM->GetStatus();
    bool enabled = false;
    try {
        enabled = status != nullptr && status->GetPublishToGuest();
    } catch (const dudo::Error &error) {
        Warning("%s: %s\n", "HostShellAction", error.what());
    }
    if (!enabled) {
        Log("%s: Guest to host GHI is disabled\n", "HostShellAction");
        return;
    }
    if (action.actionURI != "x-ombrix-action:///run") {
        Log("%s: only the 'run' action is supported.\n", "HostShellAction");
        return;
    }
    if (!action.targetURI.empty()) {
        Log("%s: custom target URIs are not supported.\n", "HostShellAction");
        return;
    }
    for (const utf::string &location : locations) {
        OpenLocation(location);
    }
}

// Share paths come back only when they lie inside their share, links resolved.
void GuestAppMgr::OpenLocation(const utf::string &location)
{
    std::string scheme = SchemeOf(location);
    if (scheme.empty()) {
        return;
    }
    if (scheme == "x-ombrix-share") {
        SharedFolderMgr *shares = mVM->GetSharedFolderMgr();
        utf::string path = shares != nullptr ? shares->GetHostPathFromURI(location) : "";
        if (path.empty()) {
            Log("URI %s couldn't be converted to a local path\n", location.c_str());
        } else {
            OpenFileOnHost(path);
        }
    } else if (scheme == "file") {
        Log("File URI: %s\n", location.c_str());
    } else if (scheme.compare(0, 8, "x-ombrix") == 0) {
        Log("URI %s has an unknown x-ombrix scheme\n", location.c_str());
    } else if (IsOpenableScheme(scheme)) {
        OpenURIOnHost(location);
    } else {
        Warning("%s: URI %s has a scheme that is not opened on the host\n", "HostShellAction",
                location.c_str());
    }
}

// ---- launch menus ----

void GuestAppMgr::OnGuestLaunchMenuChanged(const std::set<utf::string> &keys)
{
    std::set<LaunchMenuType> types;
    for (const utf::string &key : keys) {
        if (key == "VMGuestLaunchItems") {
            types.insert(launchMenu);
        } else if (key == "VMGuestFixedItems") {
            types.insert(fixedItems);
            if (LaunchMenuIncludesFixedItems()) {
                types.insert(launchMenu);
            }
        } else if (key == "VMGuestAllHandlers" || key == "VMGuestResolvedItems") {
            types.insert(appsToPublish);
        } else if (key == "VMGuestRecentDocuments") {
            types.insert(recentDocuments);
        }
    }
    launchMenusChanged.emit(types);
}

// ---- disk cache ----

utf::string GuestAppMgr::CacheFile(const utf::string &uri, const char *suffix, utf::string *dir,
                                   unsigned *mode)
{
    utf::string root = GetCacheDirectory(mode);
    if (root.empty()) {
        return utf::string();
    }
    *dir = mVM->GetHost()->GetFilePath()->Join(root, "appData");
    return DigestHex(uri) + utf::string(suffix);
}

bool GuestAppMgr::SaveGuestAppToCache(GuestApp *app)
{
    if (!IsCacheableGuestApp(app->GetURI())) {
        return false;
    }
    utf::string dir;
    unsigned mode = 0;
    utf::string infoFile = CacheFile(app->GetURI(), ".appinfo", &dir, &mode);
    if (infoFile.empty()) {
        return false;
    }
    utf::string iconFile = DigestHex(app->GetURI()) + utf::string(".appicon");
    return GuestAppMgrCache_SaveGuestApp(app, dir, infoFile, iconFile, GUESTAPP_CACHE_VERSION_FILE,
                                         mode, mVM->GetHost()->GetFilePath());
}

bool GuestAppMgr::LoadGuestAppIcons(const utf::string &uri, GuestApp::IconList &icons)
{
    if (!IsCacheableGuestApp(uri)) {
        return false;
    }
    utf::string dir;
    unsigned mode = 0;
    utf::string iconFile = CacheFile(uri, ".appicon", &dir, &mode);
    if (iconFile.empty()) {
        return false;
    }
    return GuestAppMgrCache_LoadGuestAppIcons(icons, dir, iconFile, GUESTAPP_CACHE_VERSION_FILE,
                                              mVM->GetHost()->GetFilePath());
}

}  // namespace cui
