// A VMIPC client process for the two-process tests. Commands arrive as lines on stdin,
// events leave as lines on stdout:
//   allow 1|0                      switch incoming messages on or off
//   listen|unlisten OBS NAME OBJ   an entry of observer OBS (0 or 1); OBJ "-" is none
//   post|postsync NAME OBJ         post a message
//   echo NAME                      answer each NAME with NAME.reply, same object and info
//   terminate                      terminate the endpoint ("terminated" once done)
//   quit                           terminate the endpoint, then exit
// Every command is answered "ok <command>"; an observer call prints "got OBS NAME OBJ".
// At start it prints "ready <serial number>".
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "cfSocket.h"
#include "vmipc.h"

namespace {

class Recorder : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "VMIPCTestRecorder", &NSObject::Class(),
            {{"onMessage:", "v@:@",
              [](id self, NSInvocation &inv) {
                  static_cast<Recorder *>(self)->onMessage(
                      static_cast<NSNotification *>(inv.arguments()[0].object));
                  return NSArgument();
              }},
             {"onEcho:", "v@:@",
              [](id self, NSInvocation &inv) {
                  static_cast<Recorder *>(self)->onEcho(
                      static_cast<NSNotification *>(inv.arguments()[0].object));
                  return NSArgument();
              }},
             {"onTerminated", "v@:",
              [](id, NSInvocation &) {
                  printf("terminated\n");
                  fflush(stdout);
                  return NSArgument();
              }},
             {"onQuit", "v@:", [](id, NSInvocation &) -> NSArgument { exit(0); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int index = 0;

private:
    void onMessage(NSNotification *n)
    {
        NSString *object = static_cast<NSString *>(n->object());
        printf("got %d %s %s\n", index, n->name().c_str(),
               object != nullptr ? object->UTF8String().c_str() : "-");
        fflush(stdout);
    }
    void onEcho(NSNotification *n)
    {
        NSString *object = static_cast<NSString *>(n->object());
        VMIPC_PostMessage((n->name() + ".reply").c_str(),
                          object != nullptr ? object->UTF8String().c_str() : nullptr,
                          n->userInfo());
    }
};

Recorder *gObservers[3];

const char *Object(const std::string &word)
{
    return word == "-" ? nullptr : word.c_str();
}

void Run(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    NSAutoreleasePool pool;
    if (cmd == "allow") {
        VMIPC_SetAllowIncomingMessages(a == "1");
    } else if (cmd == "listen" || cmd == "unlisten") {
        VMIPCRegistration row = {b.c_str(), sel_registerName("onMessage:"), Object(c)};
        Recorder *observer = gObservers[atoi(a.c_str()) == 1 ? 1 : 0];
        (cmd == "listen" ? VMIPC_Listen : VMIPC_Unlisten)(observer, &row, 1);
    } else if (cmd == "post") {
        VMIPC_PostMessage(a.c_str(), Object(b), nullptr);
    } else if (cmd == "postsync") {
        VMIPC_PostMessageSynchronously(a.c_str(), Object(b), nullptr);
    } else if (cmd == "echo") {
        VMIPCRegistration row = {a.c_str(), sel_registerName("onEcho:"), nullptr};
        VMIPC_Listen(gObservers[2], &row, 1);
    } else if (cmd == "terminate") {
        VMIPC_Terminate(gObservers[0], sel_registerName("onTerminated"));
    } else if (cmd == "quit") {
        // After the messages already handed to the main thread.
        if (VMIPC_Endpoint() == nullptr) {
            exit(0);
        }
        VMIPC_Terminate(gObservers[0], sel_registerName("onQuit"));
    }
    printf("ok %s\n", cmd.c_str());
    fflush(stdout);
}

std::string gInput;

void Readable(CFSocketRef s, CFSocketCallBackType, CFDataRef, const void *, void *)
{
    NSAutoreleasePool pool;
    char buf[4096];
    ssize_t n = read(CFSocketGetNative(s), buf, sizeof buf);
    if (n <= 0) {
        exit(0);  // the test went away
    }
    gInput.append(buf, (size_t)n);
    for (size_t nl; (nl = gInput.find('\n')) != std::string::npos;) {
        std::string line = gInput.substr(0, nl);
        gInput.erase(0, nl + 1);
        Run(line);
    }
}

}  // namespace

int main()
{
    CFRunLoopRef loop = CFRunLoopGetCurrent();
    NSAutoreleasePool_InstallPerPass(loop);
    for (int i = 0; i < 3; i++) {
        gObservers[i] = new Recorder;
        gObservers[i]->index = i;
    }
    {
        NSAutoreleasePool pool;
        VMIPC_CreateClient();
    }
    CFSocketRef in = CFSocketCreateWithNative(NULL, 0, kCFSocketReadCallBack, Readable, NULL);
    CFRunLoopSourceRef source = CFSocketCreateRunLoopSource(NULL, in, 0);
    CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
    ProcessSerialNumber psn;
    GetCurrentProcess(&psn);
    printf("ready %llu\n", (unsigned long long)ProcessSerialNumber_ToInt64(&psn));
    fflush(stdout);
    for (;;) {
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
    }
}
