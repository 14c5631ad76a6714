/*
 * Creates host application bundles that stand for guest applications, and launches, tracks and
 * quits them. The manager makes one publisher per request; the publisher lets DUIProxyAppPath
 * choose the bundle's path, compares the bundle's Info.plist with a template, refreshes code and
 * icons when versions differ, writes the merged plist and registers the bundle, after which it can
 * be launched. One cache of plist entries by bundle path is shared by all three, so code that
 * writes, moves or deletes a published bundle must update it as well.
 */
#include "duiProxyAppPublisher.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "appKitImage.h"
#include "appleEvents.h"
#include "cfCollections.h"
#include "cuiDlg.h"
#include "cuiDlgProgress.h"
#include "duiGlue.h"
#include "duiGuestApp.h"
#include "duiLocalized.h"
#include "foundationPropertyListFile.h"
#include "foundationText.h"
#include "launchServices.h"
#include "log.h"
#include "vmFoundationAdditions.h"
#include "vmImageAdditions.h"
#include "vmProcess.h"
#include "vmSharedPermissions.h"
#include "vmWorkspaceAdditions.h"
#include "vmipcAppleEvent.h"
#include "vmipcDocker.h"

using ns::String;
using ns::Text;

namespace fs = std::filesystem;

namespace {

// The flag a proxy process is launched and quit with: "from the main application".
const AEKeyword kLaunchedFromMainApp = AE_FOUR_CHAR('R', 'f', 'M', 'A');
const AEKeyword kQuitFromMainApp = AE_FOUR_CHAR('Q', 'f', 'M', 'A');

const char kDefaultGuestAppURI[] = "x-ombrix-guestapp://default";
const char kDash[] = " \xE2\x80\x94 ";  // U+2014 between spaces
// The four keys addHandlers writes. mergeInfoPlist uses the same list to hold back an old bundle's
// handlers when handlers are not to be published, so a key added in one place belongs in the
// other.
const char *const kHandlerKeys[] = {"PAFileHandlers", "PAURLHandlers", "CFBundleDocumentTypes",
                                    "CFBundleURLTypes"};

// Empty stands for no string under the key, so callers test for empty and not for null. An empty
// string stored in the plist looks the same to them.
std::string Str(const NSDictionary *dict, const char *key)
{
    NSString *value = NSDictionary::objectOfClassForKey<NSString>(dict, key);
    return value != nullptr ? value->UTF8String() : std::string();
}

std::string U8(const utf::string &text)
{
    return text.c_str();
}

// Changes ASCII letters only, whatever the locale, and leaves the bytes of multi-byte UTF-8
// characters alone. Bundle identifiers are hashed from its result, so it has to give the same
// bytes on each host.
std::string Lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = (char)(c - 'A' + 'a');
        }
    }
    return text;
}

// The keys of a dictionary in order.
std::vector<std::string> Keys(const NSDictionary *dict)
{
    std::vector<std::string> keys;
    if (dict == nullptr) {
        return keys;
    }
    CFDictionaryRef cf = (CFDictionaryRef)dict->propertyList();
    CFIndex count = CFDictionaryGetCount(cf);
    // CFDictionaryGetKeysAndValues takes no length and fills the caller's buffer, so the buffer
    // must have the dictionary's full count beforehand.
    std::vector<const void *> raw((size_t)count);
    CFDictionaryGetKeysAndValues(cf, raw.data(), nullptr);
    for (const void *key : raw) {
        if (auto *name = dynamic_cast<NSString *>(NSObjectFromPropertyList(key))) {
            keys.push_back(name->UTF8String());
        }
    }
    return keys;
}

// The bundle's Info.plist through the one reader of the format; nil when it has none.
NSDictionary *ReadInfoPlist(const std::string &bundlePath)
{
    const auto docker =
        NSHolder<VMDocker>::Adopt((new VMDocker)->initWithDockerAtPath(bundlePath.c_str()));
    if (docker == nullptr) {
        return nullptr;
    }
    NSDictionary *plist = docker->infoPlist();
    // The pool's reference: it outlives the docker that holds it.
    return static_cast<NSDictionary *>(plist != nullptr ? plist->retain()->autorelease() : nullptr);
}

NSDictionary *ReadPlistFile(const std::string &path)
{
    CFMutableDictionaryRef cf = PropertyListFile_CopyDictionary(path.c_str(), nullptr);
    if (cf == nullptr) {
        return nullptr;
    }
    auto *plist = static_cast<NSDictionary *>(NSObjectFromPropertyList(cf));
    CFRelease(cf);
    return plist;
}

