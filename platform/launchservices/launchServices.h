// Finding and launching applications by bundle identifier. Applications are known through a
// registry kept in this process; launching one hands out a process serial number and
// starts nothing.
#pragma once

#include <stddef.h>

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

struct LSApplicationParameters {
    int32 version;
    uint32 flags;
    const FSRef *application;
    void *asyncLaunchRefCon;
    const void *environment;
    const void *argv;
    const void *initialEvent;
};

// Looks an application up by creator, bundle identifier or name (any may be 0 or NULL;
// here only the bundle identifier is known). outAppRef may be NULL.
OSStatus LSFindApplicationForInfo(uint32 creator, const char *bundleId, const char *name,
                                  FSRef *outAppRef, void *outAppURL);
OSStatus LSOpenApplication(const LSApplicationParameters *params, ProcessSerialNumber *outPSN);

// The registry: what an installation would have registered.
void LaunchServices_RegisterApplication(const char *bundleId, const char *path);
void LaunchServices_ForgetApplications(void);
// How many times the application at path was opened.
int LaunchServices_LaunchCount(const char *path);

// Opens a URL with the user's opener: the program OMBRIX_URL_OPENER names (default
// "xdg-open"; empty: none), started with the URL as its one argument and not waited for.
// FALSE, with nothing started, for an empty URL or one that could pass for an option.
bool LaunchServices_OpenURL(const char *url);
