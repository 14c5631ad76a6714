// Apple events: building, the handler table, the inbox and sending.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appleEventsNode.h"
#include "cfMessagePort.h"
#include "cfRuntime.h"
#include "log.h"

namespace {

// One entry of a parameter format. Entries are gathered here until the whole format has parsed, so
// a syntax error is found before any event is built.
struct Parameter {
    AEKeyword keyword;
    DescType type;
    std::string data;
};

// Guards the receiver and its data as a pair. AESendMessage copies both under the lock and calls
// the receiver after letting go, so a receiver may itself send events or set another receiver.
std::mutex gReceiverLock;
AppleEventsReceiver gReceiver;
void *gReceiverData;

// Spells a code with its high byte first: 0x54455854 gives TEXT. A zero byte ends the text early.
std::string FourChars(uint32 code)
{
    char text[5] = {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code, 0};
    return text;
}

// Reader of a parameter format; errors carry the position at which they were found.
class FormatReader {
public:
    // Borrows both arguments: the reader may be used only between the caller's va_start and
    // va_end.
    FormatReader(const char *format, va_list *args) : format_(format), pos_(0), args_(args) {}

    // Reads entries of the form keyword:type(value), parted by commas. For "'----':TEXT(@),
    // kind:TEXT()" it gives two entries, the first with the next text argument, the second with
    // empty data. An empty format gives none. On an error, out keeps the entries read before it.
    uint32 Read(std::vector<Parameter> *out)
    {
        SkipBlanks();
        while (format_[pos_] != '\0') {
            Parameter p;
            uint32 err = ReadCode(&p.keyword);
            if (err == aeBuildSyntaxNoErr) {
                err = Expect(':', aeBuildSyntaxNoColon);
            }
            if (err == aeBuildSyntaxNoErr) {
                err = ReadValue(&p);
            }
            if (err != aeBuildSyntaxNoErr) {
                return err;
            }
            out->push_back(p);
            SkipBlanks();
            if (format_[pos_] == ',') {
                pos_++;
                SkipBlanks();
            } else if (format_[pos_] != '\0') {
                return aeBuildSyntaxBadToken;
            }
        }
        return aeBuildSyntaxNoErr;
    }

    uint32 Position() const { return (uint32)pos_; }

private:
    void SkipBlanks()
    {
        while (format_[pos_] == ' ' || format_[pos_] == '\t') {
            pos_++;
        }
    }

    // Leaves the position on the offending character when it does not match, which is what
    // Position then reports. The caller chooses the error, as the same check serves for the colon
    // and both parentheses.
    uint32 Expect(char c, uint32 err)
    {
        SkipBlanks();
        if (format_[pos_] != c) {
            return err;
        }
        pos_++;
        return aeBuildSyntaxNoErr;
    }

    // A code in single quotes, or four bare letters.
    uint32 ReadCode(uint32 *out)
    {
        SkipBlanks();
        bool quoted = format_[pos_] == '\'';
        pos_ += quoted ? 1 : 0;
        std::string code;
        // Inside quotes any character counts, so codes such as '----' need them; a bare code ends
        // at the first character that is not a letter or digit. The cast is needed because isalnum
        // is undefined for negative values.
        while (code.size() < 4 && format_[pos_] != '\0' &&
               (quoted || isalnum((unsigned char)format_[pos_]))) {
            code += format_[pos_++];
        }
        // At most four characters were taken, so a longer quoted code such as 'abcde' fails here
        // on its fifth.
        if (quoted && format_[pos_++] != '\'') {
            return aeBuildSyntaxMissingQuote;
        }
        if (code.empty()) {
            return aeBuildSyntaxBadToken;
        }
        // Short codes are padded with blanks: abc becomes "abc ".
        code.resize(4, ' ');
        *out = AE_FOUR_CHAR(code[0], code[1], code[2], code[3]);
        return aeBuildSyntaxNoErr;
    }