bool IsDirectory(const std::string &path)
{
    struct stat st;
    // lstat looks at the entry itself, so a link to a folder is not a folder here. performPublish
    // relies on this to refuse a link in the bundle's place.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &path)
{
    struct stat st;
    // A dangling link also counts as existing, because its name is taken all the same.
    return lstat(path.c_str(), &st) == 0;
}

// Copies one regular file into a new file (never through a link, never over an existing
// entry); 0 or an errno value.
int CopyFileExclusively(const std::string &from, const std::string &to, mode_t mode)
{
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    // O_EXCL makes an existing entry, even a link, fail with EEXIST. The file starts with the
    // owner's bits alone, for example 0700 out of 0755; publishBinary gives it the full mode once
    // the contents are complete.
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0700);
    if (out < 0) {
        int err = errno;
        close(in);
        return err;
    }
    char buffer[65536];
    int err = 0;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            break;
        }
        // write may accept less than it was given: if 60 of 100 bytes go out, the next turn writes
        // 40 bytes from offset 60.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            // A result of zero carries no errno, so it is reported as EIO; continuing instead
            // could loop for ever.
            if (w <= 0) {
                err = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
        if (err != 0) {
            break;
        }
    }
    close(in);
    // Closing can be the first call to report a failed write, so its result counts. An earlier
    // error is kept, since it names the cause.
    if (close(out) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

// Gives the entry (never a link's target) the permissions; 0 or an errno value.
int SetMode(const std::string &path, mode_t mode)
{
    // Working on an open descriptor with O_NOFOLLOW makes fchmod act on the very entry that was
    // opened. chmod by path would change the target of a link.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int err = fchmod(fd, mode) == 0 ? 0 : errno;
    close(fd);
    return err;
}

void LogFileError(const char *fn, const char *reason, const std::string &path, int err)
{
    Log("%s: error: %s, path: '%s', domain: %s, code %d: %s\n", fn, reason, path.c_str(),
        "NSPOSIXErrorDomain", err, strerror(err));
}

// Takes over string keys only, as Keys drops keys of other classes. A null dictionary gives an
// empty one that can be filled, which infoPlist can build on.
NSMutableDictionary *MutableCopy(const NSDictionary *dict)
{
    NSMutableDictionary *copy = NSMutableDictionary::dictionary();
    for (const std::string &key : Keys(dict)) {
        copy->setObject(dict->objectForKey(key.c_str()), key.c_str());
    }
    return copy;
}

NSMutableArray *StringArray(const std::vector<std::string> &items)
{
    NSMutableArray *array = NSMutableArray::array();
    for (const std::string &item : items) {
        array->addObject(String(item));
    }
    return array;
}

// Appends unless empty or already there.
void AddUnique(std::vector<std::string> &list, const std::string &item)
{
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

}  // namespace

namespace dui {
namespace proxyApp {

const char kBundlePrefix[] = "com.ombrix.halvar.proxyApp";

// The number is left out for n up to 1. With the untranslated formats, "Calc" gives "Calc.app" for
// n = 1 and "Calc 2.app" for n = 2, or "Calc 2 — Work.app" with the suffix "Work". White space
// around the application name is trimmed first.
std::string BundleName(const std::string &appName, unsigned n, const std::string &suffix)
{
    const char *space = " \t\n\r\v\f";
    size_t begin = appName.find_first_not_of(space);
    std::string name = begin == std::string::npos
                           ? std::string()
                           : appName.substr(begin, appName.find_last_not_of(space) - begin + 1);
    std::string formed;
    if (n <= 1) {
        formed = suffix.empty()
                     ? name
                     : Text(DUILocalizedFormat("@&!*@*@(msg.dui.proxyApp.nameWithSuffix)%s — %s",
                                               name.c_str(), suffix.c_str()));
    } else if (suffix.empty()) {
        formed = name + " " + std::to_string(n);
    } else {
        formed = Text(
            DUILocalizedFormat("@&!*@*@(msg.dui.proxyApp.nameWithVMNameSuffixNumbered)%s %d — %s",
                               name.c_str(), (int)n, suffix.c_str()));
    }
    formed += ".app";
    for (char &c : formed) {
        // A slash would split the file name into folders, so "a/b" becomes "a:b.app".
        if (c == '/') {
            c = ':';
        }
    }
    return formed;
}

// FNV-1a over the UTF-8 bytes.
uint32 StringHash(const std::string &text)
{
    // The unsigned multiplication is meant to wrap at 32 bits. The value ends up in bundle
    // identifiers, so a change to this function would give already published bundles a different
    // identifier from the one computed for them here.
    uint32 hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string VMPrefix(const std::string &vmUUID)
{
    std::string id;
    for (char c : vmUUID) {
        if (c != ' ') {
            id += c;
        }
    }
    // An empty UUID gives an empty prefix and not the bare common one, so callers can tell that
    // there is no VM. Spaces are dropped: "56 4d ab" ends the prefix in ".564dab".
    return vmUUID.empty() ? std::string() : std::string(kBundlePrefix) + "." + id;
}

std::string BundleIdentifier(const std::string &vmUUID, const std::string &uri)
{
    std::string prefix = VMPrefix(vmUUID);
    if (prefix.empty() || uri.empty()) {
        return std::string();
    }
    // The URI is lowered before hashing, so two spellings that differ only in ASCII case share one
    // identifier.
    return prefix + "." + std::to_string(StringHash(Lower(uri)));
}

std::string AppNameFromCompositeName(const std::string &name)
{
    size_t dash = name.find(kDash);
    // Cuts at the first spaced dash: "Calc — Work" becomes "Calc", and a name without one is
    // returned whole.
    return dash == std::string::npos ? name : name.substr(0, dash);
}

std::string URIFromExecutablePath(const std::string &path)
{
    std::string p = path;
    if (p.empty() || p[0] != '/') {
        for (char &c : p) {
            if (c == '\\') {
                c = '/';
            }
        }
        p = "/" + p;
    }
    NSString *escaped = NSStringVMFoundationAdditions::stringByAddingPercentEscapesWithEncoding(
        String(p), kCFStringEncodingUTF8, nullptr, nullptr);
    if (escaped == nullptr) {
        return std::string();
    }
    return Lower("file://" + escaped->UTF8String());
}

// Brings the older plist forms to the present one in memory; the file on disk is not touched. A
// form with DOGuestExecutablePath gains a URI and a shortened name, one whose principal class is
// NSApplication gets just the shortened name, and others pass through as they are. Null means that
// the bundle lacks what is needed to identify it, and the scan then leaves it out.
NSDictionary *UpgradeInfoPlist(NSDictionary *plist)
{
    if (plist == nullptr) {
        return nullptr;
    }
    std::string name = Str(plist, "CFBundleName");
    // The presence of the key decides, not its value, so an empty path ends in null and does not
    // fall through to the next form.
    if (plist->objectForKey("DOGuestExecutablePath") != nullptr) {
        std::string exe = Str(plist, "DOGuestExecutablePath");
        std::string uri = exe.empty() ? std::string() : URIFromExecutablePath(exe);
        if (uri.empty() || name.empty()) {
            return nullptr;
        }
        NSMutableDictionary *upgraded = MutableCopy(plist);
        upgraded->setObject(String(uri), "DOGuestAppURI");
        upgraded->setObject(String(AppNameFromCompositeName(name)), "CFBundleName");
        return upgraded;
    }
    if (Str(plist, "NSPrincipalClass") == "NSApplication") {
        if (name.empty()) {
            return nullptr;
        }
        NSMutableDictionary *upgraded = MutableCopy(plist);
        upgraded->setObject(String(AppNameFromCompositeName(name)), "CFBundleName");
        return upgraded;
    }
    return plist;
}

int UpgradePercent(size_t i, size_t n)
{
    // Rounds to the nearest whole number: 1 of 3 gives 33 and 2 of 3 gives 67. The test for n == 0
    // avoids a division by zero.
    return n == 0 ? 0 : (int)std::lround(100.0 * (double)i / (double)n);
}

}  // namespace proxyApp

// ---- the cache ----

DUIProxyAppCache::DUIProxyAppCache(std::function<ProxyAppVM()> vm) : mVM(std::move(vm)) {}

DUIProxyAppCache::~DUIProxyAppCache() = default;

std::map<std::string, NSHolder<NSDictionary>> &DUIProxyAppCache::proxyAppCache()
{
    if (!mScanned) {
        // Set before the scan because updateInfo ignores entries while it is false; set
        // afterwards, the scan would store nothing. It also means that the folder is read once per
        // cache, and later changes have to come through the update, remove and rename calls.
        mScanned = true;
        scanPublishedProxyAppInfo();
    }
    return mEntries;
}

void DUIProxyAppCache::scanPublishedProxyAppInfo()
{
    std::string folder = mVM().publishFolder;
    std::error_code ec;
    if (folder.empty()) {
        return;
    }
    // With the error code the iteration does not throw: a folder that is missing or cannot be read
    // ends the loop and leaves the entries gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string path = it->path().string();
        NSDictionary *plist = proxyApp::UpgradeInfoPlist(ReadInfoPlist(path));
        if (plist != nullptr) {
            updateInfo(plist, path);
        }
    }
}

size_t DUIProxyAppCache::proxyAppPathCount()
{
    return proxyAppCache().size();
}

std::vector<std::string> DUIProxyAppCache::proxyAppPaths()
{
    std::vector<std::string> paths;
    for (const auto &[path, entry] : proxyAppCache()) {
        paths.push_back(path);
    }
    return paths;
}

std::string DUIProxyAppCache::nameForProxyAppAtPath(const std::string &path)
{
    // The lookup goes through proxyAppCache so that the first use scans. That call returns
    // mEntries itself, which is why the iterator may be compared with mEntries.end().
    auto it = proxyAppCache().find(path);
    return it != mEntries.end() ? Str(it->second.get(), "CFBundleName") : std::string();
}

std::string DUIProxyAppCache::guestAppURIForProxyAppAtPath(const std::string &path)
{
    auto it = proxyAppCache().find(path);
    return it != mEntries.end() ? Str(it->second.get(), "DOGuestAppURI") : std::string();
}

void DUIProxyAppCache::updateInfo(NSDictionary *infoPlist, const std::string &path)
{
    // Before the first scan there is nothing to keep in step: the scan will read this bundle's
    // plist from disk.
    if (!mScanned) {
        return;
    }
    // An entry without a URI or a name could not be matched or republished, so an earlier entry
    // for the path is dropped as well, not left stale.
    if (Str(infoPlist, "DOGuestAppURI").empty() || Str(infoPlist, "CFBundleName").empty()) {
        mEntries.erase(path);
        return;
    }
    NSMutableDictionary *entry = NSMutableDictionary::dictionary();
    // Only the fields that lookups read are kept, not the whole plist.
    for (const char *key : {"DOGuestAppURI", "CFBundleName", "PAFileHandlers", "PAURLHandlers"}) {
        if (id value = infoPlist->objectForKey(key)) {
            entry->setObject(value, key);
        }
    }
    mEntries[path] = NSHolder<NSDictionary>(entry);
}

void DUIProxyAppCache::removeInfoForProxyAppAtPath(const std::string &path)
{
    if (mScanned) {
        mEntries.erase(path);
    }
}

void DUIProxyAppCache::renameInfoForProxyAppAtPath(const std::string &from, const std::string &to)
{
    if (!mScanned) {
        return;
    }
    auto it = mEntries.find(from);
    if (it == mEntries.end()) {
        return;
    }
    // The holder is copied first, since erasing invalidates the iterator and gives up the map's
    // own reference. An entry already stored under the new path is replaced.
    NSHolder<NSDictionary> entry = it->second;
    mEntries.erase(it);
    mEntries[to] = entry;
}

std::string DUIProxyAppCache::targetURIForProxyAppWithBundleIdentifier(
    const std::string &bundleIdentifier, const std::string &urlScheme, const std::string &fileType)
{
    std::string vmUUID = mVM().vmUUID;
    for (const auto &[path, entry] : proxyAppCache()) {
        std::string uri = Str(entry.get(), "DOGuestAppURI");
        // The identifier contains a hash and cannot be turned back into a URI, so it is computed
        // again for each cached bundle and compared.
        if (proxyApp::BundleIdentifier(vmUUID, uri) != bundleIdentifier) {
            continue;
        }
        // A URL scheme takes precedence over a file type when both are given; with neither, the
        // application's own URI is the answer.
        const char *table = !urlScheme.empty()  ? "PAURLHandlers"
                            : !fileType.empty() ? "PAFileHandlers"
                                                : nullptr;
        if (table == nullptr) {
            return uri;
        }
        // Follows table, then scheme or type, then "run". addHandlers stores its keys in lower
        // case and the lookup uses the argument as given, so callers should pass lower case.
        // Without a "run" target the application's own URI is returned.
        auto *handlers = NSDictionary::objectOfClassForKey<NSDictionary>(entry.get(), table);
        auto *actions = NSDictionary::objectOfClassForKey<NSDictionary>(
            handlers, (!urlScheme.empty() ? urlScheme : fileType).c_str());
        std::string run = Str(actions, "run");
        return run.empty() ? uri : run;
    }
    return std::string();
}

// ---- the path ----

DUIProxyAppPath &DUIProxyAppPath::initWithDestinationDirectory(const std::string &destDirectory,
                                                               const std::string &appName,
                                                               const std::string &nameSuffix,
                                                               const std::string &guestAppURI,
                                                               DUIProxyAppCache *proxyAppInfoCache)
{
    mDestDirectory = destDirectory;
    mAppName = appName;
    mNameSuffix = nameSuffix;
    mGuestAppURI = guestAppURI;
    mProxyAppInfoCache = proxyAppInfoCache;
    mPublishPath.clear();
    mDuplicateDockerPaths.clear();
    return *this;
}

// The cache is a map sorted by path, so the list comes out in path order, and front(), which the
// callers use, is the same bundle each time for the same set.
void DUIProxyAppPath::findDuplicateDockers()
{
    mDuplicateDockerPaths.clear();
    for (const std::string &path : mProxyAppInfoCache->proxyAppPaths()) {
        if (mProxyAppInfoCache->guestAppURIForProxyAppAtPath(path) == mGuestAppURI) {
            mDuplicateDockerPaths.push_back(path);
        }
    }
}

std::string DUIProxyAppPath::uniquePathForDockerWithName(const std::string &name) const
{
    for (unsigned n = 1;; n++) {
        std::string candidate = mDestDirectory + "/" + proxyApp::BundleName(name, n, mNameSuffix);
        // Takes the first name that is free or already belongs to this guest application. If
        // "Calc.app" is another application's and "Calc 2.app" is in the duplicate list, n = 1 is
        // passed over and n = 2 returned, so republishing does not climb to 3.
        if (!Exists(candidate) ||
            std::find(mDuplicateDockerPaths.begin(), mDuplicateDockerPaths.end(), candidate) !=
                mDuplicateDockerPaths.end()) {
            return candidate;
        }
    }
}

bool DUIProxyAppPath::updatePublishPath()
{
    // Has to come first: the fallback for the name and the choice of path both read the duplicate
    // list.
    findDuplicateDockers();
    std::string name = mAppName;
    // A publisher made from a bare URI has no name to give, so the first bundle already published
    // for that URI lends its own. With no such bundle there is nothing to name the new one by, and
    // the call fails.
    if (name.empty() && !mDuplicateDockerPaths.empty()) {
        name = mProxyAppInfoCache->nameForProxyAppAtPath(mDuplicateDockerPaths.front());
    }
    if (name.empty()) {
        Log("%s: error\n", "-[DUIProxyAppPath updatePublishPath]");
        return false;
    }
    mAppName = name;
    mPublishPath = uniquePathForDockerWithName(name);
    return true;
}

bool DUIProxyAppPath::renameDockerFrom(const std::string &from, const std::string &to)
{
    // The file manager's move renames, and copies across file systems.
    if (!NSFileManagerVMFoundationAdditions::movePath(NSFileManager::defaultManager(), String(from),
                                                      String(to))) {
        Log("%s: Renaming path from %s to %s failed\n", "-[DUIProxyAppPath renameDockerFrom:to:]",
            from.c_str(), to.c_str());
        return false;
    }
    // The cache follows only after the move has succeeded, so a failed move leaves the entry under
    // the path where the bundle still is.
    mProxyAppInfoCache->renameInfoForProxyAppAtPath(from, to);
    return true;
}

// Leaves one bundle per guest application, and needs the list and path set by updatePublishPath.
// If the publish path is in the list, that bundle stays and the others are deleted. If not, the
// first is moved there: with duplicates A and B and publish path P, A becomes P and B is deleted.
bool DUIProxyAppPath::deleteOrRenameDuplicateDockers()
{
    if (mDuplicateDockerPaths.empty()) {
        return true;
    }
    std::vector<std::string> others = mDuplicateDockerPaths;
    auto kept = std::find(others.begin(), others.end(), mPublishPath);
    if (kept != others.end()) {
        others.erase(kept);
    } else {
        // The target is free at this point, because uniquePathForDockerWithName returns either a
        // member of the list or a path where nothing exists.
        renameDockerFrom(others.front(), mPublishPath);
        others.erase(others.begin());
    }
    bool ok = true;
    for (const std::string &path : others) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (ec) {
            Log("%s: Deleting old duplicate docker: %s failed\n",
                "-[DUIProxyAppPath deleteOrRenameDuplicateDockers]", path.c_str());
            ok = false;
        }
        mProxyAppInfoCache->removeInfoForProxyAppAtPath(path);
    }
    return ok;
}

// ---- the publisher ----

DUIProxyAppPublisher::DUIProxyAppPublisher(const ProxyAppVM &vm, DUIProxyAppCache *cache,
                                           GuestApp *guestApp)
    : mVM(vm), mCache(cache), mGuestApp(guestApp), mGuestAppURI(U8(guestApp->GetURI()))
{
}

// Republishes from the URI alone. With no GuestApp, the name comes from the cached bundle and
// publishIcons writes nothing, while handlers can only be carried over from the old plist.
DUIProxyAppPublisher::DUIProxyAppPublisher(const ProxyAppVM &vm, DUIProxyAppCache *cache,
                                           const std::string &guestAppURI)
    : mVM(vm), mCache(cache), mGuestApp(nullptr), mGuestAppURI(guestAppURI)
{
}

bool DUIProxyAppPublisher::publishAndLaunch(bool launch, bool activate, VMProcess **process)
{
    if (launch) {
        // Set before performPublish, which writes its opposite into the plist as LSUIElement. Only
        // a guest application that is present and is the default one counts as having no
        // interface.
        mHasUI = mGuestApp == nullptr || !mGuestApp->IsDefault();
    }
    // The order is fixed and the first failure stops the chain: the paths and plists feed the
    // publishing, and the launch needs the finished bundle.
    bool ok = updatePublishingInfo() && performPublish() &&
              (!launch || launchAndActivate(activate, process));
    if (!ok) {
        Log("%s: Failed to publish or launch '%s', guest path: '%s', host path: '%s'\n",
            "-[DUIProxyAppPublisher publishAndLaunch:shouldActivate:process:]",
            mGuestApp != nullptr ? mGuestApp->GetName().c_str() : "", mGuestAppURI.c_str(),
            mPublishPath.c_str());
    }
    return ok;
}

bool DUIProxyAppPublisher::updatePublishingInfo()
{
    const char fn[] = "-[DUIProxyAppPublisher updatePublishingInfo]";
    if (!updatePublishPath()) {
        Log("%s: error\n", fn);
        return false;
    }
    // Read after the path is settled, because updatePublishPath may just have moved an existing
    // bundle here. It is null for a new bundle, which makes the later checks publish both code and
    // plist.
    mOldInfoPlist.reset(ReadInfoPlist(mPublishPath));
    // Read once and kept for the process's life, per template path.
    static std::map<std::string, NSHolder<NSDictionary>> templates;
    auto it = templates.find(mVM.templateInfoPlist);
    // A template that cannot be read is not stored, so the next publishing tries the file again.
    if (it == templates.end() || it->second.get() == nullptr) {
        NSDictionary *plist =
            mVM.templateInfoPlist.empty() ? nullptr : ReadPlistFile(mVM.templateInfoPlist);
        if (plist == nullptr) {
            Log("%s: error\n", fn);
            return false;
        }
        it = templates.insert_or_assign(mVM.templateInfoPlist, NSHolder<NSDictionary>(plist)).first;
    }
    mTemplateInfoPlist = it->second;
    return true;
}

bool DUIProxyAppPublisher::updatePublishPath()
{
    DUIProxyAppPath path;
    path.initWithDestinationDirectory(
        mVM.publishFolder, mGuestApp != nullptr ? U8(mGuestApp->GetName()) : std::string(),
        mVM.name, mGuestAppURI, mCache);
    if (!path.updatePublishPath() || path.publishPath().empty()) {
        return false;
    }
    mPublishPath = path.publishPath();
    // Keeps the name that was settled on, which for a bare URI comes from the existing bundle;
    // infoPlist may need it for CFBundleName.
    mAppName = path.appName();
    // The result is not used: a duplicate that could not be deleted has been logged, and
    // publishing goes on.
    path.deleteOrRenameDuplicateDockers();
    return true;
}

bool DUIProxyAppPublisher::performPublish()
{
    const char fn[] = "-[DUIProxyAppPublisher performPublish]";
    // A bundle folder this publishing made goes again when it fails: the cache does not know
    // it, so it would take the name from the next try.
    bool created = false;
    auto fail = [&](const char *reason) {
        Log("%s: error: %s\n", fn, reason);
        if (created) {
            std::error_code ec;
            fs::remove_all(mPublishPath, ec);
        }
        return false;
    };
    if (!IsDirectory(mPublishPath)) {
        std::error_code ec;
        // Folders of a bundle stay 0755 even in a shared location: they hold its code.
        created = fs::create_directories(mPublishPath, ec);
        // Tested again because create_directories accepts a link to a folder as already there,
        // while IsDirectory does not. In that case created is false, so fail leaves the entry
        // alone.
        if (ec || !IsDirectory(mPublishPath)) {
            return fail("could not create publish directory");
        }
    }
    bool codeWritten = false;
    // Code and icons go in before the plist. If copying fails in an existing bundle, its old
    // Info.plist and version remain, and the next publishing sees a difference and copies again.
    // With the plist first, a half-copied bundle would look up to date.
    if (shouldPublishBinary()) {
        if (!publishBinary()) {
            return fail("could not publish binary");
        }
        if (!publishIcons()) {
            return fail("could not publish icons");
        }
        codeWritten = true;
    }
    NSDictionary *plist = infoPlist();
    bool plistDue = shouldPublishInfoPlist(plist);
    if (plistDue) {
        if (!PropertyListFile_Write(infoPlistPath().c_str(), plist->propertyList(),
                                    kCFPropertyListXMLFormat_v1_0)) {
            return fail("could not write Info.plist");
        }
        // The cache learns of the bundle only once its plist is on disk.
        mCache->updateInfo(plist, mPublishPath);
    }
    // An unchanged bundle is not registered again, so publishing the same application twice costs
    // little more than the comparison.
    if (codeWritten || plistDue) {
        updateLaunchServices(plist);
    }
    // Shared permissions reach only the data files; code and folders keep the template's.
    for (const std::string &file : {infoPlistPath(), iconPath(), documentIconPath()}) {
        // iconPath is empty when the template names no usable icon, and a bundle may lack its
        // document icon, so both cases are passed over.
        if (!file.empty() && Exists(file)) {
            setSharedPermissions(String(file), String(mVM.configPath), false);
        }
    }
    return true;
}

bool DUIProxyAppPublisher::shouldPublishBinary()
{
    NSString *old =
        NSDictionary::objectOfClassForKey<NSString>(mOldInfoPlist.get(), "CFBundleVersion");
    NSString *current =
        NSDictionary::objectOfClassForKey<NSString>(mTemplateInfoPlist.get(), "CFBundleVersion");
    // A version missing on either side counts as a difference, so a new bundle gets its code.
    // Versions are compared for equality and not by rank, which means that an older template
    // replaces newer code too.
    return old == nullptr || current == nullptr || !old->isEqual(current);
}

bool DUIProxyAppPublisher::shouldDeleteFile(const fs::path &path, fs::file_status status)
{
    if (fs::is_directory(status)) {
        return false;
    }
    // The caller passes the status of the entry itself, so a link is not a regular file and goes
    // whatever its name. "Info.plist" and "App.ICNS" stay because names are compared in lower
    // case, while an executable named "run" goes.
    return !fs::is_regular_file(status) || (Lower(path.filename().string()) != "info.plist" &&
                                            Lower(path.extension().string()) != ".icns");
}

bool DUIProxyAppPublisher::publishBinary()
{
    const char fn[] = "-[DUIProxyAppPublisher publishBinary]";
    // Cleaning: every entry but folders, Info.plists and icons goes; links are removed, never
    // followed.
    std::error_code ec;
    // Paths are gathered first and removed afterwards, since deleting entries during a directory
    // walk can disturb the walk.
    std::vector<std::string> doomed;
    for (fs::recursive_directory_iterator it(mPublishPath, ec), end; !ec && it != end;
         it.increment(ec)) {
        fs::file_status st = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (shouldDeleteFile(it->path(), st)) {
            doomed.push_back(it->path().string());
        }
    }
    if (ec) {
        LogFileError(fn, "could not remove old file", mPublishPath, ec.value());
        return false;
    }
    for (const std::string &path : doomed) {
        if (unlink(path.c_str()) != 0) {
            LogFileError(fn, "could not remove old file", path, errno);
            return false;
        }
    }
    // Copying, parents before children; what exists after cleaning is kept.
    const std::string &from = mVM.templateApp;
    if (from.empty() || !IsDirectory(from)) {
        LogFileError(fn, "could not get attributes", from, ENOENT);
        return false;
    }
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        std::string source = it->path().string();
        // The path below the template is repeated below the bundle: "Contents/MacOS/run" in the
        // template lands at "Contents/MacOS/run" under mPublishPath.
        std::string dest = mPublishPath + "/" + fs::relative(it->path(), from).string();
        struct stat st;
        if (lstat(source.c_str(), &st) != 0) {
            LogFileError(fn, "could not get attributes", source, errno);
            return false;
        }
        bool sourceIsDir = S_ISDIR(st.st_mode);
        if (!sourceIsDir && !S_ISREG(st.st_mode)) {
            continue;  // the template holds files and folders only
        }
        // Keeps the plain permission bits and takes write access from group and others, so 0775
        // becomes 0755 and 0666 becomes 0644. Set-user-ID and similar bits are dropped.
        mode_t mode = st.st_mode & 0777 & ~(mode_t)022;
        if (Exists(dest)) {
            // Plists, icons and folders that survived the cleaning keep their contents but must be
            // of the same kind as the source; a file where a folder belongs could not receive the
            // entries below it.
            if (IsDirectory(dest) != sourceIsDir) {
                LogFileError(fn, "destination type does not match source", dest,
                             sourceIsDir ? ENOTDIR : EISDIR);
                return false;
            }
        } else if (sourceIsDir) {
            if (mkdir(dest.c_str(), 0700) != 0) {
                LogFileError(fn, "could not create directory", dest, errno);
                return false;
            }
        } else if (int err = CopyFileExclusively(source, dest, mode)) {
            LogFileError(fn, "could not copy file", dest, err);
            return false;
        }
        // Applied to kept entries as well as new ones, so modes follow the template. It also
        // replaces the narrow mode used at creation and any effect of the umask.
        if (int err = SetMode(dest, mode)) {
            LogFileError(fn, "could not set permissions", dest, err);
            return false;
        }
    }
    // An error while walking ends the loop just as reaching the end does, so a partly copied
    // bundle can be told apart only by this test.
    if (ec) {
        LogFileError(fn, "could not get attributes", from, ec.value());
        return false;
    }
    return true;
}

