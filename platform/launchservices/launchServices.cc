/*
 * Finds, launches and lists applications around one process-wide registry behind a lock. A launch
 * reads the bundle's Info.plist, picks its executable and spawns it with the documents as
 * arguments and the launch event as hex in an environment variable, which the child decodes as
 * this code loads there. A registered path with no executable to start only gets a serial number.
 * Opening documents groups the files by application, then sends them to a running copy or goes
 * through the same launch. Started children are collected at the next launch or listing.
 */
#include "launchServices.h"

#include <ctype.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <vector>
#include <mutex>
#include <set>
#include <string>

#include "appleEvents.h"
#include "cfCollections.h"
#include "cfNumber.h"
#include "cfPropertyList.h"

namespace {

// State shared by the functions below, which hold lock while they touch it. The mutex is not
// recursive, so a function that holds it must not call another one that takes it.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::string> pathOfBundle;
    // Serial numbers of registered paths opened without starting a process; a spawned bundle gets
    // its number from the process table instead.
    std::map<std::string, uint32> psnOfPath;
    // Successful opens by the path string as the caller gave it, for spawned bundles and merely
    // registered paths alike.
    std::map<std::string, int> launches;
    uint32 nextPSN = 1;
    // By lower-case scheme or extension: bundle identifiers, the default first.
    std::map<std::string, std::vector<std::string>> urlHandlers;
    // Keys are extensions without the dot, as LaunchServices_ApplicationsForPath cuts them.
    std::map<std::string, std::vector<std::string>> documentApps;
    std::vector<std::string> paneRequests;
    // The applications this process started, reaped once they end.
    std::set<pid_t> children;
    LaunchServicesLaunchObserver launchObserver = nullptr;
};

std::string Lower(const char *text)
{
    std::string out = text != NULL ? text : "";
    for (char &c : out) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be; hence the cast to unsigned char first.
        c = (char)tolower((unsigned char)c);
    }
    return out;
}

// Appends the bundle to the key's list unless it is there already, so registering twice neither
// duplicates it nor changes which one is the default. The caller holds the registry lock.
void AddHandler(std::map<std::string, std::vector<std::string>> &table, const char *key,
                const char *bundleId)
{
    if (key == NULL || bundleId == NULL || bundleId[0] == '\0') {
        return;
    }
    std::vector<std::string> &handlers = table[Lower(key)];
    if (std::find(handlers.begin(), handlers.end(), bundleId) == handlers.end()) {
        handlers.push_back(bundleId);
    }
}

// Returns a copy, which stays valid after the caller releases the lock. An unknown key gives an
// empty list and adds no entry.
std::vector<std::string> HandlersOf(const std::map<std::string, std::vector<std::string>> &table,
                                    const char *key)
{
    auto found = table.find(Lower(key));
    return found != table.end() ? found->second : std::vector<std::string>();
}

// A function-local static is built on first use, so the registry is ready even for code that runs
// while the library is still loading, and its construction is thread-safe.
Registry &TheRegistry()
{
    static Registry registry;
    return registry;
}

// Copies the observer out under the lock and calls it after the release, so an observer may itself
// use the registry, for example to read a launch count, without deadlocking.
void TellLaunched(const std::string &bundleIdentifier, const std::string &path, pid_t pid)
{
    Registry &r = TheRegistry();
    LaunchServicesLaunchObserver observer;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        observer = r.launchObserver;
    }
    if (observer != nullptr) {
        observer(bundleIdentifier, path, pid);
    }
}

}  // namespace

OSStatus LSFindApplicationForInfo(uint32 creator, const char *bundleId, const char *name,
                                  FSRef *outAppRef, void *outAppURL)
{
    (void)creator;
    (void)name;
    (void)outAppURL;
    if (bundleId == NULL) {
        return kLSApplicationNotFoundErr;
    }
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.pathOfBundle.find(bundleId);
    // A path that would not fit with its terminator, 1024 bytes or more, counts as not found
    // instead of being cut to a different path. The sizeof is not evaluated, so a NULL outAppRef
    // does no harm here.
    if (it == r.pathOfBundle.end() || it->second.size() >= sizeof outAppRef->path) {
        return kLSApplicationNotFoundErr;
    }
    if (outAppRef != NULL) {
        snprintf(outAppRef->path, sizeof outAppRef->path, "%s", it->second.c_str());
    }
    return 0;
}