    // Between the parentheses there may be nothing, which gives empty data, or one @ for a text
    // argument. A literal value is not read and ends in the missing parenthesis error.
    uint32 ReadValue(Parameter *p)
    {
        uint32 err = ReadCode(&p->type);
        if (err == aeBuildSyntaxNoErr) {
            err = Expect('(', aeBuildSyntaxBadToken);
        }
        if (err != aeBuildSyntaxNoErr) {
            return err;
        }
        SkipBlanks();
        if (format_[pos_] == '@') {
            pos_++;
            if (p->type != typeChar) {
                return aeBuildSyntaxBadToken;
            }
            // args_ points at the caller's va_list, so each @ moves on to the next argument. The
            // arguments must therefore be C strings in the order of the @ signs.
            const char *text = va_arg(*args_, const char *);
            p->data = text != NULL ? text : "";
        }
        return Expect(')', aeBuildSyntaxNoCloseParen);
    }

    const char *format_;
    size_t pos_;
    va_list *args_;
};

// Inbox ports are named by pid and by bundle identifier.
#define INBOX_PREFIX "com.ombrix.appleevents."
// How long a reply is waited for by default, in ticks.
const long kDefaultTimeoutTicks = 60 * 60;

struct Handler {
    AEEventHandlerUPP proc;
    SRefCon refcon;
};

// Guards gHandlers. It is not held while a handler runs, so handlers may install and remove
// handlers.
std::mutex gHandlerLock;
std::map<std::pair<AEEventClass, AEEventID>, Handler> gHandlers;

// The process's own inbox. A pidPort that is not NULL marks it as open; bundlePort stays NULL when
// it was opened without a bundle identifier. The lock guards the other fields, and loop is a
// retained reference.
struct Inbox {
    std::mutex lock;
    CFMessagePortRef pidPort = NULL;
    CFMessagePortRef bundlePort = NULL;
    CFRunLoopRef loop = NULL;
    std::string bundleIdentifier;
};
Inbox gInbox;

std::atomic<int> gNextReturnID{1};

// The event whose handler runs on this thread, borrowed from Dispatch, or null outside handlers.
// Being per thread, it keeps handlers on different threads from seeing each other's event.
thread_local const AppleEvent *tCurrentEvent = nullptr;
// Set while an event read from the inbox is dispatched (scripting suites).
thread_local bool tFromInbox = false;
// Guards gLaunchEvent, which AEGetTheCurrentEvent hands out when no handler is running.
std::mutex gLaunchEventLock;
AppleEvent gLaunchEvent = {typeNull, nullptr};

// Copies the entry out, so that the caller can run it after the lock is released and even if it is
// removed meanwhile.
bool FindHandler(AEEventClass eventClass, AEEventID eventID, Handler *out)
{
    std::lock_guard<std::mutex> guard(gHandlerLock);
    // From the most exact key to the most general. When both a handler for the whole class and one
    // for the ID in any class are installed, the one for the class wins.
    const std::pair<AEEventClass, AEEventID> keys[] = {{eventClass, eventID},
                                                       {eventClass, typeWildCard},
                                                       {typeWildCard, eventID},
                                                       {typeWildCard, typeWildCard}};
    for (const auto &key : keys) {
        auto it = gHandlers.find(key);
        if (it != gHandlers.end()) {
            *out = it->second;
            return true;
        }
    }
    return false;
}

void PutErrorNumber(AppleEvent *reply, int32 err)
{
    AEPutParamPtr(reply, keyErrorNumber, typeSInt32, &err, sizeof err);
}

// Runs the event's handler with a fresh reply; the status is errAEEventNotHandled when there
// is none (also put in the reply), else noErr with the handler's error in the reply.
OSStatus Dispatch(const AppleEvent *event, AppleEvent *reply)
{
    // The event must be an Apple event with a node, since the node is used below without a check;
    // InboxCallout and AESendMessage see to that beforehand.
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    AppleEvents_GetEventClassAndID(event, &eventClass, &eventID);
    AENode answer;
    answer.type = typeAppleEvent;
    answer.eventClass = kCoreEventClass;
    answer.eventID = kAEAnswer;
    // The reply carries the return ID of the event it answers.
    answer.returnID = AENode_Of(event)->returnID;
    answer.target = std::make_shared<AENode>();
    AENode_Give(std::move(answer), reply);
    Handler handler;
    if (!FindHandler(eventClass, eventID, &handler)) {
        PutErrorNumber(reply, errAEEventNotHandled);
        return errAEEventNotHandled;
    }
    // Dispatches nest: a handler may send an event to its own process and wait for the reply.
    // Putting the outer event back, not null, lets AEGetTheCurrentEvent still work in the rest of
    // that handler.
    const AppleEvent *outer = tCurrentEvent;
    tCurrentEvent = event;
    OSErr err = handler.proc(event, reply, handler.refcon);
    tCurrentEvent = outer;
    DescType type;
    // An error number the handler itself put in the reply wins over its return value: with -1 in
    // the reply and -50 returned, the sender sees -1.
    if (err != noErr && AESizeOfParam(reply, keyErrorNumber, &type, NULL) != noErr) {
        PutErrorNumber(reply, err);
    }
    return noErr;
}

// Runs on the inbox's loop for each message to either port. The data returned is the flattened
// reply; NULL means there is none, which a sender waiting in SendToInbox reports as
// errAECorruptData.
CFDataRef InboxCallout(CFMessagePortRef, SInt32, CFDataRef data, void *)
{
    AppleEvent event;
    OSStatus status =
        AppleEvents_Unflatten(CFDataGetBytePtr(data), (size_t)CFDataGetLength(data), &event);
    if (status != noErr || event.descriptorType != typeAppleEvent) {
        Warning("AppleEvents: an unreadable event from process %d was dropped\n",
                (int)CFMessagePort_SenderPID());
        AEDisposeDesc(&event);
        return NULL;
    }
    AppleEvent reply;
    // The earlier value is put back, not false, because a handler may run the loop and so let
    // another event in while its own is still being handled.
    bool outerFromInbox = tFromInbox;
    tFromInbox = true;
    // The status can be ignored: an event without a handler is also marked by the error number in
    // the reply, where SendToInbox looks for it.
    Dispatch(&event, &reply);
    tFromInbox = outerFromInbox;
    Handle flat = NULL;
    CFDataRef answer = NULL;
    if (AppleEvents_Flatten(&reply, &flat) == noErr) {
        answer = CFDataCreate(NULL, (const uint8 *)*flat, AppleEvents_HandleSize(flat));
    }
    DisposeHandle(flat);
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    return answer;
}

// The port receives nothing until AddToLoop gives it a loop. The caller owns it and ends it with
// ClosePort.
CFMessagePortRef OpenPort(const std::string &name)
{
    CFStringRef n = CFRuntime_CreateString(name);
    CFMessagePortContext context = {0, NULL, NULL, NULL, NULL};
    CFMessagePortRef port = CFMessagePortCreateLocal(NULL, n, InboxCallout, &context, NULL);
    CFRelease(n);
    return port;
}

void AddToLoop(CFMessagePortRef port, CFRunLoopRef loop)
{
    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(NULL, port, 0);
    // With the common modes, events also arrive while the loop runs in another mode that belongs
    // to them, not only in the default one.
    CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
    // The loop holds its own reference to the source.
    CFRelease(source);
}

// Invalidates before releasing, so the port stops even if something else still holds a reference.
// A NULL port is skipped and a closed one becomes NULL, so closing twice does no harm.
void ClosePort(CFMessagePortRef *port)
{
    if (*port != NULL) {
        CFMessagePortInvalidate(*port);
        CFRelease(*port);
        *port = NULL;
    }
}

// The inbox name of the event's target, or "" when the target is this process; a target
// named by its serial number is also given in process (else left as is).
OSStatus TargetInbox(const AENode &event, std::string *name, ProcessSerialNumber *process)
{
    const AENode *target = event.target.get();
    if (target != nullptr && target->type == typeProcessSerialNumber &&
        target->bytes.size() == sizeof(ProcessSerialNumber)) {
        ProcessSerialNumber psn;
        // Copied out because the bytes of a string need not be aligned for the structure.
        memcpy(&psn, target->bytes.data(), sizeof psn);
        pid_t pid = 0;
        if (GetProcessPID(&psn, &pid) != noErr) {
            return procNotFound;
        }
        *name = pid == getpid() ? "" : INBOX_PREFIX + std::to_string(pid);
        *process = psn;
        return noErr;
    }
    if (target != nullptr && target->type == typeApplicationBundleID && !target->bytes.empty()) {
        std::lock_guard<std::mutex> guard(gInbox.lock);
        // Only an open bundle port makes the identifier this process's own. Without one, the event
        // goes out by port name like one for another process.
        bool own = gInbox.bundlePort != NULL && target->bytes == gInbox.bundleIdentifier;
        *name = own ? "" : INBOX_PREFIX + target->bytes;
        return noErr;
    }
    // Reached without a target, with another address type, with a serial number of the wrong size
    // or with an empty bundle identifier.
    return errAEUnknownAddressType;
}

// With a reply wanted, the handler runs at once on the sender's thread. Otherwise noErr only means
// the event was queued: the reply stays untouched and what the handler reports is thrown away.
OSStatus SendToSelf(const AppleEvent *event, AppleEvent *reply, bool waits)
{
    if (waits) {
        return Dispatch(event, reply);
    }
    // Without a reply the handler runs later on the inbox's loop, as for another process.
    AEDesc copy;
    // The sender may dispose of its event as soon as the send returns, before the loop gets to it.
    OSStatus status = AEDuplicateDesc(event, &copy);
    if (status != noErr) {
        return status;
    }
    CFRunLoopRef loop;
    {
        std::lock_guard<std::mutex> guard(gInbox.lock);
        loop = gInbox.loop != NULL ? gInbox.loop : CFRunLoopGetMain();
    }
    if (loop == NULL) {
        loop = CFRunLoopGetCurrent();  // the main thread has no loop yet
    }
    // The lambda takes over the copy and disposes of it, so it must run exactly once; it is
    // mutable because disposing changes the descriptor.
    CFRunLoopPerformFunction(loop, kCFRunLoopCommonModes, [copy]() mutable {
        AppleEvent ignored;
        Dispatch(&copy, &ignored);
        AEDisposeDesc(&ignored);
        AEDisposeDesc(&copy);
    });
    return noErr;
}

// How long a listed process may take to open its inbox: the end of a launch.
const double kInboxLaunchSeconds = 5;

// The remote port of the inbox. A process named by its serial number may be running without
// its inbox yet (an application opens it as its launch ends, after it was listed as running):
// its event waits for the inbox while the process lives, as long as a launch takes and within
// the time-out; a process that never opens one does not hold the sender for the whole time-out.
CFMessagePortRef ConnectToInbox(const std::string &name, const ProcessSerialNumber &process,
                                double seconds)
{
    CFStringRef n = CFRuntime_CreateString(name);
    // The shorter limit counts: a time-out of 60 seconds waits at most 5 here, one of 1 second
    // waits 1.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(std::min(seconds, kInboxLaunchSeconds));
    // The first try comes before any check of the time, so even a time-out of 0 reaches an inbox
    // that is already open.
    CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, n);
    pid_t pid = 0;
    // TargetInbox fills in process only for a target named by serial number. For a bundle
    // identifier it stays zero and there is no waiting. Asking for the pid again each time ends
    // the wait when the process has gone.
    while (remote == NULL && process.lowLongOfPSN != 0 && GetProcessPID(&process, &pid) == noErr &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        remote = CFMessagePortCreateRemote(NULL, n);
    }
    CFRelease(n);
    return remote;
}

