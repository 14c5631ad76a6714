/*
 * Decides on the host what to open when a guest asks for it, and gives the interface its face on a
 * VM's guest applications and on the two integration switches. A guest request passes the checks
 * of HostShellAction, becomes a plan of applications and targets in PlanHostShellOpen, and is
 * carried out group by group, with the failures gathered into one dialog. In the other direction
 * the face sends the guest its handlers for file types and URL schemes. The face can outlive the
 * model manager and then answers nil or false.
 */
#include "duiGuestAppMgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "cuiFilePath.h"
#include "cuiHost.h"
#include "cuiVM.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "duiController.h"
#include "duiGuestApp.h"
#include "duiGuestAppList.h"
#include "duiHost.h"
#include "duiModelKeyLists.h"
#include "duiProxyAppPublisher.h"
#include "duiVM.h"
#include "cuiDlg.h"
#include "cuiVMStatus.h"
#include "duiLocalized.h"
#include "duiVMSharedFolders.h"
#include "foundationFileManager.h"
#include "foundationNotificationCenter.h"
#include "foundationURL.h"
#include "appKitWorkspace.h"
#include "launchServices.h"
#include "log.h"
#include "vmWorkspaceAdditions.h"
#include "vmFoundationAdditions.h"

namespace {

const char kFn[] = "HostShellAction";

// tolower is undefined for negative values, so each byte goes through unsigned char; paths can
// hold bytes outside ASCII.
std::string LowerASCII(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    return text;
}

// An application bundle, or a file any of whose execute bits is set: never opened for a guest.
bool IsCode(const std::string &path)
{
    struct stat st;
    // Without a status nothing is known of the file, so it counts as code. lstat doesn't follow a
    // link in the last component: a symbolic link is neither a directory nor a regular file and is
    // refused by the last line, even one to a plain document.
    if (lstat(path.c_str(), &st) != 0) {
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        std::string ext = LowerASCII(path.size() >= 4 ? path.substr(path.size() - 4) : "");
        return ext == ".app" || LaunchServices_IsApplication(path.c_str());
    }
    return !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0;
}

std::string ExtensionOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // Takes what follows the last dot of the last component: /a/notes.tar.gz gives gz, while
    // /a.b/readme has its dot before the last slash and gives nothing.
    size_t dot = path.rfind('.');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? std::string()
               : path.substr(dot + 1);
}

}  // namespace