namespace {

extern "C" char **environ;

const char kLaunchEventVariable[] = "OMBRIX_LAUNCH_EVENT";

// The 'oapp' launch event holding the properties, flattened and written in hex; "" when
// there are none or they cannot be carried.
std::string LaunchEventText(const AEDesc *properties)
{
    if (properties == NULL || properties->descriptorType == typeNull) {
        return "";
    }
    ProcessSerialNumber self = {0, 0};
    AEDesc target = {typeNull, nullptr}, event = {typeNull, nullptr};
    std::string text;
    // The steps run in order and stop at the first failure, which leaves text empty. Both
    // descriptors start as typeNull, so the disposals below run on every path, whichever steps
    // were reached.
    if (GetCurrentProcess(&self) == noErr &&
        AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target) == noErr &&
        AECreateAppleEvent(kCoreEventClass, kAEOpenApplication, &target, kAutoGenerateReturnID,
                           kAnyTransactionID, &event) == noErr &&
        AEPutParamDesc(&event, keyAEPropData, properties) == noErr) {
        Handle flat = NULL;
        if (AppleEvents_Flatten(&event, &flat) == noErr) {
            static const char hex[] = "0123456789abcdef";
            const auto *bytes = (const unsigned char *)*flat;
            // Hex is used because the flattened event may hold zero bytes, which would end an
            // environment string. The high half comes first: byte 0x6f becomes "6f".
            for (Size i = 0; i < AppleEvents_HandleSize(flat); i++) {
                text += hex[bytes[i] >> 4];
                text += hex[bytes[i] & 15];
            }
            DisposeHandle(flat);
        }
    }
    AEDisposeDesc(&event);
    AEDisposeDesc(&target);
    return text;
}

// Reaps the started applications that ended, so none lingers as a zombie.
void ReapChildren(Registry &r)
{
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto it = r.children.begin(); it != r.children.end();) {
        // Waits on the recorded pids one by one, not on any child, so exit statuses of children
        // started elsewhere in the process are left to their owners. WNOHANG gives 0 for one that
        // still runs, and it stays in the set.
        const pid_t got = waitpid(*it, nullptr, WNOHANG);
        // ECHILD means the child was already collected by someone else, so its entry goes too.
        // erase returns the next iterator, which keeps the loop valid.
        it = got == *it || (got < 0 && errno == ECHILD) ? r.children.erase(it) : std::next(it);
    }
}

// Starts the bundle's executable with the documents as arguments; its pid, or -1.
pid_t StartApplication(const std::string &exe, const LSApplicationParameters *params)
{
    // By convention the first argument is the program itself; the documents follow it.
    std::vector<std::string> args = {exe};
    // Only absolute paths: nothing the child reads as an option.
    for (auto *doc = (const char *const *)params->argv; doc != NULL && *doc != NULL; doc++) {
        if ((*doc)[0] == '/') {
            args.push_back(*doc);
        }
    }
    std::vector<std::string> env;
    for (char **e = environ; *e != NULL; e++) {
        // This process's own launch event is left out, so the child does not take its parent's
        // event for its own when there is none to pass.
        if (strncmp(*e, kLaunchEventVariable, sizeof kLaunchEventVariable - 1) != 0) {
            env.push_back(*e);
        }
    }
    const std::string event = LaunchEventText((const AEDesc *)params->initialEvent);
    if (!event.empty()) {
        env.push_back(std::string(kLaunchEventVariable) + "=" + event);
    }
    // Pointers are taken only once args and env are complete: a later push_back could move the
    // strings and leave the pointers dangling. Both lists must end in a null pointer for
    // posix_spawn.
    std::vector<char *> argv, envp;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string &e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid
                                                                                           : -1;
}