// Fills in reply only when waits is set and the answer could be read; the caller then has to
// dispose of it. This includes an answer saying that the event was not handled.
OSStatus SendToInbox(const std::string &name, const ProcessSerialNumber &process,
                     const AppleEvent *event, AppleEvent *reply, bool waits, double seconds)
{
    CFMessagePortRef remote = ConnectToInbox(name, process, seconds);
    if (remote == NULL) {
        return procNotFound;
    }
    Handle flat = NULL;
    OSStatus status = AppleEvents_Flatten(event, &flat);
    CFDataRef data = status == noErr
                         ? CFDataCreate(NULL, (const uint8 *)*flat, AppleEvents_HandleSize(flat))
                         : NULL;
    DisposeHandle(flat);
    CFDataRef answer = NULL;
    if (data != NULL) {
        // A NULL reply mode returns once the message is sent. The time-out applies to sending and
        // to the reply separately, and connecting has taken its own time before, so the whole call
        // can last longer than seconds.
        SInt32 rc = CFMessagePortSendRequest(remote, 0, data, seconds, seconds,
                                             waits ? kCFRunLoopDefaultMode : NULL, &answer);
        status = rc == kCFMessagePortSuccess          ? noErr
                 : rc == kCFMessagePortReceiveTimeout ? errAETimeout
                 : rc == kCFMessagePortSendTimeout    ? errAETimeout
                                                      : connectionInvalid;
        CFRelease(data);
    }
    if (status == noErr && waits) {
        // An empty reply (no data) or a short one is corrupt and leaves nothing to dispose.
        AppleEvent got = {typeNull, NULL};
        status = answer != NULL ? AppleEvents_Unflatten(CFDataGetBytePtr(answer),
                                                        (size_t)CFDataGetLength(answer), &got)
                                : errAECorruptData;
        if (status == noErr && got.descriptorType != typeAppleEvent) {
            status = errAECorruptData;
        }
        // The other process reports a missing handler only inside the reply. Raising it to the
        // status gives the sender the same result as Dispatch does within one process; other
        // handler errors stay in the reply with noErr.
        int32 err = 0;
        if (status == noErr &&
            AEGetParamPtr(&got, keyErrorNumber, typeSInt32, NULL, &err, sizeof err, NULL) ==
                noErr &&
            err == errAEEventNotHandled) {
            status = errAEEventNotHandled;
        }
        if (status == noErr || status == errAEEventNotHandled) {
            *reply = got;
        } else {
            AEDisposeDesc(&got);
        }
    }
    if (answer != NULL) {
        CFRelease(answer);
    }
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
    return status;
}

