#include "appKitWorkspace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "appKitBackend.h"
#include "appKitBitmapImageRep.h"
#include "appKitSystemImages.h"
#include "carbonProcesses.h"
#include "foundationValues.h"
#include "foundationNotificationCenter.h"
#include "launchServices.h"
#include "log.h"
#include "quartzSession.h"

// After the product's headers: GLib's MIN and MAX replace theirs quietly.
#include <gio/gio.h>

const NSClassInfo &NSWorkspace::Class()
{
    static const NSClassInfo info("NSWorkspace", &NSObject::Class());
    return info;
}

const char NSWorkspaceWillSleepNotification[] = "NSWorkspaceWillSleepNotification";
const char NSWorkspaceDidWakeNotification[] = "NSWorkspaceDidWakeNotification";
const char NSWorkspaceSessionDidBecomeActiveNotification[] =
    "NSWorkspaceSessionDidBecomeActiveNotification";
const char NSWorkspaceSessionDidResignActiveNotification[] =
    "NSWorkspaceSessionDidResignActiveNotification";
const char NSWorkspaceDidLaunchApplicationNotification[] =
    "NSWorkspaceDidLaunchApplicationNotification";
const char NSApplicationBundleIdentifierKey[] = "NSApplicationBundleIdentifier";
const char NSApplicationPathKey[] = "NSApplicationPath";
const char NSApplicationProcessIdentifierKey[] = "NSApplicationProcessIdentifier";
const char NSApplicationNameKey[] = "NSApplicationName";
const char AppKitScreenSaverDidStartNotification[] = "com.apple.screensaver.didstart";
const char NSWorkspaceRecycleOperation[] = "recycle";

namespace {

std::string HomeTrash()
{
    const char *data = getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/Trash";
    }
    const char *home = getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.local/share/Trash"
                                             : std::string();
}

bool MakeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat st;
        if (mkdir(part.c_str(), 0700) != 0 &&
            (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Percent-escapes every byte but letters, digits, "-_.~" and "/".
std::string EscapedPath(const std::string &path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// "name", then "name 2", "name 3"... with the number before the extension.
std::string TrashName(const std::string &name, unsigned n)
{
    if (n == 1) {
        return name;
    }
    const size_t dot = name.rfind('.');
    const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + " " + std::to_string(n) + name.substr(stem);
}

bool WriteAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool MoveToTrash(const std::string &trash, const std::string &folder, const std::string &name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return false;
    }
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) {
        return false;
    }
    const std::string path = std::string(real) == "/" ? "/" + name : std::string(real) + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !MakeFolders(trash + "/files") ||
        !MakeFolders(trash + "/info")) {
        return false;
    }
    char date[32];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info =
        "[Trash Info]\nPath=" + EscapedPath(path) + "\nDeletionDate=" + date + "\n";
    for (unsigned n = 1; n < 10000; n++) {
        const std::string trashName = TrashName(name, n);
        const std::string infoPath = trash + "/info/" + trashName + ".trashinfo";
        const std::string target = trash + "/files/" + trashName;
        // The info file, made exclusively, claims the name.
        const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return false;
        }
        const bool written = WriteAll(fd, info);
        close(fd);
        if (written && lstat(target.c_str(), &st) != 0 &&
            rename(path.c_str(), target.c_str()) == 0) {
            return true;
        }
        unlink(infoPath.c_str());
        if (!written || lstat(target.c_str(), &st) != 0) {
            return false;
        }
    }
    return false;
}

void PostDidLaunch(const std::string &bundleIdentifier, const std::string &bundlePath, pid_t pid)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(NSString::stringWithUTF8String(bundleIdentifier.c_str()),
                    NSApplicationBundleIdentifierKey);
    info->setObject(NSString::stringWithUTF8String(bundlePath.c_str()), NSApplicationPathKey);
    info->setObject(NSNumber::numberWithInt(pid), NSApplicationProcessIdentifierKey);
    NSWorkspace *workspace = NSWorkspace::sharedWorkspace();
    workspace->notificationCenter()->postNotificationName(
        NSWorkspaceDidLaunchApplicationNotification, workspace, info);
}

}  // namespace

NSWorkspace::NSWorkspace() = default;

NSWorkspace::~NSWorkspace()
{
    AppKitTell(&AppKitBackendOps::SessionEventsStop);
}

NSWorkspace *NSWorkspace::sharedWorkspace()
{
    static NSWorkspace *workspace = [] {
        auto *made = new NSWorkspace;
        AppKitTell(&AppKitBackendOps::SessionEventsStart, made->notificationCenter());
        LaunchServices_SetLaunchObserver(PostDidLaunch);
        return made;
    }();
    return workspace;
}

NSNotificationCenter *NSWorkspace::notificationCenter()
{
    if (center_ == nullptr) {
        center_ = new NSNotificationCenter;
    }
    return center_;
}

// A light sheet with a dark outline.
std::string NSWorkspace::absolutePathForAppBundleWithIdentifier(const std::string &bundleIdentifier)
{
    FSRef app;
    if (bundleIdentifier.empty() ||
        LSFindApplicationForInfo(kLSUnknownCreator, bundleIdentifier.c_str(), nullptr, &app,
                                 nullptr) != 0) {
        return "";
    }
    return app.path;
}

NSImage *NSWorkspace::iconForFiles(const std::vector<std::string> &)
{
    const unsigned side = 32;
    std::vector<unsigned char> pixels(side * side * 4);
    for (unsigned y = 0; y < side; y++) {
        for (unsigned x = 0; x < side; x++) {
            const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            unsigned char *p = &pixels[(y * side + x) * 4];
            p[0] = p[1] = p[2] = edge ? 0x40 : 0xf0;
            p[3] = 0xff;
        }
    }
    NSBitmapImageRep *rep = NSBitmapImageRep::imageRepWithPixels(side, side, std::move(pixels));
    return rep != nullptr ? rep->image() : nullptr;
}