// The bundle's identity and flags from its Contents/Info.plist (XML or binary); what it lacks
// stays empty or false.
struct BundleIdentity {
    std::string bundleIdentifier;
    // CFBundleExecutable; unnamed when the Info.plist has none.
    std::string executable;
    // Tells a missing key from one whose value is not usable text. Only the missing key falls back
    // to the bundle's name; the other leaves executable empty and is refused by BundleExecutable.
    bool executableNamed = false;
    bool uiElement = false;
    bool backgroundOnly = false;
};

BundleIdentity ReadBundleIdentity(const std::string &bundlePath)
{
    BundleIdentity identity;
    FILE *file = fopen((bundlePath + "/Contents/Info.plist").c_str(), "rb");
    if (file == NULL) {
        return identity;
    }
    std::string bytes;
    char buffer[4096];
    size_t n;
    // An Info.plist is small; a larger file is no bundle's.
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() < (1u << 20)) {
        bytes.append(buffer, n);
    }
    fclose(file);
    CFDataRef data = CFDataCreate(NULL, (const uint8 *)bytes.data(), (CFIndex)bytes.size());
    CFPropertyListRef plist =
        data != NULL ? CFPropertyListCreateWithData(NULL, data, 0, NULL, NULL) : NULL;
    if (data != NULL) {
        CFRelease(data);
    }
    if (plist == NULL) {
        return identity;
    }
    // A property list may have another type at its root, such as an array; the identity then stays
    // empty.
    if (CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
        auto value = [&](const char *key) {
            CFStringRef name = CFStringCreateWithCString(NULL, key, kCFStringEncodingUTF8);
            // The value found still belongs to the property list, so it is not released here and
            // must not be used after plist is released below.
            const void *found = CFDictionaryGetValue((CFDictionaryRef)plist, name);
            CFRelease(name);
            return found;
        };
        // Whether the key is there; its text when it is a string.
        auto text = [&](const char *key, std::string *out) {
            const void *found = value(key);
            char chars[1024];
            if (found != NULL && CFGetTypeID(found) == CFStringGetTypeID() &&
                CFStringGetCString((CFStringRef)found, chars, sizeof chars,
                                   kCFStringEncodingUTF8)) {
                *out = chars;
            }
            return found != NULL;
        };
        text("CFBundleIdentifier", &identity.bundleIdentifier);
        identity.executableNamed = text("CFBundleExecutable", &identity.executable);
        // Only a real boolean sets a flag; a string or a number under the key leaves it false.
        for (auto [key, flag] :
             {std::pair<const char *, bool *>{"LSUIElement", &identity.uiElement},
              {"LSBackgroundOnly", &identity.backgroundOnly}}) {
            const void *on = value(key);
            *flag = on != NULL && CFGetTypeID(on) == CFBooleanGetTypeID() &&
                    CFBooleanGetValue((CFBooleanRef)on);
        }
    }
    CFRelease(plist);
    return identity;
}

// The executable of an application bundle at the path: the program in Contents/MacOS its
// Info.plist names (a plain file name), or, when it names none, the one of the bundle's name;
// "" when there is none.
std::string BundleExecutable(std::string path, const BundleIdentity &identity)
{
    // Without this "/Apps/Foo.app/" would have an empty last component. A lone "/" is kept.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const size_t slash = path.find_last_of('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // The length test refuses a bare ".app" and keeps the subtraction from wrapping. "Foo.app" has
    // 7 characters, so the program defaults to the first 3, "Foo".
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".app") != 0) {
        return "";
    }
    std::string program = name.substr(0, name.size() - 4);
    if (identity.executableNamed) {
        program = identity.executable;
        // The name is joined to Contents/MacOS below; a slash or ".." would let it point outside
        // that folder, and an empty name or "." at the folder itself.
        if (program.empty() || program == "." || program == ".." ||
            program.find('/') != std::string::npos) {
            return "";
        }
    }
    const std::string exe = path + "/Contents/MacOS/" + program;
    struct stat st;
    // The regular-file test is needed besides X_OK, since a folder with search permission passes
    // access as well.
    return stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(exe.c_str(), X_OK) == 0
               ? exe
               : "";
}