// Hands the event to the receiver in place of delivery. The address bytes point into the event's
// own node, so a receiver that wants them later must copy them.
OSStatus SendToReceiver(AppleEventsReceiver receiver, void *receiverData, const AppleEvent *event,
                        AESendMode sendMode)
{
    const AENode *node = AENode_Of(event);
    // Stands in for a missing target and must outlive the reference below.
    const AENode empty;
    const AENode &target = node->target != nullptr ? *node->target : empty;
    AppleEventsReceived received = {node->eventClass,    node->eventID,       target.type,
                                    target.bytes.data(), target.bytes.size(), sendMode};
    return receiver(&received, event, receiverData);
}

// Appends to text, calling itself for nested items. A list of the texts a and b gives [
// 'TEXT'("a"), 'TEXT'("b") ]. Bytes of other types go in as they are, neither escaped nor
// converted.
void PrintNode(const AENode &node, std::string *text)
{
    if (node.type == typeAppleEvent || node.type == typeAERecord) {
        *text += node.type == typeAppleEvent
                     ? "'" + FourChars(node.eventClass) + "'\\'" + FourChars(node.eventID) + "'{ "
                     : "{ ";
        for (size_t i = 0; i < node.items.size(); i++) {
            *text += (i > 0 ? ", '" : "'") + FourChars(node.items[i].keyword) + "':";
            PrintNode(*node.items[i].node, text);
        }
        *text += " }";
    } else if (node.type == typeAEList) {
        *text += "[ ";
        for (size_t i = 0; i < node.items.size(); i++) {
            *text += i > 0 ? ", " : "";
            PrintNode(*node.items[i].node, text);
        }
        *text += " ]";
    } else if (node.type == typeNull) {
        *text += "'null'";
    } else {
        *text += "'" + FourChars(node.type) + "'(\"" + node.bytes + "\")";
    }
}

}  // namespace

