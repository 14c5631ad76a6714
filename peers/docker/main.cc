// The Docker stand-in: the executable of a guest application's proxy bundle. It reads its VM
// and guest application from the bundle's Info.plist ("DOVMUUID", "DOGuestAppURI"), listens
// as a Docker does, keeps one model window per "setGuestApp" of its own application (each
// with a shared drawing surface the VM's console paints into), and records what it hears.
// Everything is kept in its folder: $OMBRIX_DOCKER_DIR/<bundle folder name>, or the bundle's
// Contents/Records when the variable is unset:
//   log        one line per event: "start PID VM URI", "recv NAME OBJECT key=value ...",
//              "sent NAME OBJECT key=value ...", "drawn UUID", "quit QfMA",
//              "quit user", "exit"
//   control    a stream socket; each line is one command, answered "ok" or "error TEXT":
//                post [sync] NAME OBJECT [KEY=TYPE:VALUE ...]
//                    OBJECT "-" for none, "@vm" or "@app" for the bundle's values; TYPE s
//                    (string), i (integer), f (float), b (boolean 0/1), a (strings split at
//                    ','); "%20" in any word stands for a space
//                draw UUID     "windowWillDraw" with the window's frame; once the main
//                              application re-enables the window's updates, its surface is
//                              written to UUID.surface and "drawn UUID" logged
//                dump UUID     writes UUID.surface now
//                key UUID | resign UUID   "didBecomeKey" / "didResignKey"
//   UUID.surface   "WIDTH HEIGHT\n" and the pixels, row after row, 0xAARRGGBB little-endian
// A quit Apple event whose 'prdt' record holds 'QfMA' true ends the program; any other quit
// asks the main application with "shouldQuitDocker" and ends when the reply allows it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "appKitView.h"
#include "appleEvents.h"
#include "cfCollections.h"
#include "cfRunLoop.h"
#include "cfSocket.h"
#include "foundationFileManager.h"
#include "foundationText.h"
#include "openGLSurface.h"
#include "vmipc.h"
#include "vmipcDocker.h"

using ns::String;