namespace dui {

// Gives each location one of three outcomes: skipped with a log line when it is malformed,
// unsupported or without a shared path, put on failed when it is refused or has no application, or
// put into opens under the application chosen for it. Nothing is opened here; the share lookup and
// the test for this VM's proxies are passed in by the caller.
HostShellPlan PlanHostShellOpen(const std::list<utf::string> &locations,
                                const std::function<std::string(const std::string &)> &shareToPath,
                                const std::function<bool(const std::string &)> &isThisVMProxy)
{
    using WS = NSWorkspaceVMAppKitAdditions;
    HostShellPlan plan;
    for (const utf::string &entry : locations) {
        std::string location = entry.c_str();
        NSURL *url = NSURL::URLWithString(NSString::stringWithUTF8String(location.c_str()));
        std::string scheme = url != nullptr ? LowerASCII(url->scheme()->UTF8String()) : "";
        // A file URL from the guest would name a path on the host directly, so it is dropped; host
        // files are reached through share URLs, which have to resolve to a path first.
        if (url == nullptr || scheme.empty() || scheme == "file" ||
            url->absoluteString()->UTF8String().empty()) {
            Log("%s: invalid URL specified: '%s'.\n", kFn, location.c_str());
            continue;
        }
        std::string target = location;
        bool isFile = false;
        if (scheme == "x-ombrix-share") {
            target = shareToPath(location);
            if (target.empty()) {
                Log("%s: invalid path specified: '%s'.\n", kFn, location.c_str());
                continue;
            }
            if (IsCode(target)) {
                Log("%s: refusing to open an application or executable: '%s'.\n", kFn,
                    target.c_str());
                plan.failed.push_back(target);
                continue;
            }
            isFile = true;
        } else if (scheme.compare(0, 8, "x-ombrix") == 0) {
            Log("%s: URL has unsupported x-ombrix prefix: '%s'.\n", kFn, location.c_str());
            continue;
        } else if (scheme != "http" && scheme != "https" && scheme != "mailto") {
            Log("%s: refusing to open a URL of scheme '%s': '%s'.\n", kFn, scheme.c_str(),
                location.c_str());
            plan.failed.push_back(location);
            continue;
        }
        // The choice goes from the specific to the general: the application assigned to this item,
        // the default for its extension or scheme, then any able to open it. This VM's proxy
        // applications are passed over at each stage, since they stand for applications in the
        // guest the request came from.
        std::string app = WS::bundleIdentifierOfAssignedApplicationForFileOrURL(target);
        if (app.empty() || isThisVMProxy(app)) {
            app =
                isFile
                    ? WS::bundleIdentifierOfDefaultApplicationForFileExtension(ExtensionOf(target))
                    : WS::bundleIdentifierOfDefaultApplicationForURLScheme(scheme);
        }
        if (!app.empty() && isThisVMProxy(app)) {
            Log("%s: can't open '%s' with default application '%s', because it is a proxy app "
                "for a guest app in this VM. Looking for alternate applications...\n",
                kFn, target.c_str(), app.c_str());
            app.clear();
        }
        if (app.empty()) {
            std::vector<std::string> candidates;
            if (!isFile) {
                candidates = WS::bundleIdentifiersOfApplicationsForURLScheme(scheme);
            }
            for (const std::string &id : WS::bundleIdentifiersOfApplicationsForFileOrURL(target)) {
                candidates.push_back(id);
            }
            std::string otherVM;
            for (const std::string &id : candidates) {
                if (id.empty() || isThisVMProxy(id)) {
                    continue;
                }
                // A regular host application wins at once. The first proxy application of another
                // VM is only remembered, for when no regular one turns up: from this VM's proxy,
                // another VM's proxy and Editor, Editor is taken; without Editor it is the other
                // VM's proxy.
                if (!DUIProxyAppMgr::isProxyAppBundleIdentifierForAnyVM(id)) {
                    app = id;
                    break;
                }
                if (otherVM.empty()) {
                    otherVM = id;
                }
            }
            if (app.empty()) {
                app = otherVM;
            }
        }
        if (app.empty()) {
            Log("%s: can't find application to open: '%s'.\n", kFn, target.c_str());
            plan.failed.push_back(target);
            continue;
        }
        Log("%s: found application '%s' to open '%s'.\n", kFn, app.c_str(), target.c_str());
        auto it = std::find_if(plan.opens.begin(), plan.opens.end(),
                               [&](const auto &open) { return open.first == app; });
        if (it == plan.opens.end()) {
            plan.opens.push_back({app, {}});
            // push_back may have moved the vector's storage, so the iterator is taken anew. Groups
            // stay in order of first appearance: a.txt and b.txt for E with a link for S between
            // them give E with both files, then S with the link.
            it = plan.opens.end() - 1;
        }
        it->second.push_back(target);
    }
    return plan;
}

void GuestAppMgr::HostShellAction(const cui::ShellAction &action,
                                  const std::list<utf::string> &locations)
{
    cui::VMStatus *status = GetVM()->GetStatus();
    bool enabled = false;
    try {
        // This option, named after publishing to the guest, is the guest-to-host switch;
        // isGuestToHostEnabled reads the same one. If reading it throws, enabled stays false and
        // the request is refused.
        enabled = status != nullptr && status->GetPublishToGuest();
    } catch (const std::exception &error) {
        Warning("%s: %s\n", kFn, error.what());
    }
    if (!enabled) {
        Log("%s: Guest to Host integration is disabled.\n", kFn);
        return;
    }
    if (action.actionURI != "x-ombrix-action:///run") {
        Log("%s: only the 'run' aciton is supported.\n", kFn);
        return;
    }
    // sendHandler leaves the target empty for handlers that lead to host applications, and only
    // that form is served here.
    if (!action.targetURI.empty()) {
        Log("%s: custom target URIs are not supported.\n", kFn);
        return;
    }
    auto *vm = dynamic_cast<dui::VM *>(GetVM());
    DUIVMSharedFolders *shares =
        vm != nullptr && vm->GetDUIVM() != nullptr ? vm->GetDUIVM()->sharedFolders() : nullptr;
    DUIProxyAppMgr *proxies = GetProxyAppMgr();
    HostShellPlan plan = PlanHostShellOpen(
        locations,
        [shares](const std::string &url) {
            NSString *path =
                shares != nullptr
                    ? shares->pathFromShareURL(NSString::stringWithUTF8String(url.c_str()))
                    : nullptr;
            return path != nullptr ? path->UTF8String() : std::string();
        },
        [proxies](const std::string &id) { return proxies->isProxyAppBundleIdentifier(id); });
    std::vector<std::string> failed = plan.failed;
    for (const auto &[app, targets] : plan.opens) {
        bool ok = true;
        std::vector<std::string> files;
        for (const std::string &target : targets) {
            // Paths from shares are taken to start with a slash, URLs start with their scheme, and
            // the plan holds no empty target, so the first character tells the two apart.
            if (target[0] == '/') {
                files.push_back(target);
            } else {
                ok = NSWorkspace::sharedWorkspace()->openURL(target) && ok;
            }
        }
        if (!files.empty()) {
            FSRef ref;
            LSApplicationParameters params{};
            params.application = &ref;
            // The files of the group go to the application in one call. ok stands last here, as it
            // does for the URLs, so an earlier failure doesn't keep the remaining targets from
            // being tried.
            ok = LSFindApplicationForInfo(kLSUnknownCreator, app.c_str(), nullptr, &ref, nullptr) ==
                     0 &&
                 LSOpenURLsWithRole(files, kLSRolesAll, nullptr, &params, nullptr, 0) == 0 && ok;
        }
        if (!ok) {
            std::string joined;
            for (const std::string &target : targets) {
                joined += (joined.empty() ? "" : ", ") + target;
            }
            Log("%s: couldn't launch application '%s' with locations: %s\n", kFn, app.c_str(),
                joined.c_str());
            // The group is reported as a whole: one target that fails puts all targets of this
            // application on the list.
            failed.insert(failed.end(), targets.begin(), targets.end());
        }
    }
    if (failed.empty()) {
        return;
    }
    std::string joined;
    for (const std::string &item : failed) {
        joined += (joined.empty() ? "" : ", ") + item;
    }
    cui::DlgMgr *dialogs = GetVM()->GetDlgMgr();
    if (dialogs != nullptr) {
        dialogs->NewError(DUIUtfFromNSString(DUILocalizedFormat(
                              "@&!*@*@(msg.dui.guestappmgr.shellopen.failedopen)The document %s "
                              "could not be opened.",
                              joined.c_str())),
                          "");
    }
}

GuestAppMgr::GuestAppMgr(cui::VM *vm)
    : cui::GuestAppMgr(vm),
      mPeer(NSHolder<DUIGuestAppMgr>::Adopt((new DUIGuestAppMgr)->initWithGuestAppMgr(this)))
{
}

// The peer is the manager's own: once the manager ends, other owners keep an invalid face.
GuestAppMgr::~GuestAppMgr()
{
    // The proxy manager's callbacks capture this manager, so it must not outlive it. The pointer
    // is null if GetProxyAppMgr was never called, which delete accepts.
    delete mProxyAppMgr;
}

utf::string GuestAppMgr::GetCacheDirectory(unsigned *mode)
{
    cui::VM *vm = GetVM();
    utf::string folder = vm->GetHost()->GetFilePath()->GetParent(vm->GetCfgPath());
    // The mode is written on each call: 0777 when shared attributes are found for the folder that
    // holds the configuration, 0 otherwise. For /vms/a/a.cfg the cache directory is
    // /vms/a/appListCache.
    NSDictionary *shared = NSFileManagerVMFoundationAdditions::sharedAttributesMatchingPath(
        NSFileManager::defaultManager(), DUINSStringFromUtf(folder), true);
    *mode = shared != nullptr ? 0777 : 0;
    return folder + "/appListCache";
}

DUIProxyAppMgr *GuestAppMgr::GetProxyAppMgr()
{
    if (mProxyAppMgr != nullptr) {
        return mProxyAppMgr;
    }
    // Handed over as a function and not as a value, so that the name, folders and handler setting
    // are those of the moment it is called. Fields whose source is missing keep their defaults.
    auto site = [this] {
        ProxyAppVM site;
        auto *vm = dynamic_cast<dui::VM *>(GetVM());
        DUIVM *face = vm != nullptr ? vm->GetDUIVM() : nullptr;
        if (face != nullptr) {
            site.vmUUID = DUIUtfFromNSString(face->vmUUID()).c_str();
            site.name = DUIUtfFromNSString(face->name()).c_str();
        }
        site.configPath = GetVM()->GetCfgPath().c_str();
        site.publishFolder = GetPublishDirectory().c_str();
        site.publishHandlers = ShouldPublishHandlers();
        if (DUIClientHost *host = DUIGetLocalClientHost()) {
            site.templateApp =
                DUIUtfFromNSString(host->filePathForResource(
                                       NSString::stringWithUTF8String("proxyApp-template-app")))
                    .c_str();
            site.templateInfoPlist =
                DUIUtfFromNSString(host->filePathForResource(NSString::stringWithUTF8String(
                                       "proxyApp-template-info.plist")))
                    .c_str();
        }
        return site;
    };
    mProxyAppMgr = new DUIProxyAppMgr(site, [this] { return GetVM()->GetDlgMgr(); });
    return mProxyAppMgr;
}

cui::GuestApp *GuestAppMgr::CreateGuestApp(const utf::string &uri, const utf::string &name,
                                           const cui::GuestApp::IconList &icons,
                                           const utf::string &nameAndIconHash, bool hasLiveData,
                                           uint32 iconsPending)
{
    return new GuestApp(GetVM(), uri, name, icons, nameAndIconHash, hasLiveData, iconsPending);
}

cui::GuestApp *GuestAppMgr::CreateDefaultGuestApp()
{
    return CreateGuestApp(cui::GuestApp::GetDefaultURI(), ".Ombrix Default Seamwork Application",
                          {}, "", true, 0);
}

}  // namespace dui