OSStatus AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc *target,
                            AEReturnID returnID, AETransactionID transactionID, AppleEvent *result)
{
    if (result == NULL) {
        return paramErr;
    }
    // Emptied before the further checks, so after those failures the caller holds a null
    // descriptor.
    result->descriptorType = typeNull;
    result->dataHandle = NULL;
    const AENode *address = AENode_Of(target);
    // An address must be a plain value; lists, records and events are refused.
    if (address == NULL || AENode_IsContainer(address->type)) {
        return errAENotAEDesc;
    }
    AENode node;
    node.type = typeAppleEvent;
    node.eventClass = eventClass;
    node.eventID = eventID;
    // The mask keeps generated IDs within 0 to 32767, so they are never negative: a count of 32767
    // is used as it is and 32768 gives 0.
    node.returnID =
        returnID == kAutoGenerateReturnID ? (AEReturnID)(gNextReturnID++ & 0x7fff) : returnID;
    node.transactionID = transactionID;
    node.target = AENode_Share(target);
    return AENode_Give(std::move(node), result);
}

// Either output may be NULL if it is not wanted. On an error neither is written, so callers that
// ignore the status set them beforehand, as Dispatch does.
OSStatus AppleEvents_GetEventClassAndID(const AppleEvent *event, AEEventClass *eventClass,
                                        AEEventID *eventID)
{
    const AENode *node = AENode_Of(event);
    if (node == NULL || node->type != typeAppleEvent) {
        return errAENotAppleEvent;
    }
    if (eventClass != NULL) {
        *eventClass = node->eventClass;
    }
    if (eventID != NULL) {
        *eventID = node->eventID;
    }
    return noErr;
}

