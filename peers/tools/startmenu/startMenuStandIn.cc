// The start-menu application's stand-in, started through Launch Services as the bundle's
// executable. Everything happens in the folder OMBRIX_STARTMENU_DIR names:
//   log            one line per event: "start PID", "menu.update N" (its user information is
//                  written as XML to update-N.plist), "menu.show", "menu.hide", "quit",
//                  "sent LINE"
//   commands       lines read as they are appended, each sending one request:
//                    refresh | settings | select INDEX | action NAME TAG OBJECT
//                  (TAG "-" and OBJECT "-" leave the key out; OBJECT is a string)
//   ignore-quit    when present at start, no Apple-event inbox is opened, so the quit event
//                  cannot be delivered
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "appleEvents.h"
#include "cfPropertyList.h"
#include "cfRunLoop.h"
#include "vmipc.h"

namespace {

// Only the Apple-event inbox is opened under this identifier, so it plays no part when ignore-quit
// is present.
const char kBundleIdentifier[] = "com.ombrix.halvarStartMenu";

std::string gDir;
// Number of the latest menu.update. It is raised before use, so the first message writes
// update-1.plist.
int gUpdates = 0;
// Byte position in the commands file just after the last whole line taken. PollCommands reopens
// the file at each tick and seeks here, so a line is not sent twice.
long gCommandOffset = 0;

void Log(const std::string &line)
{
    // Opening for append and closing again for each line puts the text in the file before the call
    // returns, so the "quit" line is there before OnQuit exits. If the file cannot be opened the
    // line is dropped.
    if (FILE *f = fopen((gDir + "/log").c_str(), "a")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

void WriteUpdate(NSDictionary *info, int n)
{
    // Without user information, or when the conversion to XML gives nothing, data is null and the
    // update file is still made, but empty.
    CFDataRef data = info != nullptr
                         ? CFPropertyListCreateData(nullptr, info->propertyList(),
                                                    kCFPropertyListXMLFormat_v1_0, 0, nullptr)
                         : nullptr;
    const std::string path = gDir + "/update-" + std::to_string(n) + ".plist";
    // The XML goes to a .part file that is renamed when closed, so whoever waits for
    // update-N.plist does not find it half written.
    const std::string partial = path + ".part";
    if (FILE *f = fopen(partial.c_str(), "wb")) {
        if (data != nullptr) {
            fwrite(CFDataGetBytePtr(data), 1, (size_t)CFDataGetLength(data), f);
        }
        fclose(f);
        rename(partial.c_str(), path.c_str());
    }
    // The Create function hands over ownership, so the data is released here; CFRelease must not
    // be given null.
    if (data != nullptr) {
        CFRelease(data);
    }
}

// Listener for the three menu messages main registers. All of them arrive at the one selector,
// which tells them apart by the notification's name.
class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "StartMenuStandInRecorder", &NSObject::Class(),
            {{"onMessage:", "v@:@", [](id, NSInvocation &inv) {
                  auto *n = static_cast<NSNotification *>(inv.arguments()[0].object);
                  if (n->name() == "menu.update") {
                      const int number = ++gUpdates;
                      // The plist is written before the log line, so a reader who sees
                      // "menu.update 3" can open update-3.plist at once.
                      WriteUpdate(n->userInfo(), number);
                      Log("menu.update " + std::to_string(number));
                  } else {
                      Log(n->name());
                  }
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
};

void Send(const std::string &line)
{
    std::istringstream in(line);
    // Words missing from the line leave their strings empty, and atoll turns an empty string into
    // 0. Only "-" leaves a key out: "action open - vm1" sends action and representedObject without
    // a tag.
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    NSAutoreleasePool pool;
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    if (cmd == "refresh") {
        VMIPC_PostMessage("menu.refresh", nullptr, nullptr);
    } else if (cmd == "settings") {
        VMIPC_PostMessage("menu.settings", nullptr, nullptr);
    } else if (cmd == "select") {
        info->setObject(NSNumber::numberWithLongLong(atoll(a.c_str())), "selectedIndex");
        VMIPC_PostMessage("menu.selectIndex", nullptr, info);
    } else if (cmd == "action") {
        info->setObject(NSString::stringWithUTF8String(a.c_str()), "action");
        if (b != "-") {
            info->setObject(NSNumber::numberWithLongLong(atoll(b.c_str())), "tag");
        }
        if (c != "-") {
            info->setObject(NSString::stringWithUTF8String(c.c_str()), "representedObject");
        }
        VMIPC_PostMessage("menu.onAction", nullptr, info);
    } else {
        // An unknown word or an empty line posts nothing and leaves no "sent" line in the log.
        return;
    }
    Log("sent " + line);
}

void PollCommands(CFRunLoopTimerRef, void *)
{
    FILE *f = fopen((gDir + "/commands").c_str(), "r");
    // The commands file need not exist yet; the next tick tries again.
    if (f == nullptr || fseek(f, gCommandOffset, SEEK_SET) != 0) {
        if (f != nullptr) {
            fclose(f);
        }
        return;
    }
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::string text = line;
        // The offset stays before an unfinished line, so the next tick reads it again from its
        // start.
        if (text.empty() || text.back() != '\n') {
            break;  // not yet whole
        }
        // Counted while the newline is still in the text: "refresh" and its newline move the
        // offset by 8.
        gCommandOffset += (long)text.size();
        text.pop_back();
        Send(text);
    }
    fclose(f);
}

OSErr OnQuit(const AppleEvent *, AppleEvent *, SRefCon)
{
    Log("quit");
    exit(0);
}

}  // namespace

int main()
{
    const char *dir = getenv("OMBRIX_STARTMENU_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        return 2;
    }
    gDir = dir;
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    NSAutoreleasePool_InstallPerPass(loop);
    struct stat st;
    if (stat((gDir + "/ignore-quit").c_str(), &st) != 0) {
        AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, OnQuit, 0, false);
        // Opened after the handler is installed, so a quit event that arrives at once finds it.
        AppleEvents_OpenInbox(kBundleIdentifier, loop);
    }
    // Not deleted: main does not return, and the registrations below refer to the recorder for the
    // life of the process.
    auto *recorder = new Recorder;
    {
        NSAutoreleasePool pool;
        VMIPC_CreateClient();
        VMIPC_SetAllowIncomingMessages(true);
        static const VMIPCRegistration rows[] = {
            {"menu.update", sel_registerName("onMessage:"), nullptr},
            {"menu.show", sel_registerName("onMessage:"), nullptr},
            {"menu.hide", sel_registerName("onMessage:"), nullptr},
        };
        VMIPC_Listen(recorder, rows, std::size(rows));
    }
    CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.05, 0.05,
                                                   0, 0, PollCommands, nullptr);
    CFRunLoopAddTimer(loop, timer, kCFRunLoopDefaultMode);
    // Logged last, when the listeners and the command timer are in place, so "start PID" also
    // tells a reader that messages and commands will be taken.
    Log("start " + std::to_string(getpid()));
    for (;;) {
        // The run call can return, when its time is up for example, so it is repeated; a delivered
        // quit event ends the process through OnQuit.
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
    }
}
