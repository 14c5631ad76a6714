// A child process serving an Apple-event inbox under a bundle identifier, for tests of
// senders. It answers 'aevt'/'quit' with the given error (noErr: it then ends with status 0),
// 'ombx'/'echo' with every parameter of the event copied into the reply, and 'ombx'/'hang'
// only once the test calls release(). 'aevt'/'odoc' keeps the direct object's items, which
// 'ombx'/'docs' answers as its direct object. Other events find no handler. With inboxAfter,
// the child opens its inbox only that long after it started (an application still
// launching), and the constructor returns at once.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appleEvents.h"

namespace ombrix::test {

#define APPLE_EVENT_PEER_CLASS AE_FOUR_CHAR('o', 'm', 'b', 'x')
#define APPLE_EVENT_PEER_ECHO AE_FOUR_CHAR('e', 'c', 'h', 'o')
#define APPLE_EVENT_PEER_HANG AE_FOUR_CHAR('h', 'a', 'n', 'g')
#define APPLE_EVENT_PEER_DOCS AE_FOUR_CHAR('d', 'o', 'c', 's')

class AppleEventPeer {
public:
    explicit AppleEventPeer(const char *bundleIdentifier, OSErr quitAnswer = noErr,
                            std::chrono::milliseconds inboxAfter = std::chrono::milliseconds(0))
    {
        int opened[2];
        if (pipe(opened) != 0 || pipe(hang_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(opened[0]);
            close(hang_[1]);
            std::this_thread::sleep_for(inboxAfter);
            Serve(bundleIdentifier, quitAnswer, opened[1]);
        }
        close(opened[1]);
        close(hang_[0]);
        readyFd_ = opened[0];
        if (inboxAfter.count() == 0) {
            ready();
        }
    }
    ~AppleEventPeer()
    {
        if (readyFd_ >= 0) {
            close(readyFd_);
        }
        release();
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, NULL, 0);
        }
    }
    AppleEventPeer(const AppleEventPeer &) = delete;
    AppleEventPeer &operator=(const AppleEventPeer &) = delete;

    // Whether the inbox opened (waiting for it to).
    bool ready() const
    {
        if (readyFd_ >= 0) {
            char c = 0;
            ready_ = read(readyFd_, &c, 1) == 1 && c == 'r';
            close(readyFd_);
            readyFd_ = -1;
        }
        return ready_;
    }
    pid_t pid() const { return pid_; }
    ProcessSerialNumber psn() const
    {
        ProcessSerialNumber psn = {0, 0};
        GetProcessForPID(pid_, &psn);
        return psn;
    }
    // The paths of the documents the peer was asked to open, in order.
    std::vector<std::string> documents() const
    {
        AEDesc address = {typeNull, nullptr};
        AppleEvent docs = {typeNull, nullptr}, reply = {typeNull, nullptr};
        ProcessSerialNumber target = psn();
        std::vector<std::string> paths;
        if (AECreateDesc(typeProcessSerialNumber, &target, sizeof target, &address) == noErr &&
            AECreateAppleEvent(APPLE_EVENT_PEER_CLASS, APPLE_EVENT_PEER_DOCS, &address,
                               kAutoGenerateReturnID, kAnyTransactionID, &docs) == noErr &&
            AESendMessage(&docs, &reply, kAEWaitReply, kAEDefaultTimeout) == noErr) {
            AppleEvents_DocumentPaths(&reply, &paths);
        }
        AEDisposeDesc(&reply);
        AEDisposeDesc(&docs);
        AEDisposeDesc(&address);
        return paths;
    }
    // Lets a held 'hang' event be answered.
    void release()
    {
        if (hang_[1] >= 0) {
            close(hang_[1]);
            hang_[1] = -1;
        }
    }
    // Waits for the child's end: its wait status.
    int wait()
    {
        int status = -1;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }

private:
    static OSErr &QuitAnswer()
    {
        static OSErr answer = noErr;
        return answer;
    }
    static int &HangFd()
    {
        static int fd = -1;
        return fd;
    }
    static OSErr OnQuit(const AppleEvent *, AppleEvent *, SRefCon)
    {
        if (QuitAnswer() == noErr) {
            CFRunLoopStop(CFRunLoopGetCurrent());
        }
        return QuitAnswer();
    }
    static OSErr OnEcho(const AppleEvent *event, AppleEvent *reply, SRefCon)
    {
        long count = 0;
        AECountItems(event, &count);
        for (long i = 1; i <= count; i++) {
            AEKeyword keyword;
            AEDesc item;
            if (AEGetNthDesc(event, i, typeWildCard, &keyword, &item) == noErr) {
                AEPutParamDesc(reply, keyword, &item);
            }
            AEDisposeDesc(&item);
        }
        return noErr;
    }
    static AEDescList &Documents()
    {
        static AEDescList list = {typeNull, nullptr};
        return list;
    }
    static OSErr OnOpen(const AppleEvent *event, AppleEvent *, SRefCon)
    {
        AEDescList got;
        OSErr err = AEGetParamDesc(event, keyDirectObject, typeAEList, &got);
        long count = 0;
        AECountItems(&got, &count);
        for (long i = 1; err == noErr && i <= count; i++) {
            AEDesc item;
            if (AEGetNthDesc(&got, i, typeWildCard, NULL, &item) == noErr) {
                AEPutDesc(&Documents(), 0, &item);
            }
            AEDisposeDesc(&item);
        }
        AEDisposeDesc(&got);
        return err;
    }
    static OSErr OnDocs(const AppleEvent *, AppleEvent *reply, SRefCon)
    {
        return AEPutParamDesc(reply, keyDirectObject, &Documents());
    }
    static OSErr OnHang(const AppleEvent *, AppleEvent *, SRefCon)
    {
        char c;
        (void)!read(HangFd(), &c, 1);
        return noErr;
    }
    [[noreturn]] void Serve(const char *bundleIdentifier, OSErr quitAnswer, int ready)
    {
        QuitAnswer() = quitAnswer;
        HangFd() = hang_[0];
        AEInstallEventHandler(kCoreEventClass, kAEQuitApplication, OnQuit, NULL, false);
        AEInstallEventHandler(APPLE_EVENT_PEER_CLASS, APPLE_EVENT_PEER_ECHO, OnEcho, NULL, false);
        AEInstallEventHandler(APPLE_EVENT_PEER_CLASS, APPLE_EVENT_PEER_HANG, OnHang, NULL, false);
        AECreateList(NULL, 0, false, &Documents());
        AEInstallEventHandler(kCoreEventClass, kAEOpenDocuments, OnOpen, NULL, false);
        AEInstallEventHandler(APPLE_EVENT_PEER_CLASS, APPLE_EVENT_PEER_DOCS, OnDocs, NULL, false);
        bool open = AppleEvents_OpenInbox(bundleIdentifier, CFRunLoopGetCurrent()) == noErr;
        (void)!write(ready, open ? "r" : "f", 1);
        close(ready);
        if (open) {
            CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e9, false);
            AppleEvents_CloseInbox();
        }
        _exit(open ? 0 : 1);
    }

    pid_t pid_ = -1;
    int hang_[2] = {-1, -1};
    mutable int readyFd_ = -1;
    mutable bool ready_ = false;
    bool ended_ = false;
};

}  // namespace ombrix::test