OSStatus AEBuildAppleEvent(uint32 eventClass, uint32 eventID, DescType addressType,
                           const void *addressData, size_t addressLength, int16 returnID,
                           int32 transactionID, AppleEvent *result, AEBuildError *error,
                           const char *paramsFmt, ...)
{
    if (result == NULL || (addressData == NULL && addressLength > 0)) {
        return errAENotAEDesc;
    }
    result->descriptorType = typeNull;
    result->dataHandle = NULL;
    std::vector<Parameter> parameters;
    va_list args;
    va_start(args, paramsFmt);
    FormatReader reader(paramsFmt != NULL ? paramsFmt : "", &args);
    uint32 syntax = reader.Read(&parameters);
    va_end(args);
    // Filled in on success too, with no error and position 0, so a caller may read it either way.
    if (error != NULL) {
        error->fError = syntax;
        error->fErrorPos = syntax != aeBuildSyntaxNoErr ? reader.Position() : 0;
    }
    if (syntax != aeBuildSyntaxNoErr) {
        return errAEBuildSyntaxError;
    }
    AEAddressDesc target;
    OSStatus status = AECreateDesc(addressType, addressData, (Size)addressLength, &target);
    if (status == noErr) {
        status = AECreateAppleEvent(eventClass, eventID, &target, returnID, transactionID, result);
    }
    // The event has its own share of the target by now.
    AEDisposeDesc(&target);
    for (size_t i = 0; status == noErr && i < parameters.size(); i++) {
        const Parameter &p = parameters[i];
        status = AEPutParamPtr(result, p.keyword, p.type, p.data.data(), (Size)p.data.size());
    }
    // A parameter that cannot be added undoes the whole event, so the caller never gets one that
    // is half filled.
    if (status != noErr) {
        AEDisposeDesc(result);
    }
    return status;
}

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, bool)
{
    if (handler == NULL) {
        return paramErr;
    }
    std::lock_guard<std::mutex> guard(gHandlerLock);
    // Installing for the same class and ID again replaces the earlier handler. The unnamed last
    // argument has no effect: there is one table.
    gHandlers[{eventClass, eventID}] = {handler, refcon};
    return noErr;
}

OSErr AERemoveEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                           bool)
{
    std::lock_guard<std::mutex> guard(gHandlerLock);
    auto it = gHandlers.find({eventClass, eventID});
    // A NULL handler removes whatever is installed; any other must match, so code cannot remove a
    // handler that has since replaced its own. Wildcards are plain keys here: removing one leaves
    // the exact entries in place.
    if (it == gHandlers.end() || (handler != NULL && it->second.proc != handler)) {
        return errAEEventNotHandled;
    }
    gHandlers.erase(it);
    return noErr;
}

OSStatus AppleEvents_OpenInbox(const char *bundleIdentifier, CFRunLoopRef loop)
{
    if (loop == NULL) {
        return paramErr;
    }
    std::lock_guard<std::mutex> guard(gInbox.lock);
    // A process has one inbox at a time; it must be closed before it is opened again, even with
    // another identifier.
    if (gInbox.pidPort != NULL) {
        return paramErr;
    }
    gInbox.pidPort = OpenPort(INBOX_PREFIX + std::to_string(getpid()));
    if (gInbox.pidPort == NULL) {
        return connectionInvalid;
    }
    if (bundleIdentifier != NULL && bundleIdentifier[0] != '\0') {
        const std::string name = INBOX_PREFIX + std::string(bundleIdentifier);
        gInbox.bundlePort = OpenPort(name);
        if (gInbox.bundlePort == NULL) {
            // Leaves the inbox fully closed, so a later try is not refused as already open.
            ClosePort(&gInbox.pidPort);
            // A port that answers belongs to a live process of this user.
            CFStringRef n = CFRuntime_CreateString(name);
            CFMessagePortRef holder = CFMessagePortCreateRemote(NULL, n);
            CFRelease(n);
            if (holder != NULL) {
                CFRelease(holder);
                return errAEInboxTaken;
            }
            Warning("AppleEvents: the inbox of %s cannot be opened\n", bundleIdentifier);
            return connectionInvalid;
        }
        // The ports join the loop only after both have opened, so no event is taken by an inbox
        // that then fails to open.
        AddToLoop(gInbox.bundlePort, loop);
        gInbox.bundleIdentifier = bundleIdentifier;
    }
    AddToLoop(gInbox.pidPort, loop);
    gInbox.loop = (CFRunLoopRef)CFRetain(loop);
    return noErr;
}