bool DUIProxyAppPublisher::publishIcons()
{
    const char fn[] = "-[DUIProxyAppPublisher publishIcons]";
    NSImage *icon = mGuestApp != nullptr ? mGuestApp->GetPeer()->icon() : nullptr;
    // Having no icon is not a failure. Icons from an earlier publishing are still there, because
    // publishBinary keeps .icns files.
    if (icon == nullptr) {
        return true;
    }
    auto fail = [&](const char *reason) {
        Log("%s: error: %s\n", fn, reason);
        return false;
    };
    auto write = [](const std::string &path, NSData *data) {
        CFDataRef cf = (CFDataRef)data->propertyList();
        std::string tmp = path + ".tmp";
        // The data goes to a neighbouring file that must not exist yet (x) and is closed on exec
        // (e). The rename below then replaces the icon in one step, so a reader finds either the
        // old icon or the whole new one.
        FILE *f = fopen(tmp.c_str(), "wxe");
        if (f == nullptr) {
            return false;
        }
        size_t length = (size_t)CFDataGetLength(cf);
        bool ok = fwrite(CFDataGetBytePtr(cf), 1, length, f) == length;
        // fclose stands on the left so that it runs even after a short write; the other way round,
        // the file would stay open.
        ok = fclose(f) == 0 && ok;
        ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) {
            unlink(tmp.c_str());
        }
        return ok;
    };
    std::string appIconPath = iconPath();
    if (appIconPath.empty()) {
        return fail("could not get app icon path");
    }
    std::string resources = mPublishPath + "/Contents/Resources";
    // The template may have no Resources folder, in which case publishBinary has not made one.
    if (!IsDirectory(resources) && mkdir(resources.c_str(), 0755) != 0) {
        return fail("could not get app icon path");
    }
    NSData *data = NSImageVMAppKitAdditions::icnsData(icon);
    if (data == nullptr) {
        return fail("could not get app icon data");
    }
    if (!write(appIconPath, data)) {
        return fail("could not write app icon data");
    }
    // The document icon is the application's icon set on a generic page. Its file name is fixed,
    // as addHandlers refers to document.icns in each document type.
    NSImage *document = NSImageVMAppKitAdditions::imageByBadgingOntoGenericDocumentIcon(icon);
    if (document == nullptr) {
        return fail("could not get document icon");
    }
    NSData *documentData = NSImageVMAppKitAdditions::icnsData(document);
    if (documentData == nullptr) {
        return fail("could not get document icon data");
    }
    if (!write(documentIconPath(), documentData)) {
        return fail("could not write document icon data");
    }
    return true;
}