// Returns a value only so that the call can initialise a constant, which makes it run at load
// time.
int TakeLaunchEventOnLoad()
{
    LaunchServices_TakeLaunchEvent();
    return 1;
}

}  // namespace

void LaunchServices_TakeLaunchEvent(void)
{
    const char *text = getenv(kLaunchEventVariable);
    if (text == NULL) {
        return;
    }
    std::string bytes;
    // Reads digit pairs until one is incomplete or not hex: "6f61" gives the two bytes "oa", "6f6"
    // just "o". At the terminator the first test fails, so text[i + 1] is not read past the end,
    // and std::stoi sees nothing but valid digits.
    for (size_t i = 0; isxdigit((unsigned char)text[i]) && isxdigit((unsigned char)text[i + 1]);
         i += 2) {
        bytes += (char)std::stoi(std::string(text + i, 2), nullptr, 16);
    }
    AEDesc event = {typeNull, nullptr};
    if (AppleEvents_Unflatten(bytes.data(), bytes.size(), &event) == noErr) {
        AppleEvents_SetLaunchEvent(&event);
        AEDisposeDesc(&event);
    }
    // Removed even when decoding failed: a second call then returns early, and programs started
    // later with this environment do not inherit the event.
    unsetenv(kLaunchEventVariable);
}

namespace {

[[maybe_unused]] const int launchEventTaken = TakeLaunchEventOnLoad();

}  // namespace

// Tries the path as a bundle with an executable first and spawns it; otherwise the path must be
// registered, and the open is only recorded. A failed launch is neither counted nor reported to
// the observer, and leaves outPSN untouched.
OSStatus LSOpenApplication(const LSApplicationParameters *params, ProcessSerialNumber *outPSN)
{
    if (params == NULL || params->application == NULL) {
        return paramErr;
    }
    std::string path = params->application->path;
    const BundleIdentity identity = ReadBundleIdentity(path);
    const std::string exe = BundleExecutable(path, identity);
    if (!exe.empty()) {
        ReapChildren(TheRegistry());
        const pid_t pid = StartApplication(exe, params);
        // Only a real pid may enter the set: a stored -1 would make waitpid in ReapChildren wait
        // for any child of the process.
        if (pid > 0) {
            Registry &r = TheRegistry();
            std::lock_guard<std::mutex> guard(r.lock);
            r.children.insert(pid);
        }
        if (pid < 0) {
            return kLSLaunchFailedErr;
        }
        // A child that already ended has no start tick to read: its number names an ended
        // process.
        ProcessSerialNumber psn = {0, (uint32)pid};
        GetProcessForPID(pid, &psn);
        // The child is the user's application process from its start: it is listed with
        // its bundle's identity, and comes to the front unless asked not to.
        if (!identity.bundleIdentifier.empty()) {
            Carbon_RegisterApplication(pid, identity.bundleIdentifier.c_str(), path.c_str(),
                                       identity.uiElement, identity.backgroundOnly);
        }
        if ((params->flags & kLSLaunchDontSwitch) == 0) {
            SetFrontProcess(&psn);
        }
        {
            Registry &r = TheRegistry();
            // The block ends the lock before TellLaunched, which takes the same mutex and would
            // otherwise deadlock.
            std::lock_guard<std::mutex> guard(r.lock);
            r.launches[path]++;
        }
        if (outPSN != NULL) {
            *outPSN = psn;
        }
        TellLaunched(identity.bundleIdentifier, path, pid);
        return 0;
    }
    std::string bundleIdentifier;
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        // The map is keyed by bundle identifier, so the path is searched for by value. If several
        // identifiers share a path, the first in sort order is the one reported.
        const auto known =
            std::find_if(r.pathOfBundle.begin(), r.pathOfBundle.end(),
                         [&path](const auto &entry) { return entry.second == path; });
        if (known == r.pathOfBundle.end()) {
            // A bundle without a usable executable ends here too when its path is not registered.
            return kLSLaunchFailedErr;
        }
        bundleIdentifier = known->first;
        // A running application keeps its serial number.
        auto psn = r.psnOfPath.emplace(path, r.nextPSN);
        // emplace leaves an existing entry alone, so the counter moves on only when its number was
        // handed out: the first path gets 1, a second gets 2, and opening the first again gives 1.
        if (psn.second) {
            r.nextPSN++;
        }
        r.launches[path]++;
        if (outPSN != NULL) {
            outPSN->highLongOfPSN = 0;
            outPSN->lowLongOfPSN = psn.first->second;
        }
    }
    TellLaunched(bundleIdentifier, path, 0);
    return 0;
}