const NSClassInfo &DUIGuestAppMgr::Class()
{
    // The selector is registered by name for the tracker made in initWithGuestAppMgr; the two
    // spellings have to stay the same.
    static const NSClassInfo info("DUIGuestAppMgr", &NSObject::Class(),
                                  {{"invalidateAdaptation", "v@:", [](id self, NSInvocation &) {
                                        static_cast<DUIGuestAppMgr *>(self)->invalidateAdaptation();
                                        return NSArgument();
                                    }}});
    return info;
}

NS_REGISTER_CLASS(DUIGuestAppMgr);

DUIGuestAppMgr *DUIGuestAppMgr::initWithGuestAppMgr(dui::GuestAppMgr *mgr)
{
    // Must come before the list is made below: the list asks this face for its model, and finding
    // none it would connect to no signals.
    setAdaptedGuestAppMgr(mgr);
    mTracker = new Tracker(mgr, this, sel_registerName("invalidateAdaptation"));
    if (cui::VMStatus *status = mgr->GetVM() != nullptr ? mgr->GetVM()->GetStatus() : nullptr) {
        const sigc::trackable &bound = *mgr;
        // The names run crosswise: publishing to the host belongs to the host-to-guest switch, and
        // publishing to the guest to the guest-to-host one. StatusOption and SaveOption follow the
        // same pairing.
        status->publishToHostChanged.connect(
            DUIMakeKVOChangeSlot(this, bound, dui::DUIGuestAppMgrKeys::isHostToGuestEnabled));
        status->publishToGuestChanged.connect(
            DUIMakeKVOChangeSlot(this, bound, dui::DUIGuestAppMgrKeys::isGuestToHostEnabled));
    }
    mGuestAppList =
        NSHolder<DUIGuestAppList>::Adopt((new DUIGuestAppList)->initWithGuestAppMgr(this));
    return this;
}