NSImage *NSWorkspace::iconForFileType(uint32 type)
{
    const char code[] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    if (NSImage *drawn = AppKitSystemImageNamed(std::string("filetype-") + code)) {
        drawn->setSize(NSMakeSize(32, 32));
        return drawn;
    }
    const bool warning = type == 0x63617574;                      // 'caut'
    const bool folder = type == 0x666c6472;                       // 'fldr'
    const unsigned char fill = type == 0x646f6375 ? 0xff : 0xe0;  // 'docu' white
    auto *image =
        static_cast<NSImage *>((new NSImage)->initWithSize(NSMakeSize(32, 32))->autorelease());
    for (unsigned side : {16u, 32u, 48u, 128u, 256u, 512u}) {
        // A page an eighth of the side in from the left and right, or a full square.
        const unsigned inset = warning ? 0 : side / 8;
        const auto rep =
            NSAdopt((new NSBitmapImageRep)
                        ->initWithBitmapDataPlanes(nullptr, side, side, 8, 4, true, false,
                                                   NSCalibratedRGBColorSpace, 0, 0, 32));
        for (unsigned y = 0; y < side; y++) {
            for (unsigned x = inset; x < side - inset; x++) {
                const bool edge = x == inset || y == 0 || x == side - inset - 1 || y == side - 1;
                unsigned char *p = rep->bitmapBytes() + y * rep->bytesPerRow() + x * 4;
                p[0] = edge ? 0x40 : warning ? 0xff : folder ? 0x60 : fill;
                p[1] = edge ? 0x40 : warning ? 0xd0 : folder ? 0xa0 : fill;
                p[2] = edge ? 0x40 : warning ? 0x00 : folder ? 0xe0 : fill;
                p[3] = 0xff;
            }
        }
        image->addRepresentation(rep.get());
    }
    return image;
}

NSImage *NSWorkspace::iconForFile(const std::string &path)
{
    struct stat st;
    const bool folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return iconForFileType(folder ? 0x666c6472 : 0x646f6375);  // 'fldr', 'docu'
}

bool NSWorkspace::openURL(const std::string &url)
{
    return AppKitAsk(&AppKitBackendOps::OpenURL, false, url.c_str());
}

bool NSWorkspace::performFileOperation(const std::string &operation, const std::string &source,
                                       const std::string &, const std::vector<std::string> &files,
                                       long *tag)
{
    bool ok = operation == NSWorkspaceRecycleOperation;
    const std::string trash = HomeTrash();
    ok = ok && !trash.empty();
    if (ok) {
        for (const std::string &name : files) {
            ok = MoveToTrash(trash, source, name) && ok;
        }
    }
    if (tag != nullptr) {
        *tag = ok ? 0 : -1;
    }
    return ok;
}

bool NSWorkspace::selectFile(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        Log("Workspace: not shown in the file manager, not an absolute path: \"%s\"\n",
            path.c_str());
        return false;
    }
    std::string reason;
    const std::string address = Quartz_BusAddress(false, &reason);
    if (address.empty()) {
        Log("Workspace: no session bus (%s): \"%s\" not shown in the file manager\n",
            reason.c_str(), path.c_str());
        return false;
    }
    GError *error = nullptr;
    gchar *uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    GDBusConnection *bus =
        uri == nullptr ? nullptr
                       : g_dbus_connection_new_for_address_sync(
                             address.c_str(),
                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                             nullptr, nullptr, &error);
    bool sent = false;
    if (bus != nullptr) {
        const gchar *uris[] = {uri, nullptr};
        // No callback: the message asks for no reply, and the file manager is started when
        // none runs.
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems",
                               g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               -1, nullptr, nullptr, nullptr);
        sent = g_dbus_connection_flush_sync(bus, nullptr, &error) != FALSE;
        g_object_unref(bus);
    }
    if (!sent) {
        Log("Workspace: \"%s\" not shown in the file manager: %s\n", path.c_str(),
            error != nullptr ? error->message : "unknown error");
    }
    g_clear_error(&error);
    g_free(uri);
    return sent;
}

NSDictionary *NSWorkspace::activeApplication()
{
    ProcessSerialNumber psn;
    ProcessApplicationInfo information;
    if (GetFrontProcess(&psn) != noErr ||
        Carbon_GetProcessInformation(&psn, &information) != noErr) {
        return nullptr;
    }
    NSMutableDictionary *application = NSMutableDictionary::dictionary();
    application->setObject(NSNumber::numberWithInt(information.pid),
                           NSApplicationProcessIdentifierKey);
    // Texts of the shared process table that are empty or not UTF-8 are left out.
    auto text = [application](const std::string &value, const char *key) {
        if (NSString *string =
                value.empty() ? nullptr : NSString::stringWithUTF8String(value.c_str())) {
            application->setObject(string, key);
        }
    };
    text(information.bundleIdentifier, NSApplicationBundleIdentifierKey);
    const std::string &path = information.bundlePath;
    std::string name = path.substr(path.find_last_of('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    text(path, NSApplicationPathKey);
    text(name, NSApplicationNameKey);
    return application;
}

const NSClassInfo &NSHelpManager::Class()
{
    static const NSClassInfo info("NSHelpManager", &NSObject::Class());
    return info;
}

NSHelpManager *NSHelpManager::sharedHelpManager()
{
    static NSHelpManager *manager = new NSHelpManager;
    return manager;
}

void NSHelpManager::openHelpAnchor(const std::string &anchor, const std::string &book)
{
    AppKitTell(&AppKitBackendOps::OpenHelp, anchor.c_str(), book.c_str());
}