void LaunchServices_SetLaunchObserver(LaunchServicesLaunchObserver observer)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.launchObserver = observer;
}

void LaunchServices_RegisterURLHandler(const char *scheme, const char *bundleId)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    AddHandler(r.urlHandlers, scheme, bundleId);
}

void LaunchServices_RegisterDocumentExtension(const char *extension, const char *bundleId)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    AddHandler(r.documentApps, extension, bundleId);
}

std::vector<std::string> LSCopyAllHandlersForURLScheme(const char *scheme)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return HandlersOf(r.urlHandlers, scheme);
}

std::string LSCopyDefaultHandlerForURLScheme(const char *scheme)
{
    // No lock is taken here, because the function called takes it.
    const std::vector<std::string> handlers = LSCopyAllHandlersForURLScheme(scheme);
    return handlers.empty() ? std::string() : handlers.front();
}

OSStatus LSSetDefaultHandlerForURLScheme(const char *scheme, const char *bundleId)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // find is used instead of operator[], so asking about an unknown scheme does not create an
    // empty entry.
    auto found = r.urlHandlers.find(Lower(scheme));
    if (found == r.urlHandlers.end() || bundleId == NULL) {
        return kLSApplicationNotFoundErr;
    }
    std::vector<std::string> &handlers = found->second;
    auto at = std::find(handlers.begin(), handlers.end(), bundleId);
    if (at == handlers.end()) {
        return kLSApplicationNotFoundErr;
    }
    // Moves the chosen handler to the front and keeps the order of the rest: choosing c in [a, b,
    // c] gives [c, a, b].
    std::rotate(handlers.begin(), at, at + 1);
    return 0;
}

std::vector<std::string> LaunchServices_ApplicationsForExtension(const char *extension)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return HandlersOf(r.documentApps, extension);
}

std::vector<std::string> LaunchServices_ApplicationsForPath(const char *path)
{
    const std::string p = path != NULL ? path : "";
    // The folders are cut off before the dot is looked for, so "/a.b/c" has no extension.
    const std::string name =
        p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    // ".profile", "README" and "notes." have no extension; "a.tar.gz" has "gz", from the last dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return LaunchServices_ApplicationsForExtension(name.substr(dot + 1).c_str());
}

bool LaunchServices_IsApplication(const char *path)
{
    if (path == NULL) {
        return false;
    }
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        // A registered path matches by its exact text and need not exist on disk. The lock is
        // released before the file system is consulted below.
        for (const auto &entry : r.pathOfBundle) {
            if (entry.second == path) {
                return true;
            }
        }
    }
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    struct stat st;
    // st is filled twice: its folder test must come before the second stat overwrites it with the
    // Info.plist's data.
    return p.size() > 4 && p.compare(p.size() - 4, 4, ".app") == 0 && stat(p.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && stat((p + "/Contents/Info.plist").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

void LaunchServices_OpenSettingsPane(const char *paneIdentifier)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.paneRequests.push_back(paneIdentifier != NULL ? paneIdentifier : "");
}

std::vector<std::string> LaunchServices_SettingsPaneRequests(void)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.paneRequests;
}