namespace {

cui::VMStatus *StatusOf(dui::GuestAppMgr *mgr)
{
    return mgr != nullptr && mgr->GetVM() != nullptr ? mgr->GetVM()->GetStatus() : nullptr;
}

bool StatusOption(dui::GuestAppMgr *mgr, bool toGuest)
{
    cui::VMStatus *status = StatusOf(mgr);
    try {
        return status != nullptr &&
               (toGuest ? status->GetPublishToGuest() : status->GetPublishToHost());
    } catch (const std::exception &error) {
        Warning("%s: %s\n", "DUIGuestAppMgr", error.what());
        return false;
    }
}

}  // namespace

bool DUIGuestAppMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    for (const char *handNotified : dui::DUIGuestAppMgrKeys::list) {
        // The change slots connected in initWithGuestAppMgr announce the switches; automatic
        // notices on top would tell observers twice.
        if (key == handNotified) {
            return false;
        }
    }
    return NSObject::automaticallyNotifiesObserversForKey(key);
}

bool DUIGuestAppMgr::isHostToGuestEnabled() const
{
    return StatusOption(mAdaptedGuestAppMgr, false);
}

bool DUIGuestAppMgr::isGuestToHostEnabled() const
{
    return StatusOption(mAdaptedGuestAppMgr, true);
}