std::string DUIProxyAppPublisher::humanReadableCopyright() const
{
    std::string path = mGuestAppURI;
    size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash);
    }
    if (!path.empty() && path[0] == '/') {
        path.erase(0, 1);
    }
    return mVM.name + "\n" + path;
}

// Describes the handlers twice: the two PA tables, keyed by extension or scheme, serve
// targetURIForProxyAppWithBundleIdentifier, while the two CFBundle lists, grouped by friendly
// name, are what updateLaunchServices registers. Needs a guest application, so infoPlist calls it
// only when there is one.
void DUIProxyAppPublisher::addHandlers(NSMutableDictionary *plist) const
{
    NSMutableDictionary *fileHandlers = NSMutableDictionary::dictionary();
    // Remembers the names in the order they first appear, which the sorted map would lose.
    std::vector<std::string> docNames;
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> docs;
    for (const cui::GuestApp::FileHandler &h : mGuestApp->GetFileHandlers()) {
        if (h.actions.empty()) {
            continue;
        }
        NSMutableDictionary *actions = NSMutableDictionary::dictionary();
        // One action is kept per handler, the last in its list. A later handler for the same
        // extension replaces an earlier one in this table.
        const cui::ShellAction &last = h.actions.back();
        actions->setObject(String(U8(last.targetURI)), last.actionURI.c_str());
        fileHandlers->setObject(actions, Lower(U8(h.extension)).c_str());
        AddUnique(docNames, U8(h.friendlyName));
        // Handlers with the same friendly name share one document type: "txt" and "log", both
        // called "Text", give a single type with two extensions.
        auto &doc = docs[U8(h.friendlyName)];
        AddUnique(doc.first, Lower(U8(h.extension)));
        AddUnique(doc.second, U8(h.mimeType));
    }
    NSMutableDictionary *urlHandlers = NSMutableDictionary::dictionary();
    std::vector<std::string> urlNames;
    std::map<std::string, std::vector<std::string>> schemes;
    for (const cui::GuestApp::URLHandler &h : mGuestApp->GetURLHandlers()) {
        if (h.actions.empty()) {
            continue;
        }
        NSMutableDictionary *actions = NSMutableDictionary::dictionary();
        const cui::ShellAction &last = h.actions.back();
        actions->setObject(String(U8(last.targetURI)), last.actionURI.c_str());
        urlHandlers->setObject(actions, Lower(U8(h.scheme)).c_str());
        // Unlike AddUnique, this keeps an empty friendly name, so the schemes of an unnamed URL
        // handler still get a URL type. An unnamed file handler gets no document type and appears
        // only in PAFileHandlers.
        if (std::find(urlNames.begin(), urlNames.end(), U8(h.friendlyName)) == urlNames.end()) {
            urlNames.push_back(U8(h.friendlyName));
        }
        AddUnique(schemes[U8(h.friendlyName)], Lower(U8(h.scheme)));
    }
    NSMutableArray *documentTypes = NSMutableArray::array();
    for (const std::string &name : docNames) {
        NSMutableDictionary *type = NSMutableDictionary::dictionary();
        type->setObject(String(name), "CFBundleTypeName");
        type->setObject(String("Editor"), "CFBundleTypeRole");
        type->setObject(String("document.icns"), "CFBundleTypeIconFile");
        // Empty lists are left out, so a type known by MIME type alone has no extensions key.
        if (!docs[name].first.empty()) {
            type->setObject(StringArray(docs[name].first), "CFBundleTypeExtensions");
        }
        if (!docs[name].second.empty()) {
            type->setObject(StringArray(docs[name].second), "CFBundleTypeMIMETypes");
        }
        documentTypes->addObject(type);
    }
    NSMutableArray *urlTypes = NSMutableArray::array();
    for (const std::string &name : urlNames) {
        NSMutableDictionary *type = NSMutableDictionary::dictionary();
        type->setObject(String(name), "CFBundleURLName");
        type->setObject(StringArray(schemes[name]), "CFBundleURLSchemes");
        urlTypes->addObject(type);
    }
    // Written even when empty: mergeInfoPlist has already run and may have brought in the old
    // bundle's handlers, which these must replace.
    plist->setObject(fileHandlers, "PAFileHandlers");
    plist->setObject(urlHandlers, "PAURLHandlers");
    plist->setObject(documentTypes, "CFBundleDocumentTypes");
    plist->setObject(urlTypes, "CFBundleURLTypes");
}