// Does nothing when no inbox is open. Events that SendToSelf has already queued stay on the loop
// and are still dispatched when it runs.
void AppleEvents_CloseInbox(void)
{
    std::lock_guard<std::mutex> guard(gInbox.lock);
    ClosePort(&gInbox.pidPort);
    ClosePort(&gInbox.bundlePort);
    gInbox.bundleIdentifier.clear();
    if (gInbox.loop != NULL) {
        CFRelease(gInbox.loop);
        gInbox.loop = NULL;
    }
}

OSStatus AppleEvents_SendOpenDocuments(const AEAddressDesc *target,
                                       const std::vector<std::string> &files)
{
    // All descriptors start out null, so the disposal at the end serves every exit, whichever step
    // failed.
    AEDesc list = {typeNull, nullptr};
    AppleEvent event = {typeNull, nullptr}, reply = {typeNull, nullptr};
    OSStatus status = AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, target,
                                         kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (status == noErr) {
        status = AECreateList(NULL, 0, false, &list);
    }
    // One file without an alias stops the loop and nothing is sent. An empty list of files is sent
    // as an event with an empty list.
    for (size_t i = 0; status == noErr && i < files.size(); i++) {
        AEDesc alias = {typeNull, nullptr};
        status = AppleEvents_CreateAlias(files[i].c_str(), &alias);
        if (status == noErr) {
            // Index 0 appends, which keeps the order of the files.
            status = AEPutDesc(&list, 0, &alias);
        }
        AEDisposeDesc(&alias);
    }
    if (status == noErr) {
        status = AEPutParamDesc(&event, keyDirectObject, &list);
    }
    if (status == noErr) {
        // No reply is asked for, so the status tells whether the event was sent, not whether the
        // documents opened.
        status = AESendMessage(&event, &reply, kAENoReply, kAEDefaultTimeout);
    }
    AEDisposeDesc(&reply);
    AEDisposeDesc(&event);
    AEDisposeDesc(&list);
    return status;
}

OSStatus AppleEvents_DocumentPaths(const AppleEvent *event, std::vector<std::string> *paths)
{
    AEDescList list = {typeNull, nullptr};
    OSStatus status = AEGetParamDesc(event, keyDirectObject, typeAEList, &list);
    long count = 0;
    if (status == noErr) {
        status = AECountItems(&list, &count);
    }
    // Items of Apple event lists are counted from 1.
    for (long i = 1; status == noErr && i <= count; i++) {
        AEDesc alias = {typeNull, nullptr};
        std::string path;
        // An item that gives no path is skipped without an error, so noErr may come with fewer
        // paths than items. Paths are added to what the vector already holds.
        if (AEGetNthDesc(&list, i, typeAlias, NULL, &alias) == noErr &&
            AppleEvents_AliasPath(&alias, &path) == noErr) {
            paths->push_back(path);
        }
        AEDisposeDesc(&alias);
    }
    AEDisposeDesc(&list);
    return status;
}

