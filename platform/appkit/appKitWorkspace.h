// The workspace (opening URLs in the user's applications) and the help viewer.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"
#include "vm_basic_types.h"

class NSDictionary;
class NSImage;
class NSNotificationCenter;

// Posted on the workspace's own centre.
extern const char NSWorkspaceWillSleepNotification[];
extern const char NSWorkspaceDidWakeNotification[];
extern const char NSWorkspaceSessionDidBecomeActiveNotification[];
extern const char NSWorkspaceSessionDidResignActiveNotification[];
// Posted on the workspace's own centre once launch services launched an application, with
// its bundle identifier and path (strings; the identifier "" when the bundle declares none)
// and its process identifier (a number, 0 when nothing was started) in the user info.
extern const char NSWorkspaceDidLaunchApplicationNotification[];
extern const char NSApplicationBundleIdentifierKey[];
extern const char NSApplicationPathKey[];
extern const char NSApplicationProcessIdentifierKey[];
// The application's name in the active application's dictionary.
extern const char NSApplicationNameKey[];
// Posted on the distributed notification centre when the screen saver starts.
extern const char AppKitScreenSaverDidStartNotification[];
// The file operation that moves files into the user's Trash.
extern const char NSWorkspaceRecycleOperation[];

class NSWorkspace : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // Made on first use, which also has the window server start the host session's sleep,
    // wake and screen-saver events.
    static NSWorkspace *sharedWorkspace();
    // Through the window server; FALSE when the URL cannot be opened.
    bool openURL(const std::string &url);
    // The icon of the files together, autoreleased: one generic document icon of 32 x 32
    // points for any list.
    NSImage *iconForFiles(const std::vector<std::string> &paths);
    // The system icon of a file type code ('docu' a document, 'caut' a warning, 'tdel' the
    // trash, 'glas' a magnifier, any other a generic file), autoreleased, 32 x 32 points: the
    // system image of the code where there is one (the trash, the magnifier), else opaque
    // bitmaps of 16, 32, 48, 128, 256 and 512 pixels, generated: a page ('docu' white, 'fldr'
    // blue, others grey) with a darker border, a yellow square for 'caut'.
    NSImage *iconForFileType(uint32 type);
    // The folder of the application bundle registered with the identifier (launch
    // services), or "" when none is.
    std::string absolutePathForAppBundleWithIdentifier(const std::string &bundleIdentifier);
    // The icon of one file: a folder's ('fldr', blue) for an existing folder, else a
    // document's; autoreleased.
    NSImage *iconForFile(const std::string &path);
    // Performs the operation on the files (names inside the source folder). Recycling moves
    // each, a link itself and not what it leads to, into the Trash of the user's home (the
    // "Trash" folder of $XDG_DATA_HOME, else of ~/.local/share) beside an info file naming
    // its old path and the time; the destination is unused. FALSE, with tag -1, when a file
    // could not be moved (it stays where it was; the rest are still tried) or the operation
    // is unknown; else tag 0. The tag may be null.
    bool performFileOperation(const std::string &operation, const std::string &source,
                              const std::string &destination, const std::vector<std::string> &files,
                              long *tag);
    // Shows the file selected in its folder in the user's file manager: asks the session
    // bus's org.freedesktop.FileManager1 to show the item's file URI, expecting no reply.
    // FALSE, logged, when the path is not absolute or the request could not be sent.
    bool selectFile(const std::string &path);
    // The centre of the host's sleep, wake and login-session notifications, apart from the
    // default centre.
    NSNotificationCenter *notificationCenter();
    // The front process's application, autoreleased: "NSApplicationProcessIdentifier" (its
    // pid) and, as far as it registered them, "NSApplicationBundleIdentifier",
    // "NSApplicationPath" (its bundle's folder) and "NSApplicationName" (that folder's name
    // without its extension); nil when no process is in front.
    NSDictionary *activeApplication();

private:
    NSWorkspace();
    ~NSWorkspace() override;
    NSNotificationCenter *center_ = nullptr;
};

// The help viewer, shown by the window server.
class NSHelpManager : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static NSHelpManager *sharedHelpManager();
    void openHelpAnchor(const std::string &anchor, const std::string &book);
    // The application's help book from its start: an empty anchor and book.
    void showHelp() { openHelpAnchor("", ""); }

private:
    NSHelpManager() = default;
};