void DUIGuestAppMgr::setHostToGuestEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                                           NSMutableDictionary *contextInfo)
{
    SaveOption(true, on, target, doneSelector, abortSelector, contextInfo);
}

void DUIGuestAppMgr::setGuestToHostEnabled(bool on, id target, SEL doneSelector, SEL abortSelector,
                                           NSMutableDictionary *contextInfo)
{
    SaveOption(false, on, target, doneSelector, abortSelector, contextInfo);
}

void DUIGuestAppMgr::SaveOption(bool publishToHost, bool on, id target, SEL doneSelector,
                                SEL abortSelector, NSMutableDictionary *contextInfo)
{
    cui::VM *vm = mAdaptedGuestAppMgr != nullptr ? mAdaptedGuestAppMgr->GetVM() : nullptr;
    cui::VMEditable *editable = vm != nullptr ? vm->NewEditable() : nullptr;
    if (editable == nullptr) {
        return;
    }
    // The current settings are loaded before the one option is changed, so that saving doesn't
    // disturb the others.
    editable->Load();
    if (publishToHost) {
        editable->SetPublishToHost(on);
    } else {
        editable->SetPublishToGuest(on);
    }
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(target, doneSelector, abortSelector, contextInfo, &done, &abort);
    // The editable is deleted by this call or after it, so it must not be touched again here. The
    // abort slot goes first, whereas DUIMakeDoneAbortSlots takes done first.
    editable->SaveAndDelete(abort, done);
}

DUIGuestAppMgr::~DUIGuestAppMgr()
{
    delete mTracker;
    if (mGuestAppList != nullptr) {
        mGuestAppList->invalidateGuestAppMgr();
    }
}

const char DUIGuestAppMgrUpdateHandlersNotification[] =
    "DUI_GUEST_APP_MGR_UPDATE_HANDLERS_NOTIFICATION";

DUIVM *DUIGuestAppMgr::vm() const
{
    auto *model =
        adaptationIsValid() ? dynamic_cast<dui::VM *>(mAdaptedGuestAppMgr->GetVM()) : nullptr;
    return model != nullptr ? model->GetDUIVM() : nullptr;
}

NSString *DUIGuestAppMgr::guestAppPublishDirectory()
{
    return adaptationIsValid() ? DUINSStringFromUtf(mAdaptedGuestAppMgr->GetPublishDirectory())
                               : nullptr;
}

