// Additions to the workspace: the layout of the Spaces grid and launching an application with
// launch properties and documents.
#pragma once

#include "appleEvents.h"
#include <string>
#include <vector>

#include "foundationValues.h"

class VMAppleEvent;
class VMProcess;

#define bdNamErr (-37)

struct NSWorkspaceVMAppKitAdditions {
    // The current Spaces workspace; 1, logged, when the window server cannot tell.
    // Whether this process's login session is the one in front on its seat; NO when the
    // login manager cannot tell.
    static bool currentUserSessionIsActive();
    static int currentWorkspaceNumber();
    // The dock's Spaces grid: 1 by 1 when Spaces are off, else its columns and rows, each 2
    // when missing or not positive.
    static void currentWorkspaceLayoutColumns(int *columns, int *rows);
    // The default handler of a URL scheme ("" for none) and all its handlers, default first.
    static std::string bundleIdentifierOfDefaultApplicationForURLScheme(const std::string &scheme);
    static std::vector<std::string> bundleIdentifiersOfApplicationsForURLScheme(
        const std::string &scheme);
    // Launch services' status: kLSApplicationNotFoundErr for an application that does not
    // handle the scheme.
    static OSStatus setDefaultHandlerForURLScheme(const std::string &scheme,
                                                  const std::string &bundleIdentifier);
    // The application that opens files of the extension, or of the file or URL; "" for none.
    static std::string bundleIdentifierOfDefaultApplicationForFileExtension(
        const std::string &extension);
    static std::string bundleIdentifierOfAssignedApplicationForFileOrURL(const std::string &path);
    // Every application that can open the file or URL, in launch services' order.
    static std::vector<std::string> bundleIdentifiersOfApplicationsForFileOrURL(
        const std::string &path);
    // The information dictionary of the application bundle at the path (autoreleased); nil
    // when the path is no application or has none.
    static NSDictionary *bundleInfoDictionaryOfApplicationAtURL(const std::string &path);
    // Its "CFBundleIdentifier"; "" for none.
    static std::string bundleIdentifierOfApplicationAtURL(const std::string &path);
    // Asks for the settings pane of the identifier (as "com.apple.preference.sound"). The
    // identifier travels as a value: no script is built from it.
    static void openSystemPreferencesPane(const std::string &paneIdentifier);
    // Launches the application bundle at the path, not switching to it unless `activate`, and
    // waiting for it only when `synchronously`. The properties record, when it converts,
    // travels as the launch's pass-through parameters. *process (cleared first, may be NULL)
    // becomes the launched process. -50 for an empty path, -37 for one that names no file.
    static OSStatus launchAppWithPath(NSString *path, bool activate, bool synchronously,
                                      VMAppleEvent *propertiesRecord, NSArray *documentURLs,
                                      VMProcess **process);
    // Whether a process of the user's runs the application (processWithBundleIdentifier).
    static bool isAppWithBundleIdentifierRunning(NSString *bundleIdentifier);
};