void LaunchServices_RegisterApplication(const char *bundleId, const char *path)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Registering an identifier again replaces its path. Neither argument may be NULL, since both
    // become std::string.
    r.pathOfBundle[bundleId] = path;
}

// Clears what was registered and recorded, but not the started children, which still have to be
// reaped, nor the observer. nextPSN goes on counting, so an earlier serial number is not given to
// a different path.
void LaunchServices_ForgetApplications(void)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.pathOfBundle.clear();
    r.psnOfPath.clear();
    r.launches.clear();
    r.urlHandlers.clear();
    r.documentApps.clear();
    r.paneRequests.clear();
}

int LaunchServices_LaunchCount(const char *path)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    // A path that was not opened gives 0 without being added to the map.
    auto it = r.launches.find(path);
    return it == r.launches.end() ? 0 : it->second;
}

namespace {

// The opener is started from a short-lived child and so belongs to init: nothing waits for
// it, and no zombie is left. FALSE when it could not be started.
bool StartOpener(const char *opener, const char *url)
{
    char *argv[] = {const_cast<char *>(opener), const_cast<char *>(url), nullptr};
    pid_t child = fork();
    if (child == 0) {
        pid_t pid;
        // The exit status carries the result of the spawn back to the parent. _exit skips the exit
        // handlers and stdio buffers copied from the parent, which would otherwise run or be
        // written twice.
        _exit(posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t waited = -1;
    if (child > 0) {
        // A signal may interrupt the wait; giving up then would leave the short-lived child as a
        // zombie and its result unknown.
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (child < 0 || waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "LaunchServices: could not start %s\n", opener);
        return false;
    }
    return true;
}

}  // namespace

bool LaunchServices_OpenURL(const char *url)
{
    if (url == NULL || url[0] == '\0' || url[0] == '-') {
        return false;
    }
    const char *opener = getenv("OMBRIX_URL_OPENER");
    if (opener == NULL) {
        opener = "xdg-open";
    }
    // An empty opener means that nothing is to be started, and counts as success.
    return opener[0] == '\0' || StartOpener(opener, url);
}

std::vector<LSRunningApplication> LaunchServices_RunningApplications(void)
{
    // Done first because an ended child that was not yet waited for still has its /proc entry and
    // would be listed as running.
    ReapChildren(TheRegistry());
    std::vector<LSRunningApplication> running;
    ProcessSerialNumber psn = {0, 0};
    while (GetNextProcess(&psn) == noErr) {
        ProcessApplicationInfo info;
        struct stat st;
        // The stat does two jobs: it drops table entries whose process is gone, and its owner
        // becomes the uid reported.
        if (Carbon_GetProcessInformation(&psn, &info) != noErr ||
            stat(("/proc/" + std::to_string(info.pid)).c_str(), &st) != 0) {
            continue;
        }
        running.push_back({psn, info.pid, info.bundleIdentifier, st.st_uid});
    }
    return running;
}

namespace {

// Another running process of this user whose registered bundle is at path.
bool RunningCopyOf(const std::string &path, ProcessSerialNumber *psn)
{
    ProcessSerialNumber at = {0, 0}, self = {0, 0};
    GetCurrentProcess(&self);
    while (GetNextProcess(&at) == noErr) {
        ProcessApplicationInfo info;
        struct stat st;
        bool same = false;
        // The calling process is skipped, so an application that opens a document with its own
        // bundle does not pick itself. The path must match exactly as registered, and psn is
        // written only on a match.
        if (SameProcess(&at, &self, &same) == noErr && !same &&
            Carbon_GetProcessInformation(&at, &info) == noErr && info.bundlePath == path &&
            stat(("/proc/" + std::to_string(info.pid)).c_str(), &st) == 0 &&
            st.st_uid == getuid()) {
            *psn = at;
            return true;
        }
    }
    return false;
}

// The files as one open-documents event to the running process.
OSStatus SendOpenDocuments(const ProcessSerialNumber &psn, const std::vector<std::string> &files)
{
    AEDesc target = {typeNull, nullptr};
    OSStatus status = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target);
    if (status == noErr) {
        status = AppleEvents_SendOpenDocuments(&target, files);
    }
    AEDisposeDesc(&target);
    return status;
}

// Hands the files to a running copy if there is one, in which case appParams plays no part;
// otherwise launches the application with them. psn receives the serial number of whichever it
// was.
OSStatus OpenWithApplication(const std::string &path, const std::vector<std::string> &files,
                             const LSApplicationParameters *appParams, ProcessSerialNumber *psn)
{
    if (RunningCopyOf(path, psn)) {
        return SendOpenDocuments(*psn, files);
    }
    FSRef app = {};
    // The path came out of an FSRef in LSOpenURLsWithRole, so it fits without being cut.
    snprintf(app.path, sizeof app.path, "%s", path.c_str());
    LSApplicationParameters params = {};
    if (appParams != NULL) {
        // Works on a copy, so the caller's structure keeps its own application and argv while the
        // flags and the initial event carry over.
        params = *appParams;
    }
    params.application = &app;
    // The pointers borrow from files, and app is a local too; both outlive the launch call, which
    // is all that needs them.
    std::vector<const char *> argv;
    for (const std::string &file : files) {
        argv.push_back(file.c_str());
    }
    argv.push_back(NULL);
    params.argv = argv.data();
    return LSOpenApplication(&params, psn);
}

}  // namespace

OSStatus LSOpenURLsWithRole(const std::vector<std::string> &fileURLs, uint32 roles,
                            const void *inAEParam, const LSApplicationParameters *appParams,
                            ProcessSerialNumber *outPSNs, size_t maxPSNCount)
{
    (void)roles;
    (void)inAEParam;
    if (fileURLs.empty()) {
        return paramErr;
    }
    // The applications in the order their first file comes, each with its files.
    std::vector<std::pair<std::string, std::vector<std::string>>> byApp;
    // Every file is checked and matched to an application before any is opened, so one bad path or
    // unknown extension fails the call with nothing started.
    for (const std::string &file : fileURLs) {
        if (file.empty() || file[0] != '/') {
            return paramErr;
        }
        std::string app;
        if (appParams != NULL && appParams->application != NULL) {
            app = appParams->application->path;
        } else {
            std::vector<std::string> handlers = LaunchServices_ApplicationsForPath(file.c_str());
            FSRef ref;
            if (handlers.empty() ||
                LSFindApplicationForInfo(0, handlers[0].c_str(), NULL, &ref, NULL) != 0) {
                return kLSApplicationNotFoundErr;
            }
            app = ref.path;
        }
        // A linear search keeps the order of first appearance, which a sorted map would lose:
        // a.txt, b.png, c.txt with two applications give the text one [a.txt, c.txt], then the
        // other [b.png].
        auto entry =
            std::find_if(byApp.begin(), byApp.end(), [&](const auto &e) { return e.first == app; });
        if (entry == byApp.end()) {
            byApp.push_back({app, {file}});
        } else {
            entry->second.push_back(file);
        }
    }
    for (size_t i = 0; i < byApp.size(); i++) {
        ProcessSerialNumber psn = {0, 0};
        OSStatus status = OpenWithApplication(byApp[i].first, byApp[i].second, appParams, &psn);
        // Stops at the first failure; applications opened before it stay open, and their serial
        // numbers are already in outPSNs.
        if (status != noErr) {
            return status;
        }
        // Applications beyond maxPSNCount are still opened, only not reported.
        if (outPSNs != NULL && i < maxPSNCount) {
            outPSNs[i] = psn;
        }
    }
    return noErr;
}

OSStatus LSOpenCFURLRef(const std::string &fileURL)
{
    return LSOpenURLsWithRole({fileURL}, kLSRolesAll, NULL, NULL, NULL, 0);
}