OSStatus AESendMessage(const AppleEvent *event, AppleEvent *reply, AESendMode sendMode,
                       long timeOutInTicks)
{
    if (reply != NULL) {
        reply->descriptorType = typeNull;
        reply->dataHandle = NULL;
    }
    const AENode *node = AENode_Of(event);
    if (node == NULL || node->type != typeAppleEvent) {
        return errAENotAEDesc;
    }
    AppleEventsReceiver receiver;
    void *receiverData;
    {
        std::lock_guard<std::mutex> guard(gReceiverLock);
        receiver = gReceiver;
        receiverData = gReceiverData;
    }
    // A receiver takes every valid event, whatever its target: no handler or inbox is tried, the
    // time-out is not used and the reply stays null.
    if (receiver != NULL) {
        return SendToReceiver(receiver, receiverData, event, sendMode);
    }
    // Waiting is both low bits together, no reply and queued reply being one each, so testing for
    // any set bit would take those for waiting too.
    bool waits = (sendMode & kAEWaitReply) == kAEWaitReply;
    // A tick is a sixtieth of a second: the default of 3600 is 60 seconds and 90 is 1.5. No
    // time-out becomes a year, and other negative values become 0.
    long ticks = timeOutInTicks == kAEDefaultTimeout ? kDefaultTimeoutTicks
                 : timeOutInTicks == kNoTimeOut      ? 60L * 60 * 24 * 365
                                                     : std::max(timeOutInTicks, 0L);
    std::string inbox;
    ProcessSerialNumber process = {0, 0};
    OSStatus status = TargetInbox(*node, &inbox, &process);
    if (status != noErr) {
        return status;
    }
    AppleEvent got = {typeNull, NULL};
    status = inbox.empty() ? SendToSelf(event, &got, waits)
                           : SendToInbox(inbox, process, event, &got, waits, ticks / 60.0);
    // The caller takes over the reply only if it waits for one and gave a place for it; otherwise
    // it is disposed of here.
    if (reply != NULL && waits) {
        *reply = got;
    } else {
        AEDisposeDesc(&got);
    }
    return status;
}

OSStatus AEPrintDescToHandle(const AEDesc *desc, Handle *result)
{
    if (desc == NULL || result == NULL) {
        return errAENotAEDesc;
    }
    const AENode *node = AENode_Of(desc);
    std::string text;
    // A descriptor without a node is printed as an empty node. The handle belongs to the caller.
    PrintNode(node != NULL ? *node : AENode(), &text);
    *result = AENode_NewHandle(text);
    return *result != NULL ? noErr : memFullErr;
}

// NULL brings back normal delivery. A send that has already copied the old receiver may still call
// it after this returns.
void AppleEvents_SetReceiver(AppleEventsReceiver receiver, void *clientData)
{
    std::lock_guard<std::mutex> guard(gReceiverLock);
    gReceiver = receiver;
    gReceiverData = clientData;
}

char *AppleEvents_CopyParameter(const AppleEvent *event, AEKeyword keyword, DescType *outType,
                                size_t *outLength)
{
    DescType type;
    Size size;
    if (AESizeOfParam(event, keyword, &type, &size) != noErr) {
        return NULL;
    }
    // The extra byte ends the data with a zero, so text can be used as a C string; outLength
    // leaves it out. Five bytes of text take six here. The caller frees the copy.
    char *copy = (char *)malloc(size + 1);
    if (copy != NULL &&
        AEGetParamPtr(event, keyword, typeWildCard, NULL, copy, size, NULL) == noErr) {
        copy[size] = '\0';
        *outType = type;
        *outLength = (size_t)size;
    }
    return copy;
}

OSErr AEGetTheCurrentEvent(AppleEvent *event)
{
    if (event == NULL) {
        return errAENotAEDesc;
    }
    // Inside a handler its own event comes before the launch event. Either way the caller gets a
    // duplicate to dispose of.
    if (tCurrentEvent != nullptr) {
        return AEDuplicateDesc(tCurrentEvent, event);
    }
    std::lock_guard<std::mutex> guard(gLaunchEventLock);
    return AEDuplicateDesc(&gLaunchEvent, event);
}

// Keeps a duplicate, so the caller still owns its event; NULL only drops the one kept before.
void AppleEvents_SetLaunchEvent(const AppleEvent *event)
{
    std::lock_guard<std::mutex> guard(gLaunchEventLock);
    AEDisposeDesc(&gLaunchEvent);
    if (event != NULL) {
        AEDuplicateDesc(event, &gLaunchEvent);
    }
}

// --- scripting suites ---
bool AppleEvents_CurrentSenderIsThisUser(void)
{
    // Outside a handler there is no sender to speak of. An event dispatched within this process
    // counts as this user's without looking at a pid.
    if (tCurrentEvent == nullptr) {
        return false;
    }
    // The inbox's port answers only peers of this user; it names them by pid, 0 for none.
    return !tFromInbox || CFMessagePort_SenderPID() > 0;
}
// --- end of scripting suites ---
