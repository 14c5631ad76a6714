#include "launchServices.h"

#include <sys/wait.h>
#include <unistd.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::string> pathOfBundle;
    std::map<std::string, uint32> psnOfPath;
    std::map<std::string, int> launches;
    uint32 nextPSN = 1;
};

Registry &TheRegistry()
{
    static Registry registry;
    return registry;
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
    if (it == r.pathOfBundle.end() || it->second.size() >= sizeof outAppRef->path) {
        return kLSApplicationNotFoundErr;
    }
    if (outAppRef != NULL) {
        snprintf(outAppRef->path, sizeof outAppRef->path, "%s", it->second.c_str());
    }
    return 0;
}

OSStatus LSOpenApplication(const LSApplicationParameters *params, ProcessSerialNumber *outPSN)
{
    if (params == NULL || params->application == NULL) {
        return paramErr;
    }
    std::string path = params->application->path;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    bool known = false;
    for (const auto &entry : r.pathOfBundle) {
        known = known || entry.second == path;
    }
    if (!known) {
        return kLSLaunchFailedErr;
    }
    // A running application keeps its serial number.
    auto psn = r.psnOfPath.emplace(path, r.nextPSN);
    if (psn.second) {
        r.nextPSN++;
    }
    r.launches[path]++;
    if (outPSN != NULL) {
        outPSN->highLongOfPSN = 0;
        outPSN->lowLongOfPSN = psn.first->second;
    }
    return 0;
}

void LaunchServices_RegisterApplication(const char *bundleId, const char *path)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.pathOfBundle[bundleId] = path;
}

void LaunchServices_ForgetApplications(void)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.pathOfBundle.clear();
    r.psnOfPath.clear();
    r.launches.clear();
}

int LaunchServices_LaunchCount(const char *path)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.launches.find(path);
    return it == r.launches.end() ? 0 : it->second;
}

namespace {

extern "C" char **environ;

// The opener is started from a short-lived child and so belongs to init: nothing waits for
// it, and no zombie is left.
void StartOpener(const char *opener, const char *url)
{
    char *argv[] = {const_cast<char *>(opener), const_cast<char *>(url), nullptr};
    pid_t child = fork();
    if (child == 0) {
        pid_t pid;
        _exit(posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
        fprintf(stderr, "LaunchServices: could not start %s\n", opener);
    }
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
    if (opener[0] != '\0') {
        StartOpener(opener, url);
    }
    return true;
}