void DUIProxyAppPublisher::mergeInfoPlist(NSMutableDictionary *plist,
                                          NSDictionary *oldInfoPlist) const
{
    for (const std::string &key : Keys(oldInfoPlist)) {
        bool handlerKey = std::find(std::begin(kHandlerKeys), std::end(kHandlerKeys), key) !=
                          std::end(kHandlerKeys);
        // Fills gaps only, so the template's value wins over the old bundle's. This is how a
        // bundle republished by URI keeps its handlers, provided handlers are published at all.
        if (plist->objectForKey(key.c_str()) == nullptr && (mVM.publishHandlers || !handlerKey)) {
            plist->setObject(oldInfoPlist->objectForKey(key.c_str()), key.c_str());
        }
    }
}

// Builds the plist in layers, and the order decides who wins: the template first, then the old
// bundle's keys where the template has none, then the values computed here, which overwrite both.
NSDictionary *DUIProxyAppPublisher::infoPlist()
{
    NSMutableDictionary *plist = MutableCopy(mTemplateInfoPlist.get());
    mergeInfoPlist(plist, mOldInfoPlist.get());
    std::string copyright = humanReadableCopyright();
    plist->setObject(String(mVM.vmUUID), "DOVMUUID");
    plist->setObject(String(mVM.configPath), "DOGuestVMConfigPath");
    plist->setObject(String(mGuestAppURI), "DOGuestAppURI");
    plist->setObject(String(proxyApp::BundleIdentifier(mVM.vmUUID, mGuestAppURI)),
                     "CFBundleIdentifier");
    // macOS runs an application with LSUIElement set as an agent, without a Dock icon or menu bar.
    plist->setObject(NSNumber::numberWithBool(!mHasUI), "LSUIElement");
    plist->setObject(String(copyright), "NSHumanReadableCopyright");
    plist->setObject(String(copyright), "CFBundleGetInfoString");
    plist->setObject(NSNumber::numberWithInt(3), "DOPublishVersion");
    // Republished by URI, a bundle keeps the application name it is filed under, never an
    // older composite name, which would grow the bundle's name at each republishing.
    if (mGuestApp == nullptr && !mAppName.empty() &&
        mTemplateInfoPlist->objectForKey("CFBundleName") == nullptr) {
        plist->setObject(String(mAppName), "CFBundleName");
    }
    // With a guest application at hand, its current name replaces whatever the template or the old
    // bundle had, so a rename in the guest reaches the bundle.
    if (mGuestApp != nullptr) {
        plist->setObject(String(U8(mGuestApp->GetName())), "CFBundleName");
        if (mVM.publishHandlers) {
            addHandlers(plist);
        }
    }
    if (mGuestAppURI == kDefaultGuestAppURI) {
        plist->setObject(NSNumber::numberWithBool(true), "VM_DOCKER_DEFAULT_GUEST_APP");
    }
    return plist;
}