bool DUIGuestAppMgr::shouldPublishHandlers()
{
    return adaptationIsValid() && mAdaptedGuestAppMgr->ShouldPublishHandlers();
}

// Shared by the four set and unset methods: file says whether key is a file extension or a URL
// scheme, unset whether the guest's handler is restored or set. fn is the name used in the log.
void DUIGuestAppMgr::sendHandler(const char *fn, bool file, bool unset, NSString *bundleIdentifier,
                                 NSString *key)
{
    DUIVM *face = vm();
    const char *kind = file ? "file type" : "URL scheme";
    std::string name = key != nullptr ? key->UTF8String() : "";
    // A face from vm() also proves that the model manager is still there, so the code below uses
    // mAdaptedGuestAppMgr without testing it again.
    if (face == nullptr || !face->canGuestSetHandler()) {
        Log("%s: Guest doesn't have 'set handler' capability, can't %s handler for %s: %s.\n", fn,
            unset ? "restore" : "set", kind, name.c_str());
        return;
    }
    if (!unset && !isGuestToHostEnabled()) {
        Log("%s: Guest to Host integration is disabled, will restore handler for %s: %s.\n", fn,
            kind, name.c_str());
        // Setting while the switch is off becomes a restore, so the guest isn't given a handler
        // leading to a host that would refuse the request. The call goes one level deep, as unset
        // skips this test.
        sendHandler(fn, file, true, nullptr, key);
        return;
    }
    std::string target;
    std::string id = bundleIdentifier != nullptr ? bundleIdentifier->UTF8String() : "";
    dui::DUIProxyAppMgr *proxies = mAdaptedGuestAppMgr->GetProxyAppMgr();
    // A proxy application of this VM stands for an application in the guest, so the guest is given
    // a target URI from the proxy cache instead of being sent round by the host. For other
    // applications target stays empty.
    if (!unset && proxies->isProxyAppBundleIdentifier(id)) {
        target = proxies->proxyAppCache()->targetURIForProxyAppWithBundleIdentifier(
            id, file ? "" : name, file ? name : "");
    }
    cui::ShellAction action{"x-ombrix-action:///run", target.c_str()};
    if (file) {
        cui::GuestApp::FileHandler handler{name.c_str(), "", "", "", {action}};
        unset ? mAdaptedGuestAppMgr->UnsetHandlerForFile(handler, {}, {})
              : mAdaptedGuestAppMgr->SetHandlerForFile(handler, {}, {});
    } else {
        cui::GuestApp::URLHandler handler{name.c_str(), "", {action}};
        unset ? mAdaptedGuestAppMgr->UnsetHandlerForURL(handler, {}, {})
              : mAdaptedGuestAppMgr->SetHandlerForURL(handler, {}, {});
    }
}

void DUIGuestAppMgr::setHandler(NSString *bundleIdentifier, ForFileType fileType)
{
    sendHandler("-[DUIGuestAppMgr setHandler:forFileType:]", true, false, bundleIdentifier,
                fileType.extension);
}

void DUIGuestAppMgr::setHandler(NSString *bundleIdentifier, ForURLScheme urlScheme)
{
    sendHandler("-[DUIGuestAppMgr setHandler:forURLScheme:]", false, false, bundleIdentifier,
                urlScheme.scheme);
}

void DUIGuestAppMgr::unsetHandlerForFileType(NSString *extension)
{
    sendHandler("-[DUIGuestAppMgr unsetHandlerForFileType:]", true, true, nullptr, extension);
}

void DUIGuestAppMgr::unsetHandlerForURLScheme(NSString *scheme)
{
    sendHandler("-[DUIGuestAppMgr unsetHandlerForURLScheme:]", false, true, nullptr, scheme);
}

void DUIGuestAppMgr::updateHandlers()
{
    // Nothing is sent to the guest here; that is left to the observers of the notification.
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIGuestAppMgrUpdateHandlersNotification, this);
}