namespace {

// QuitFromMainApp builds the record key from the first four characters, so this must stay at least
// four long.
const char kQuitFromMainApp[] = "QfMA";

// What the main application sends, by the object it addresses.
const char *const kVMMessages[] = {"setGuestApp",
                                   "closeWindow",
                                   "hideDocker",
                                   "unhideDocker",
                                   "dnd.updateDragOperationEffect",
                                   "dnd.updateBlockingTarget",
                                   "dnd.updateSourceFileList"};
// Registered once in main under the bundle's application URI. OnMessage acts on
// shouldQuitDockerReply by name; a name no handler tests for still gets its "recv" line.
const char *const kAppMessages[] = {"shouldQuitDockerReply", "keyboardShortcut",
                                    "dnd.dragPromisedFiles", "dnd.dragFileContents",
                                    "dnd.dragImage",         "dnd.dragText"};
// Registered under a window's UUID in OpenWindow and withdrawn with the same table in CloseWindow.
// Several names have no branch in OnWindowMessage and leave just a log line.
const char *const kWindowMessages[] = {"windowTitle",
                                       "setFrame",
                                       "setNeedsDisplay",
                                       "orderWindow",
                                       "miniaturize",
                                       "deminiaturize",
                                       "exposeHidden",
                                       "refreshRegion",
                                       "orderOut",
                                       "setTopmost",
                                       "setScreenUpdatesDisabled",
                                       "synchronize"};

// One model window, looked up by UUID. It is created on the first setGuestApp with that UUID and
// destroyed by closeWindow.
struct Window {
    std::string uuid;
    // Low 14 bits of the pid shifted left by 16, then a 16-bit running count. For pid 20000 the
    // first window gets (3616 << 16) | 1 = 236978177; 30 bits at most keep the int positive.
    int number = 0;
    NSRect rect = {{0, 0}, {0, 0}};
    bool minimized = false;
    bool visible = true;
    // Such a window starts hidden, gets no surface while the flag is set, and is reported key
    // right after it connects.
    bool forceKey = false;
    // Set by the "draw" command and cleared when updates are re-enabled, so one draw yields one
    // "drawn" line.
    bool drawRequested = false;
    // Owned by the window: made at most once by GiveSurface, destroyed in CloseWindow, null until
    // a usable frame has come.
    CGLContextObj context = nullptr;
    // Stays 0 without a surface, and connectWindow then carries 0.
    CGSSurfaceID surfaceID = 0;
};

struct Docker {
    std::string dir;
    std::string vmUUID;
    std::string appURI;
    // Held by pointer so that a Window keeps its address while the vector grows or other windows
    // are erased.
    std::vector<std::unique_ptr<Window>> windows;
    // Counts up only. Closing a window does not lower it, so its number is not handed out again
    // until the 16-bit count wraps.
    int windowsMade = 0;
    // True between sending shouldQuitDocker and its reply; a reply that comes at another time
    // cannot end the program.
    bool quitting = false;
};

Docker gDocker;

// Opens and closes the file for each line, so the line can be read as soon as the call returns,
// even while the program keeps running. If the file cannot be opened the event is dropped.
void Log(const std::string &line)
{
    if (FILE *f = fopen((gDocker.dir + "/log").c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

// Recursive text form for the log. A dictionary with b="1" and a=["x","y"] becomes " a=[x,y] b=1",
// with a space before each pair. Nil fails all the casts and ends as "nil".
std::string Render(id value)
{
    if (auto *s = dynamic_cast<NSString *>(static_cast<NSObject *>(value))) {
        return s->UTF8String();
    }
    if (auto *a = dynamic_cast<NSArray *>(static_cast<NSObject *>(value))) {
        std::string text = "[";
        for (CFIndex i = 0; i < a->count(); i++) {
            text += (i > 0 ? "," : "") + Render(a->objectAtIndex(i));
        }
        return text + "]";
    }
    if (auto *d = dynamic_cast<NSDictionary *>(static_cast<NSObject *>(value))) {
        CFDictionaryRef dict = static_cast<CFDictionaryRef>(d->propertyList());
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void *> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        std::vector<std::string> items;
        for (CFIndex i = 0; i < n; i++) {
            auto *key = dynamic_cast<NSString *>(
                static_cast<NSObject *>(NSObjectFromPropertyList(keys[size_t(i)])));
            items.push_back((key != nullptr ? key->UTF8String() : std::string("?")) + "=" +
                            Render(NSObjectFromPropertyList(values[size_t(i)])));
        }
        // CFDictionary promises no order for its keys; sorting makes equal dictionaries give equal
        // log lines.
        std::sort(items.begin(), items.end());
        std::string text;
        for (const std::string &item : items) {
            text += " " + item;
        }
        return text;
    }
    return value != nullptr ? static_cast<NSObject *>(value)->description() : "nil";
}

// A null or empty object shows as "-". No separator is added before the dictionary because Render
// already starts each of its pairs with a space.
std::string Describe(const std::string &name, const char *object, NSDictionary *info)
{
    return name + " " + (object != nullptr && object[0] != '\0' ? object : "-") +
           (info != nullptr ? Render(info) : "");
}

// Logged before sending, so anything logged during a synchronous send comes after its "sent" line.
void Post(const std::string &name, const char *object, NSDictionary *info, bool sync = false)
{
    Log("sent " + Describe(name, object, info));
    if (sync) {
        VMIPC_PostMessageSynchronously(name.c_str(), object, info);
    } else {
        VMIPC_PostMessage(name.c_str(), object, info);
    }
}

// The pointer is borrowed and is good until CloseWindow erases the window.
Window *FindWindow(const std::string &uuid)
{
    for (auto &w : gDocker.windows) {
        if (w->uuid == uuid) {
            return w.get();
        }
    }
    return nullptr;
}

// A window without a surface still produces a file, holding just "0 0" and a newline, so a "dump"
// or "drawn" can be followed by a read either way.
void WriteSurface(Window *w)
{
    OpenGLSurface *surface =
        w->context != nullptr ? CGLContext_GetSurfaceObject(w->context) : nullptr;
    const std::string path = gDocker.dir + "/" + w->uuid + ".surface";
    // Written under a second name and renamed at the end, so a reader waiting for the .surface
    // name does not open a file that is still being filled.
    const std::string partial = path + ".part";
    FILE *f = fopen(partial.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    const uint32 width = surface != nullptr ? OpenGLSurface_GetWidth(surface) : 0;
    const uint32 height = surface != nullptr ? OpenGLSurface_GetHeight(surface) : 0;
    fprintf(f, "%u %u\n", width, height);
    if (surface != nullptr) {
        fwrite(OpenGLSurface_GetPixels(surface), sizeof(uint32), size_t(width) * height, f);
    }
    fclose(f);
    rename(partial.c_str(), path.c_str());
}

// Builds the same rows for registering and withdrawing. All names share one selector, and
// OnMessage tells them apart by name.
void Listen(id observer, const char *const *names, size_t count, const char *object, bool on)
{
    std::vector<VMIPCRegistration> rows;
    for (size_t i = 0; i < count; i++) {
        rows.push_back({names[i], sel_registerName("onMessage:"), object});
    }
    if (on) {
        VMIPC_Listen(observer, rows.data(), rows.size());
    } else {
        VMIPC_Unlisten(observer, rows.data(), rows.size());
    }
}

class Receiver;
// The observer of every registration. main creates it before the first Listen call, and it lives
// as long as the process.
Receiver *gReceiver = nullptr;

void OpenWindow(NSDictionary *info);
void CloseWindow(const std::string &uuid);
void OnWindowMessage(Window *w, const std::string &name, NSDictionary *info);

// Logs first, then dispatches: names with a fixed meaning are tested before the object is tried as
// a window UUID. What matches neither has only been logged.
void OnMessage(NSNotification *n)
{
    NSDictionary *info = n->userInfo();
    const std::string name = n->name();
    NSObject *objectValue = static_cast<NSObject *>(n->object());
    // A missing object becomes an empty string, which matches no window since OpenWindow refuses
    // an empty UUID.
    const std::string object = objectValue != nullptr ? objectValue->description() : "";
    Log("recv " + Describe(name, object.c_str(), info));
    auto text = [&](const char *key) {
        auto *s = NSDictionary::objectOfClassForKey<NSString>(info, key);
        return s != nullptr ? s->UTF8String() : std::string();
    };
    if (name == "setGuestApp") {
        // The registration is by VM, not by application, so execPath decides whether the window
        // belongs here; a setGuestApp for another application stops at its log line.
        if (text("execPath") == gDocker.appURI) {
            OpenWindow(info);
        }
    } else if (name == "closeWindow") {
        CloseWindow(text("windowUUID"));
    } else if (name == "shouldQuitDockerReply") {
        auto *allow = NSDictionary::objectOfClassForKey<NSNumber>(info, "shouldTerminate");
        if (gDocker.quitting && allow != nullptr && allow->boolValue()) {
            Log("exit");
            exit(0);
        }
        // A refusal, or a reply without shouldTerminate, cancels the pending quit; the next quit
        // event has to ask again.
        gDocker.quitting = false;
    } else if (Window *w = FindWindow(object)) {
        OnWindowMessage(w, name, info);
    }
}

class Receiver : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        // Built on the first call and shared afterwards. "v@:@" is the Objective-C encoding of a
        // method that returns nothing and takes self, the selector and one object, here the
        // notification.
        static const NSClassInfo info(
            "DockerStandInReceiver", &NSObject::Class(),
            {{"onMessage:", "v@:@", [](id, NSInvocation &inv) {
                  OnMessage(static_cast<NSNotification *>(inv.arguments()[0].object));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

// Has to follow GiveSurface, because the reply carries the surface ID that GiveSurface stores.
void AnswerConnect(Window *w)
{
    NSMutableDictionary *reply = NSMutableDictionary::dictionary();
    reply->setObject(NSNumber::numberWithInt(w->number), "windowID");
    reply->setObject(NSNumber::numberWithInt(w->surfaceID), "surfaceID");
    Post("connectWindow", w->uuid.c_str(), reply);
    if (w->forceKey) {
        Post("didBecomeKey", w->uuid.c_str(), nullptr);
    }
}

// Surfaces keep the size of the first non-empty frame: later frames are recorded only.
void GiveSurface(Window *w)
{
    const double width = w->rect.size.width, height = w->rect.size.height;
    // Written as a negated >= so that a NaN side is refused too. A side of 0.5 is refused instead
    // of being cut to 0 below, while 640.5 becomes 640.
    if (w->context != nullptr || w->forceKey || !(width >= 1 && height >= 1) ||
        width > double(kOpenGLSurfaceMaxSide) || height > double(kOpenGLSurfaceMaxSide)) {
        return;
    }
    w->context = CGLContext_Create();
    CGLContext_SetDrawable(w->context, w->number, uint32(width), uint32(height));
    CGSConnectionID cid = 0;
    CGSWindowID wid = w->number;
    CGSSurfaceID sid = 0;
    if (CGLGetSurface(w->context, &cid, &wid, &sid) == kCGLNoError) {
        w->surfaceID = sid;
    }
}

// Serves both a new window and a repeated setGuestApp. On a repeat the window keeps its number and
// surface, takes the new rectangle and flags, and is answered with connectWindow again.
void OpenWindow(NSDictionary *info)
{
    auto *uuid = NSDictionary::objectOfClassForKey<NSString>(info, "windowUUID");
    if (uuid == nullptr || uuid->UTF8String().empty()) {
        return;
    }
    Window *w = FindWindow(uuid->UTF8String());
    if (w == nullptr) {
        auto made = std::make_unique<Window>();
        w = made.get();
        w->uuid = uuid->UTF8String();
        // Unique among the Dockers of this user: the pid in the high bits.
        w->number = int((uint32(getpid()) & 0x3fff) << 16 | uint32(++gDocker.windowsMade & 0xffff));
        // Moving the unique_ptr leaves the Window itself in place, so w stays usable.
        gDocker.windows.push_back(std::move(made));
        // Done on creation only; a repeated setGuestApp must not register the same window twice.
        Listen(gReceiver, kWindowMessages, std::size(kWindowMessages), w->uuid.c_str(), true);
    }
    auto *rect = NSDictionary::objectOfClassForKey<NSString>(info, "rect");
    auto *minimized = NSDictionary::objectOfClassForKey<NSNumber>(info, "isMinimized");
    auto *forceKey = NSDictionary::objectOfClassForKey<NSNumber>(info, "forceKeyWindow");
    // A missing rectangle means an empty one here, whereas setFrame keeps the old one.
    w->rect = rect != nullptr ? NSRectFromString(rect->UTF8String()) : NSRect{{0, 0}, {0, 0}};
    w->minimized = minimized != nullptr && minimized->boolValue();
    w->forceKey = forceKey != nullptr && forceKey->boolValue();
    w->visible = !w->forceKey;
    GiveSurface(w);
    AnswerConnect(w);
}

// An unknown UUID is ignored. Pointers to the window are invalid after this returns.
void CloseWindow(const std::string &uuid)
{
    auto it = std::find_if(gDocker.windows.begin(), gDocker.windows.end(),
                           [&](const std::unique_ptr<Window> &w) { return w->uuid == uuid; });
    if (it == gDocker.windows.end()) {
        return;
    }
    // Comes before the erase because the UUID string passed here belongs to the window.
    Listen(gReceiver, kWindowMessages, std::size(kWindowMessages), (*it)->uuid.c_str(), false);
    if ((*it)->context != nullptr) {
        CGLContext_Destroy((*it)->context);
    }
    gDocker.windows.erase(it);
}

void OnWindowMessage(Window *w, const std::string &name, NSDictionary *info)
{
    // An absent key reads as false, so setScreenUpdatesDisabled without "disabled" counts as
    // re-enabling.
    auto flag = [&](const char *key) {
        auto *n = NSDictionary::objectOfClassForKey<NSNumber>(info, key);
        return n != nullptr && n->boolValue();
    };
    if (name == "setFrame") {
        auto *rect = NSDictionary::objectOfClassForKey<NSString>(info, "rect");
        w->rect = rect != nullptr ? NSRectFromString(rect->UTF8String()) : w->rect;
        // Gives a surface to a window that opened with an empty frame; does nothing once there is
        // one.
        GiveSurface(w);
    } else if (name == "miniaturize" || name == "deminiaturize") {
        w->minimized = name == "miniaturize";
    } else if (name == "orderOut") {
        w->visible = false;
    } else if (name == "orderWindow") {
        w->visible = true;
    } else if (name == "setScreenUpdatesDisabled" && !flag("disabled") && w->drawRequested) {
        // Cleared so that later toggles write nothing. The surface is written before the log line,
        // so whoever sees "drawn" can go on to read the file.
        w->drawRequested = false;
        WriteSurface(w);
        Log("drawn " + w->uuid);
    }
}

// --- control socket ---

std::string Unescape(std::string text)
{
    // Each pass shortens the text by two characters, so the loop ends. "a%20b" becomes "a b".
    for (size_t at; (at = text.find("%20")) != std::string::npos;) {
        text.replace(at, 3, " ");
    }
    return text;
}

// Adds one KEY=TYPE:VALUE word. In "t=s:a:b" the = is at 1 and the colon at 3, exactly two further
// on, so the type is one letter and the value "a:b" keeps its own colon.
bool AddValue(NSMutableDictionary *info, const std::string &item)
{
    const size_t eq = item.find('='), colon = item.find(':', eq);
    if (eq == std::string::npos || colon != eq + 2) {
        return false;
    }
    const std::string key = item.substr(0, eq);
    const char type = item[eq + 1];
    const std::string value = item.substr(colon + 1);
    id object = nullptr;
    switch (type) {
        case 's':
            object = String(value);
            break;
        case 'i':
            object = NSNumber::numberWithLongLong(strtoll(value.c_str(), nullptr, 10));
            break;
        case 'f':
            object = NSNumber::numberWithDouble(strtod(value.c_str(), nullptr));
            break;
        case 'b':
            // Anything but "1" is false.
            object = NSNumber::numberWithBool(value == "1");
            break;
        case 'a': {
            NSMutableArray *array = NSMutableArray::array();
            std::istringstream in(value);
            // An empty value gives an empty array, "a,,b" keeps the empty middle part, and "a,b,"
            // gives two parts because getline yields nothing after the last comma.
            for (std::string part; std::getline(in, part, ',');) {
                array->addObject(String(part));
            }
            object = array;
            break;
        }
        default:
            return false;
    }
    return info->setObject(object, key.c_str());
}

// Runs one control line and returns the answer without its newline.
std::string Command(const std::string &line)
{
    NSAutoreleasePool pool;
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        // Unescaped after the split, so "%20" puts a space inside a word without dividing it.
        words.push_back(Unescape(word));
    }
    if (words.empty()) {
        return "error empty";
    }
    const std::string &cmd = words[0];
    if (cmd == "post") {
        size_t at = 1;
        // "sync" in second place is always taken as the option; a message of that name needs "post
        // sync sync OBJECT" and goes out synchronously.
        const bool sync = words.size() > at && words[at] == "sync";
        at += sync ? 1 : 0;
        if (words.size() < at + 2) {
            return "error usage";
        }
        const std::string name = words[at];
        std::string object = words[at + 1];
        object = object == "-"      ? ""
                 : object == "@vm"  ? gDocker.vmUUID
                 : object == "@app" ? gDocker.appURI
                                    : object;
        NSMutableDictionary *info = nullptr;
        for (size_t i = at + 2; i < words.size(); i++) {
            // Created with the first value, so a post without values sends a null dictionary, not
            // an empty one.
            info = info != nullptr ? info : NSMutableDictionary::dictionary();
            if (!AddValue(info, words[i])) {
                // Returns before Post, so one bad value means nothing is sent.
                return "error value " + words[i];
            }
        }
        Post(name, object.empty() ? nullptr : object.c_str(), info, sync);
        return "ok";
    }
    // The remaining commands take exactly one UUID. Word count and window are checked before the
    // command name, so a misspelt command may be answered with "error usage" or "error no window".
    if (words.size() != 2) {
        return "error usage";
    }
    Window *w = FindWindow(words[1]);
    if (w == nullptr) {
        return "error no window " + words[1];
    }
    if (cmd == "draw") {
        NSMutableDictionary *info = NSMutableDictionary::dictionary();
        info->setObject(String(NSStringFromRect(w->rect)), "frame");
        // Set before the message leaves, so that the answer to it finds the request waiting. The
        // "ok" says the message was posted; the "drawn" log line says the surface was written.
        w->drawRequested = true;
        Post("windowWillDraw", w->uuid.c_str(), info);
    } else if (cmd == "dump") {
        WriteSurface(w);
    } else if (cmd == "key" || cmd == "resign") {
        Post(cmd == "key" ? "didBecomeKey" : "didResignKey", w->uuid.c_str(), nullptr);
    } else {
        return "error unknown " + cmd;
    }
    return "ok";
}

// Bytes received on each connection since its last newline, by descriptor.
std::map<int, std::string> gPending;

void OnConnectionReadable(CFSocketRef s, CFSocketCallBackType, CFDataRef, const void *, void *)
{
    const int fd = CFSocketGetNative(s);
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        // End of stream and read errors end here alike. The entry must go, or a later connection
        // given the same descriptor number would start with leftover text.
        gPending.erase(fd);
        CFSocketInvalidate(s);
        // Gives up the reference that OnControlReadable kept when it created the socket.
        CFRelease(s);
        return;
    }
    std::string &pending = gPending[fd];
    pending.append(buffer, size_t(n));
    // A read may hold several commands or part of one: "dump A", a newline and "du" run one
    // command and leave "du" for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::string reply = Command(line) + "\n";
        if (write(fd, reply.data(), reply.size()) < 0) {
            Log("control reply lost: " + std::string(strerror(errno)));
        }
    }
}

void OnControlReadable(CFSocketRef s, CFSocketCallBackType, CFDataRef, const void *, void *)
{
    const int fd = accept(CFSocketGetNative(s), nullptr, nullptr);
    if (fd < 0) {
        return;
    }
    CFSocketRef connection =
        CFSocketCreateWithNative(nullptr, fd, kCFSocketReadCallBack, OnConnectionReadable, nullptr);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, connection, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The run loop holds its own reference to the source. The connection is not released here;
    // OnConnectionReadable does that when the stream ends.
    CFRelease(source);
}

bool OpenControl()
{
    const std::string path = gDocker.dir + "/control";
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its terminating NUL, hence >= and not >.
    if (path.size() >= sizeof addr.sun_path) {
        Log("control socket path too long: " + path);
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A socket file left by an earlier run would make bind fail with the address in use.
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, 4) != 0) {
        // errno is read before close, which could change it.
        Log("control socket: " + std::string(strerror(errno)));
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    CFSocketRef s =
        CFSocketCreateWithNative(nullptr, fd, kCFSocketReadCallBack, OnControlReadable, nullptr);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(nullptr, s, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    return true;
}

// --- quitting ---

bool QuitFromMainApp(const AppleEvent *event)
{
    AEDesc props = {typeNull, nullptr};
    // An event without the property record is treated as an ordinary user quit.
    if (AEGetParamDesc(event, keyAEPropData, typeAERecord, &props) != noErr) {
        return false;
    }
    Boolean value = false;
    DescType type = typeNull;
    Size size = 0;
    const AEKeyword key = AE_FOUR_CHAR(kQuitFromMainApp[0], kQuitFromMainApp[1],
                                       kQuitFromMainApp[2], kQuitFromMainApp[3]);
    // The key must be there, be readable as a Boolean and be true; any other outcome counts as a
    // user quit.
    const bool set =
        AEGetKeyPtr(&props, key, typeBoolean, &type, &value, sizeof value, &size) == noErr && value;
    AEDisposeDesc(&props);
    return set;
}

OSErr OnQuit(const AppleEvent *event, AppleEvent *, SRefCon)
{
    if (QuitFromMainApp(event)) {
        Log("quit QfMA");
        exit(0);
    }
    Log("quit user");
    NSAutoreleasePool pool;
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(String(gDocker.appURI), "execPath");
    // Set before the question is posted, since OnMessage honours a reply only while this is true.
    // The handler returns at once and the exit happens later in OnMessage.
    gDocker.quitting = true;
    Post("shouldQuitDocker", gDocker.vmUUID.c_str(), info);
    return noErr;
}

// Creates each missing level from the top, readable by the owner only: for "/a/b" first "/a", then
// "/a/b". Levels that already exist are passed over.
bool MakeFolders(const std::string &path)
{
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order matters: the bundle gives the folder that Log writes to, the quit handler is installed
// before the inbox opens, and the receiver exists before anything is registered.
int main()
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    NSAutoreleasePool_InstallPerPass(loop);
    std::string bundleId;
    {
        NSAutoreleasePool pool;
        NSString *bundlePath = NSBundle::mainBundle()->bundlePath();
        VMDocker *docker =
            bundlePath != nullptr
                ? (new VMDocker)->initWithDockerAtPath(bundlePath->UTF8String().c_str())
                : nullptr;
        if (docker == nullptr) {
            fprintf(stderr, "docker: no proxy bundle around the program\n");
            return 2;
        }
        const std::string path = bundlePath->UTF8String();
        const char *root = getenv("OMBRIX_DOCKER_DIR");
        // With the variable set, a bundle at "/x/Foo.app" records in a folder named "Foo.app"
        // below the given root.
        gDocker.dir = root != nullptr && root[0] != '\0'
                          ? std::string(root) + "/" + path.substr(path.find_last_of('/') + 1)
                          : path + "/Contents/Records";
        gDocker.vmUUID = docker->vmUUID() != nullptr ? docker->vmUUID()->UTF8String() : "";
        gDocker.appURI =
            docker->guestAppURI() != nullptr ? docker->guestAppURI()->UTF8String() : "";
        auto *identifier =
            NSDictionary::objectOfClassForKey<NSString>(docker->infoPlist(), "CFBundleIdentifier");
        bundleId = identifier != nullptr ? identifier->UTF8String() : "";
        // The values were copied into std::string above, so nothing refers to the object any more.
        docker->release();
    }
    if (!MakeFolders(gDocker.dir)) {
        fprintf(stderr, "docker: cannot make %s\n", gDocker.dir.c_str());
        return 2;
    }
    AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, OnQuit, 0, false);
    // Without an identifier, or when its inbox cannot be opened, the inbox is opened with no name
    // instead.
    if (bundleId.empty() || AppleEvents_OpenInbox(bundleId.c_str(), loop) != noErr) {
        AppleEvents_OpenInbox(nullptr, loop);
    }
    // A failure leaves a log line and the program runs on without a control socket.
    OpenControl();
    gReceiver = new Receiver;
    {
        NSAutoreleasePool pool;
        VMIPC_CreateClient();
        VMIPC_SetAllowIncomingMessages(true);
        Listen(gReceiver, kVMMessages, std::size(kVMMessages), gDocker.vmUUID.c_str(), true);
        Listen(gReceiver, kAppMessages, std::size(kAppMessages), gDocker.appURI.c_str(), true);
        const char *const quitReply[] = {"systemQuitReply"};
        Listen(gReceiver, quitReply, 1, nullptr, true);
    }
    // Logged last, so a reader who sees "start" knows the control socket and the registrations
    // have already been dealt with.
    Log("start " + std::to_string(getpid()) + " " + gDocker.vmUUID + " " + gDocker.appURI);
    // Goes back in whenever the run loop returns; from here the process ends through exit in
    // OnQuit or OnMessage.
    for (;;) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
    }
}
