// Finding and launching applications. Applications are known through a registry kept in this
// process; launching a registered path that is no application bundle hands out a process
// serial number and starts nothing. An application bundle ("<name>.app" with the executable
// its Info.plist's CFBundleExecutable names in Contents/MacOS, a plain file name, or without
// it Contents/MacOS/<name>) is started as a child, with the documents as its arguments and the
// launch's properties in its launch event (AEGetTheCurrentEvent, 'oapp' with 'prdt'); the
// child is entered in the user's process table with its Info.plist's CFBundleIdentifier,
// LSUIElement and LSBackgroundOnly, and made the front process unless kLSLaunchDontSwitch.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "carbonProcesses.h"
#include "vm_basic_types.h"

typedef int32 OSStatus;

#define kLSApplicationNotFoundErr (-10814)
#define kLSLaunchFailedErr (-10810)

#define kLSUnknownCreator 0
#define kLSLaunchDefaults 0x1

// The location of an application bundle.
struct FSRef {
    char path[1024];
};

#define kLSLaunchDontSwitch 0x200
#define kLSLaunchAsync 0x10000

struct LSApplicationParameters {
    int32 version;
    uint32 flags;
    const FSRef *application;
    void *asyncLaunchRefCon;
    const void *environment;
    // NULL, or a NULL-terminated array of C strings: the documents to open, absolute paths
    // (anything else is left out).
    const void *argv;
    // NULL, or the launch's properties: an AERecord (AEDesc *) copied into the launch event.
    const void *initialEvent;
};

// Looks an application up by creator, bundle identifier or name (any may be 0 or NULL;
// here only the bundle identifier is known). outAppRef may be NULL.
OSStatus LSFindApplicationForInfo(uint32 creator, const char *bundleId, const char *name,
                                  FSRef *outAppRef, void *outAppURL);
OSStatus LSOpenApplication(const LSApplicationParameters *params, ProcessSerialNumber *outPSN);

#define kLSRolesAll 0xFFFFFFFF

// Opens the files (absolute paths stand for the file URLs) with the application appParams
// names, or, when it names none, each with the default application of its extension. An
// application that runs already for this user gets its files as one open-documents Apple
// event ('odoc', the direct object a list of aliases) through its inbox; otherwise it is
// started with them. outPSNs (may be NULL) receives up to maxPSNCount serial numbers, one per
// application opened. kLSApplicationNotFoundErr when a file's extension has no registered
// application, paramErr for an empty list or a file that is no absolute path.
OSStatus LSOpenURLsWithRole(const std::vector<std::string> &fileURLs, uint32 roles,
                            const void *inAEParam, const LSApplicationParameters *appParams,
                            ProcessSerialNumber *outPSNs, size_t maxPSNCount);
// One file with the default application of its extension.
OSStatus LSOpenCFURLRef(const std::string &fileURL);

// Told of each application LSOpenApplication launched, after the launch: its bundle
// identifier ("" when it declares none), its bundle path and its process id (0 for a
// registered path that is no bundle). Called on the launching thread with no lock held; one
// observer at a time, nil for none.
typedef void (*LaunchServicesLaunchObserver)(const std::string &bundleIdentifier,
                                             const std::string &bundlePath, pid_t pid);
void LaunchServices_SetLaunchObserver(LaunchServicesLaunchObserver observer);

// The registry: what an installation would have registered.
void LaunchServices_RegisterApplication(const char *bundleId, const char *path);
void LaunchServices_ForgetApplications(void);
// How many times the application at path was opened.
int LaunchServices_LaunchCount(const char *path);

// In a process started as an application with a launch event: makes that event the
// process's own (AEGetTheCurrentEvent). Done when the library loads; safe to call again.
void LaunchServices_TakeLaunchEvent(void);

// Handlers of URL schemes and applications for documents, by bundle identifier. An
// application registered for a scheme or an extension is one of its handlers, in the order
// registered; the first is the default until another is set. Schemes and extensions compare
// without regard to case.
void LaunchServices_RegisterURLHandler(const char *scheme, const char *bundleId);
void LaunchServices_RegisterDocumentExtension(const char *extension, const char *bundleId);
// The default handler ("" for none) and every handler, default first.
std::string LSCopyDefaultHandlerForURLScheme(const char *scheme);
std::vector<std::string> LSCopyAllHandlersForURLScheme(const char *scheme);
// kLSApplicationNotFoundErr when the application handles no such scheme.
OSStatus LSSetDefaultHandlerForURLScheme(const char *scheme, const char *bundleId);
// The bundle identifiers of the applications that open files of the path's extension, the
// default first; a path whose last component has no extension has none.
std::vector<std::string> LaunchServices_ApplicationsForPath(const char *path);
std::vector<std::string> LaunchServices_ApplicationsForExtension(const char *extension);
// Whether the path is an application bundle: a registered application or a folder whose name
// ends in ".app" holding Contents/Info.plist.
bool LaunchServices_IsApplication(const char *path);

// Settings panes are asked for by identifier; there is no settings program here, so each
// request is recorded (in order) as the value it came as.
void LaunchServices_OpenSettingsPane(const char *paneIdentifier);
std::vector<std::string> LaunchServices_SettingsPaneRequests(void);

// Opens a URL with the user's opener: the program OMBRIX_URL_OPENER names (default
// "xdg-open"; empty: none), started with the URL as its one argument and not waited for.
// FALSE, with nothing started, for an empty URL or one that could pass for an option, and
// FALSE when the opener could not be started (logged).
bool LaunchServices_OpenURL(const char *url);

// The running processes of the process table, in the order they started, with the bundle
// identifier each registered ("" for none) and the user who owns it.
struct LSRunningApplication {
    ProcessSerialNumber psn;
    pid_t pid;
    std::string bundleIdentifier;
    uid_t uid;
};
std::vector<LSRunningApplication> LaunchServices_RunningApplications(void);