bool DUIProxyAppPublisher::shouldPublishInfoPlist(NSDictionary *infoPlist)
{
    // infoPlist starts from the old plist's own values, so publishing again with the same data
    // gives an equal dictionary and nothing is written.
    return mOldInfoPlist.get() == nullptr || !infoPlist->isEqual(mOldInfoPlist.get());
}

void DUIProxyAppPublisher::updateLaunchServices(NSDictionary *infoPlist)
{
    const char fn[] = "-[DUIProxyAppPublisher updateLaunchServices]";
    // Null times mean the present moment. A failure is only logged, since the registration below
    // does not depend on it.
    if (utimensat(AT_FDCWD, mPublishPath.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) {
        Log("%s: error updating modification date: %s\n", fn, strerror(errno));
    }
    std::string bundleId = Str(infoPlist, "CFBundleIdentifier");
    // The application is registered before the schemes and extensions, which refer to it by bundle
    // identifier.
    LaunchServices_RegisterApplication(bundleId.c_str(), mPublishPath.c_str());
    auto *urlTypes = NSDictionary::objectOfClassForKey<NSArray>(infoPlist, "CFBundleURLTypes");
    for (CFIndex i = 0; urlTypes != nullptr && i < urlTypes->count(); i++) {
        auto *type = dynamic_cast<NSDictionary *>(urlTypes->objectAtIndex(i));
        auto *list = NSDictionary::objectOfClassForKey<NSArray>(type, "CFBundleURLSchemes");
        for (CFIndex j = 0; list != nullptr && j < list->count(); j++) {
            if (auto *scheme = dynamic_cast<NSString *>(list->objectAtIndex(j))) {
                LaunchServices_RegisterURLHandler(scheme->UTF8String().c_str(), bundleId.c_str());
            }
        }
    }
    auto *docTypes = NSDictionary::objectOfClassForKey<NSArray>(infoPlist, "CFBundleDocumentTypes");
    for (CFIndex i = 0; docTypes != nullptr && i < docTypes->count(); i++) {
        auto *type = dynamic_cast<NSDictionary *>(docTypes->objectAtIndex(i));
        auto *list = NSDictionary::objectOfClassForKey<NSArray>(type, "CFBundleTypeExtensions");
        for (CFIndex j = 0; list != nullptr && j < list->count(); j++) {
            if (auto *ext = dynamic_cast<NSString *>(list->objectAtIndex(j))) {
                LaunchServices_RegisterDocumentExtension(ext->UTF8String().c_str(),
                                                         bundleId.c_str());
            }
        }
    }
}

bool DUIProxyAppPublisher::launchAndActivate(bool activate, VMProcess **process)
{
    const char fn[] = "-[DUIProxyAppPublisher launchAndActivate:process:]";
    OSStatus status = 0;
    VMAppleEvent *properties = VMAppleEvent::eventRecordWithErrorCode(&status);
    if (properties == nullptr) {
        Log("%s: error: %s (%ld)\n", fn, "could not create event properties", (long)status);
        return false;
    }
    // The flag travels in the launch properties and tells the started process who launched it.
    status = properties->addBool(true, kLaunchedFromMainApp);
    if (status != 0) {
        Log("%s: error: %s (%ld)\n", fn, "could not modify event properties", (long)status);
        return false;
    }
    VMProcess *launched = nullptr;
    status = NSWorkspaceVMAppKitAdditions::launchAppWithPath(String(mPublishPath), activate, true,
                                                             properties, nullptr, &launched);
    if (status != 0) {
        Log("%s: error: %s (%ld)\n", fn, "could not launch application", (long)status);
        return false;
    }
    if (process != nullptr) {
        *process = static_cast<VMProcess *>(NSRetain(launched));  // the caller's reference
    }
    return true;
}

std::string DUIProxyAppPublisher::infoPlistPath() const
{
    return mPublishPath + "/Contents/Info.plist";
}

std::string DUIProxyAppPublisher::iconPath()
{
    std::string name = Str(mTemplateInfoPlist.get(), "CFBundleIconFile");
    // A slash or ".." in the template's value would point outside Resources, so such a name counts
    // as no icon. publishIcons treats the empty result as an error, performPublish just skips it.
    if (name.empty() || name.find('/') != std::string::npos || name == "..") {
        return std::string();
    }
    return mPublishPath + "/Contents/Resources/" + name;
}

std::string DUIProxyAppPublisher::documentIconPath() const
{
    return mPublishPath + "/Contents/Resources/document.icns";
}

// ---- the manager ----

DUIProxyAppMgr::DUIProxyAppMgr(std::function<ProxyAppVM()> vm,
                               std::function<cui::DlgMgr *()> dlgMgr)
    : mVM(vm), mDlgMgr(std::move(dlgMgr)), mCache(vm)
{
}

DUIProxyAppMgr::~DUIProxyAppMgr() = default;

bool DUIProxyAppMgr::publishProxyAppForGuestApp(GuestApp *guestApp)
{
    ProxyAppVM vm = mVM();
    // Without a UUID no bundle identifier can be formed. This returns before anything is tried, so
    // no error is shown.
    if (vm.vmUUID.empty() || guestApp == nullptr) {
        return false;
    }
    DUIProxyAppPublisher publisher(vm, &mCache, guestApp);
    if (!publisher.publishAndLaunch(false, false, nullptr)) {
        showPublishError();
        return false;
    }
    return true;
}

bool DUIProxyAppMgr::runProxyAppForGuestApp(GuestApp *guestApp, const std::string &guestAppURI,
                                            bool shouldActivate, VMProcess **process)
{
    ProxyAppVM vm = mVM();
    if (vm.vmUUID.empty()) {
        return false;
    }
    DUIProxyAppPublisher publisher = guestApp != nullptr
                                         ? DUIProxyAppPublisher(vm, &mCache, guestApp)
                                         : DUIProxyAppPublisher(vm, &mCache, guestAppURI);
    VMProcess *launched = nullptr;
    if (!publisher.publishAndLaunch(true, shouldActivate, &launched)) {
        showPublishError();
        return false;
    }
    // Done while this call still owns the launch's reference, which the lines below either pass to
    // the caller or release.
    recordLaunchedProcess(launched);
    if (process != nullptr) {
        *process = launched;
    } else {
        NSRelease(launched);  // nobody took the reference the launch gave
    }
    // The default application is not counted as used, and the callback may be unset.
    if ((guestApp == nullptr || !guestApp->IsDefault()) && addFrequentlyUsedApp) {
        addFrequentlyUsedApp(guestAppURI);
    }
    return true;
}

bool DUIProxyAppMgr::isProxyAppWithGuestAppURIRunning(const std::string &guestAppURI)
{
    std::string id = proxyApp::BundleIdentifier(mVM().vmUUID, guestAppURI);
    // An empty identifier, from a missing UUID or URI, answers false without asking the workspace.
    return !id.empty() &&
           NSWorkspaceVMAppKitAdditions::isAppWithBundleIdentifierRunning(String(id));
}

bool DUIProxyAppMgr::sendQuitEventToProcess(VMProcess *process)
{
    OSStatus status = 0;
    VMAppleEvent *quit = VMAppleEvent::eventWithEventClass(kCoreEventClass, kAEQuitApplication,
                                                           process->processSerialNumber(), &status);
    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(&status);
    if (quit == nullptr || record == nullptr || record->addBool(true, kQuitFromMainApp) != 0 ||
        quit->addRecord(record, keyAEPropData) != 0) {
        return false;
    }
    // Does not wait for a reply: true says that the event was sent, not that the process has
    // ended.
    return quit->sendAndWaitForReply(false) == 0;
}

void DUIProxyAppMgr::terminateProxyAppForGuestApp(GuestApp *guestApp)
{
    VMProcess *process = guestApp != nullptr ? guestApp->GetPeer()->proxyAppProcess() : nullptr;
    if (process == nullptr) {
        return;
    }
    // Asks the process to quit and kills it only when the event could not be sent, so normally it
    // can close down by itself.
    if (!sendQuitEventToProcess(process) && !process->kill()) {
        Log("%s, error trying to quit proxy app with name: %s\n",
            "-[DUIProxyAppMgr terminateProxyAppForGuestApp:]", guestApp->GetName().c_str());
    }
}

void DUIProxyAppMgr::recordLaunchedProcess(VMProcess *process)
{
    // Processes that have ended are dropped at each launch, so the list does not grow with every
    // start and stop.
    mLaunched.erase(std::remove_if(mLaunched.begin(), mLaunched.end(),
                                   [](const NSHolder<VMProcess> &p) { return !p->isValid(); }),
                    mLaunched.end());
    if (process == nullptr) {
        return;
    }
    for (const NSHolder<VMProcess> &known : mLaunched) {
        if (known->isEqual(process)) {
            return;  // a launch that found the copy already running
        }
    }
    mLaunched.emplace_back(process);
}

void DUIProxyAppMgr::terminateVMProxyApps()
{
    std::vector<NSHolder<VMProcess>> launched;
    // The member is emptied first and the work is done on the local list, so a process is handled
    // once even if a launch is recorded meanwhile.
    launched.swap(mLaunched);
    for (const NSHolder<VMProcess> &process : launched) {
        // Kills outright, with no quit event before it, unlike terminateProxyAppForGuestApp.
        if (process->isValid() && !process->kill()) {
            Log("%s, error killing process with bundle ID %s\n",
                "-[DUIProxyAppMgr terminateVMProxyApps]",
                Text(process->bundleIdentifier()).c_str());
        }
    }
}

bool DUIProxyAppMgr::isProxyAppBundleIdentifier(const std::string &bundleIdentifier)
{
    std::string prefix = proxyApp::VMPrefix(mVM().vmUUID);
    // An empty prefix has to be ruled out, since every string starts with the empty one and any
    // identifier would then match.
    return !prefix.empty() && NSStringVMFoundationAdditions::hasCaseInsensitivePrefix(
                                  String(bundleIdentifier), String(prefix));
}

bool DUIProxyAppMgr::isProxyAppBundleIdentifierForAnyVM(const std::string &bundleIdentifier)
{
    // Compares with the part common to all VMs, so it needs no UUID and works without a VM.
    return NSStringVMFoundationAdditions::hasCaseInsensitivePrefix(String(bundleIdentifier),
                                                                   String(proxyApp::kBundlePrefix));
}

void DUIProxyAppMgr::upgradeAllProxyAppsModalForWindow(cui::DlgMgr *dlgMgr)
{
    // A copy of the paths, because publishing below renames, adds and removes cache entries.
    std::vector<std::string> paths = mCache.proxyAppPaths();
    if (paths.empty()) {
        return;
    }
    cui::DlgProgress *progress =
        dlgMgr != nullptr ? dlgMgr->NewProgress(DUIUtfFromNSString(DUILocalizedFormat(
                                "@&!*@*@(msg.dui.proxyApp.upgrading)Upgrading %d applications.",
                                (int)paths.size())))
                          : nullptr;
    for (size_t i = 0; i < paths.size(); i++) {
        if (progress != nullptr) {
            // Shows the bundle now being worked on as done: of four bundles, the first gives 25
            // and the last 100.
            progress->SetPercent(proxyApp::UpgradePercent(i + 1, paths.size()));
        }
        std::string uri = mCache.guestAppURIForProxyAppAtPath(paths[i]);
        // A path from the copied list may be gone by now, for example deleted as a duplicate when
        // an earlier bundle was published.
        if (uri.empty()) {
            continue;
        }
        DUIProxyAppPublisher publisher(mVM(), &mCache, uri);
        if (!publisher.publishAndLaunch(false, false, nullptr)) {
            showPublishError();
        }
    }
    if (progress != nullptr) {
        progress->Close();
    }
}

void DUIProxyAppMgr::showPublishError()
{
    // The flag stays set after the first message, so a run of failures, such as many bundles in
    // one upgrade, brings up a single dialog.
    if (mHasShownErrorMsg) {
        return;
    }
    mHasShownErrorMsg = true;
    cui::DlgMgr *dlgMgr = mDlgMgr ? mDlgMgr() : nullptr;
    if (dlgMgr != nullptr) {
        dlgMgr->NewError(DUIUtfFromNSString(DUILocalizedString(
                             "@&!*@*@(msg.dui.proxyApp.publishError)Could not publish or run one "
                             "or more applications.")),
                         "");
    }
}

}  // namespace dui
