/*
 * Carries named messages between a server process and its clients over message ports and delivers
 * them to the observers inside each process. A post goes to the local observers first, then from
 * the server to the clients whose registrations match, or from a connected client to the server.
 * Clients register with control messages, the server answers the first with its serial number, and
 * each side watches for the other's death. The message id, open ports and requests under way
 * belong to the main thread. A synchronous send waits on a second thread while the main thread
 * serves incoming messages, so handlers can re-enter this code during a send.
 */
#include "vmipc.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include "cfMessagePort.h"
#include "cfNumber.h"
#include "cfRuntime.h"
#include "cfThreads.h"
#include "foundationText.h"
#include "log.h"
#include "notificationCenter.h"
#include "vmipcHandOver.h"

using ns::String;

namespace {

// The process-wide message id; main thread only.
int32 gMessageID = 0;
// Owned: made by VMIPC_CreateServer or VMIPC_CreateClient, given back by VMIPC_Terminate.
VMIPCCommon *gEndpoint = nullptr;

// Gives null for a null object or one of another class, so handlers can check what another process
// sent with a single null test.
template <class T>
T *As(id object)
{
    return object != nullptr && object->isKindOfClass(T::Class()) ? static_cast<T *>(object)
                                                                  : nullptr;
}

id FirstObject(NSInvocation &inv)
{
    return inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
}

bool BoolValue(id object)
{
    CFPropertyListRef value = NSPropertyListFromObject(object);
    if (value == NULL) {
        return false;
    }
    // Booleans are told apart by their type and compared by identity; a number counts as true when
    // it is not zero, and a value of another kind is false.
    if (CFGetTypeID(value) == CFBooleanGetTypeID()) {
        return value == kCFBooleanTrue;
    }
    return As<NSNumber>(object) != nullptr && static_cast<NSNumber *>(object)->intValue() != 0;
}

// A control message's user information: the entries (when given), the sender's serial number
// and, for the removal of everything, the flag.
NSDictionary *ControlInfo(const VMIPCEntries *entries, bool allMessages)
{
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    if (entries != nullptr) {
        CFMutableArrayRef table = CFArrayCreateMutable(NULL, 0, &kCFTypeArrayCallBacks);
        for (const auto &e : *entries) {
            CFArrayAppendValue(table, e->propertyList()->propertyList());
        }
        info->setObject(NSObjectFromPropertyList(table), VMIPC_PARAM_MSG_TABLE);
        CFRelease(table);
    }
    if (allMessages) {
        info->setObject(NSObjectFromPropertyList(kCFBooleanTrue), VMIPC_PARAM_ALL_MESSAGES);
    }
    // The receiver compares this number with the sender of the record in senderNamesItself and
    // drops a control message in which it is absent or differs.
    ProcessSerialNumber own;
    GetCurrentProcess(&own);
    info->setObject(VMNumberWithUInt64(own.highLongOfPSN, own.lowLongOfPSN), VMIPC_PARAM_PSN);
    return info;
}

bool ServerIsUp()
{
    // A probe only: the connection is not entered in gRemotePorts and is closed again at once.
    CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, CFSTR(VMIPC_SERVER_PORT_NAME));
    if (remote == NULL) {
        return false;
    }
    CFMessagePortInvalidate(remote);
    CFRelease(remote);
    return true;
}

// One open connection per destination, so that the records of one sender arrive in the order
// sent (separate connections could be served in any order, and the later record would then
// drop the earlier one as out of order). Main thread only.
std::map<std::string, CFMessagePortRef> &gRemotePorts =
    *new std::map<std::string, CFMessagePortRef>;

// A synchronous request under way on its own thread. The connection is retained for it; one
// forgotten meanwhile is closed once the request ended.
struct InFlight {
    // VMIPC_ForgetPort compares this with the port it drops to see whether a request still uses
    // it. The reference is released by Request, not by this struct.
    CFMessagePortRef remote = NULL;
    bool done = false;  // set through VMIPCHandOver_Finish
    // Set by VMIPC_ForgetPort and read by Request once the thread is joined; it hands the closing
    // of the port over to Request.
    bool forgotten = false;
};

// The latest synchronous request to each destination. Main thread only.
std::map<std::string, std::shared_ptr<InFlight>> &gInFlight =
    *new std::map<std::string, std::shared_ptr<InFlight>>;

// Serves incoming messages until no request to the destination is under way: a record sent
// meanwhile could overtake the one of the request (and be dropped for its later id).
void WaitForDestination(const std::string &portName)
{
    for (;;) {
        auto found = gInFlight.find(portName);
        if (found == gInFlight.end()) {
            return;
        }
        // The shared pointer keeps done alive while messages are served: the Request that created
        // the flight may return and erase its entry in the meantime.
        std::shared_ptr<InFlight> flight = found->second;
        VMIPCHandOver_ServeUntil(&flight->done);
        // Looked up again because the messages served may have changed the map. If a different
        // request has taken the place of this one, the loop waits for that one too.
        found = gInFlight.find(portName);
        if (found == gInFlight.end() || found->second == flight) {
            return;  // ended, its sender not back yet
        }
    }
}

CFMessagePortRef OpenRemote(const std::string &portName)
{
    // A failed open returns NULL and leaves the map alone. Callers look in the map first, since
    // assigning over an entry would lose the reference it owns.
    CFStringRef name = CFRuntime_CreateString(portName);
    CFMessagePortRef remote = CFMessagePortCreateRemote(NULL, name);
    CFRelease(name);
    if (remote != NULL) {
        gRemotePorts[portName] = remote;
    }
    return remote;
}

void ForgetRemote(const std::string &portName, CFMessagePortRef remote)
{
    // The comparison protects a newer connection: a send served while this one was failing may
    // have opened another port under the same name.
    auto found = gRemotePorts.find(portName);
    if (found != gRemotePorts.end() && found->second == remote) {
        VMIPC_ForgetPort(portName);
    }
}

// A synchronous request waits on a thread of its own while the main thread serves the
// messages that arrive: the receiver may be waiting for one of this process's in turn. The
// thread is on the process's thread list: should a message served meanwhile end the process,
// the exit ends the request and joins the thread.
SInt32 Request(const std::string &portName, CFMessagePortRef remote, CFDataRef data,
               bool synchronous)
{
    // The plain send waits for no reply and serves no messages, so it needs neither a thread nor
    // an entry in gInFlight.
    if (!synchronous) {
        return CFMessagePortSendRequest(remote, 0, data, 1000.0, 1000.0, NULL, NULL);
    }
    auto flight = std::make_shared<InFlight>();
    // A message served during the wait may lead to VMIPC_ForgetPort, which gives up the map's
    // reference to this port.
    flight->remote = (CFMessagePortRef)CFRetain(remote);
    gInFlight[portName] = flight;
    // Stays the result when the thread cannot be started.
    SInt32 rc = kCFMessagePortTransportError;
    CFRunLoopMode replyMode = CFSTR("NSConnectionReplyMode");
    CFThreadsID sender = CFThreads_Start(
        [&rc, remote, data, replyMode, done = &flight->done] {
            CFDataRef reply = NULL;
            rc = CFMessagePortSendRequest(remote, 0, data, 1000.0, 1000.0, replyMode, &reply);
            if (reply != NULL) {
                CFRelease(reply);
            }
            // Comes last in the thread: rc is already written when the main thread is let go.
            VMIPCHandOver_Finish(done);
        },
        [remote] { CFMessagePort_Cancel(remote); });
    if (sender != 0) {
        VMIPCHandOver_ServeUntil(&flight->done);
        // The thread writes to rc in this stack frame, so it must have ended before the function
        // reads rc or returns.
        CFThreads_Join(sender);
    }
    auto found = gInFlight.find(portName);
    // A request to the same destination made by a message served meanwhile may have replaced the
    // entry; that one is left for its own Request to erase.
    if (found != gInFlight.end() && found->second == flight) {
        gInFlight.erase(found);
    }
    // VMIPC_ForgetPort only marked the port because it was in use; with the thread joined, nobody
    // here waits on it any more.
    if (flight->forgotten) {
        CFMessagePortInvalidate(remote);
    }
    CFRelease(remote);
    return rc;
}

// kCFMessagePortIsInvalid when nothing listens under the name. A kept connection whose
// listener went away (the write fails, so nothing was delivered) is replaced once.
SInt32 SendOnce(const std::string &portName, CFDataRef data, bool synchronous)
{
    auto found = gRemotePorts.find(portName);
    // Tells a connection left from an earlier send from one just opened; only the former may have
    // gone stale unnoticed and earns a second try.
    bool kept = found != gRemotePorts.end();
    CFMessagePortRef remote = kept ? found->second : OpenRemote(portName);
    for (;;) {
        if (remote == NULL) {
            return kCFMessagePortIsInvalid;
        }
        SInt32 rc = Request(portName, remote, data, synchronous);
        if (rc == kCFMessagePortSuccess) {
            return rc;
        }
        // Done for every failure, timeouts included, so the next send starts with a new
        // connection. The map's reference may be gone after this, so remote must not be used until
        // it is assigned again.
        ForgetRemote(portName, remote);
        // Only these two codes prove that nothing was delivered. After another error, such as a
        // timeout, the receiver may already have the record, and sending again could deliver it
        // twice.
        bool unsent = rc == kCFMessagePortIsInvalid || rc == kCFMessagePortBecameInvalidError;
        if (!kept || !unsent) {
            return rc;
        }
        // Limits the loop to two attempts: a kept port that became invalid is replaced and the
        // data sent again, and whatever comes of the second send is returned.
        kept = false;
        // A send served meanwhile may have opened a new connection already.
        found = gRemotePorts.find(portName);
        remote = found != gRemotePorts.end() ? found->second : OpenRemote(portName);
    }
}

void PostDistributed(const char *name)
{
    foundation::DistributedNotificationCenter::defaultCenter().postNotificationName(name, "", NULL,
                                                                                    true);
}

}  // namespace

std::string VMIPC_ClientPortName(const ProcessSerialNumber &psn)
{
    // VMIPC_CLIENT_PORT_FORMAT, without the cost of formatting for every message sent.
    static const char prefix[] = VMIPC_PORT_PREFIX ".vmipc.";
    // Two 32-bit numbers take at most 10 digits each and the dot one more, 21 characters in all,
    // so 22 beyond the prefix leave room and the results of to_chars need no check.
    char name[sizeof prefix + 2 * 11];
    memcpy(name, prefix, sizeof prefix - 1);
    char *end = name + sizeof name;
    char *p = std::to_chars(name + sizeof prefix - 1, end, psn.highLongOfPSN).ptr;
    *p++ = '.';
    p = std::to_chars(p, end, psn.lowLongOfPSN).ptr;
    // Built from the range, as no terminator is written. High 1 and low 42 give a name that ends
    // in ".vmipc.1.42".
    return std::string(name, p);
}

void VM_IPC_SendMessageToNamedPort(VMIPCMessage *message, const std::string &portName,
                                   bool synchronous)
{
    const char *fn = "VM_IPC_SendMessageToNamedPort";
    // Waiting serves messages whose handlers may send and take ids themselves. With an id of 5
    // taken before the wait, such a handler could send 6 first, and the receiver would then drop 5
    // as out of order.
    WaitForDestination(portName);  // before the id is taken
    ProcessSerialNumber psn;
    OSErr err = GetCurrentProcess(&psn);
    if (err != noErr) {
        Log("IPC: %s: GetCurrentProcess returned error: %d\n", "SerializeMessage", err);
        Log("IPC: %s: unable to serialize data\n", fn);
        return;
    }
    // Added as unsigned because signed overflow is undefined. The id is used up even if encoding
    // or sending fails below; receivers accept gaps. One counter serves all destinations, so each
    // of them sees growing ids but not consecutive ones.
    gMessageID = (int32)((uint32)gMessageID + 1);
    CFDictionaryRef plist = message->createPropertyList();
    CFDataRef data =
        VMIPCWire_Encode(plist, ProcessSerialNumber_ToInt64(&psn), gMessageID, synchronous);
    CFRelease(plist);
    if (data == NULL) {
        Log("IPC: %s: unable to serialize data\n", fn);
        return;
    }
    SInt32 rc = SendOnce(portName, data, synchronous);
    // Failures end in the log: the function returns nothing, so callers cannot tell whether the
    // message arrived.
    if (rc == kCFMessagePortIsInvalid) {
        Log("IPC: %s: unable to create port, dropping message\n", fn);
    } else if (rc != kCFMessagePortSuccess) {
        NSString *n = message->name();
        Log("IPC: %s: error %d sending message: %s\n", fn, (int)rc,
            n != nullptr ? n->UTF8String().c_str() : "(null)");
    }
    CFRelease(data);
}

// A connection a synchronous request still uses is closed when the request ended: closing it
// now would wait for the request.
void VMIPC_ForgetPort(const std::string &portName)
{
    auto found = gRemotePorts.find(portName);
    if (found == gRemotePorts.end()) {
        return;
    }
    CFMessagePortRef remote = found->second;
    // Out of the map before anything else happens to the port, so that the next send opens a new
    // connection.
    gRemotePorts.erase(found);
    auto flight = gInFlight.find(portName);
    if (flight != gInFlight.end() && flight->second->remote == remote) {
        flight->second->forgotten = true;
    } else {
        CFMessagePortInvalidate(remote);
    }
    // Gives up the reference the map owned; a request under way holds its own.
    CFRelease(remote);
}

// VMIPCCommon

const NSClassInfo &VMIPCCommon::Class()
{
    static const NSClassInfo info("VMIPCCommon", &NSObject::Class());
    return info;
}

VMIPCCommon::~VMIPCCommon() {}

uint64 VMIPCCommon::OwnSerialNumber()
{
    ProcessSerialNumber psn;
    // 0 stands for failure, and dispatchingSender_ uses the same value for "no remote sender".
    return GetCurrentProcess(&psn) == noErr ? ProcessSerialNumber_ToInt64(&psn) : 0;
}

void VMIPCCommon::setAllowIncomingMessages(bool allow)
{
    // Acts only on a change: asking again for the state already in force neither restarts the
    // receiver nor tells the delegate.
    if (allow && messageReceiver_ == nullptr) {
        messageReceiver_ = NSAdopt((new VMIPCMessageReceiver)->initWithDelegate(this));
        messageReceiver_->startReceivingWithPortName(portName());
    } else if (!allow && messageReceiver_ != nullptr) {
        // Taken out of the member before it is stopped; the local keeps the receiver alive until
        // the function ends.
        const NSHolder<VMIPCMessageReceiver> old = std::move(messageReceiver_);
        bool endedBefore = old->stopReceiving();
        // In the other case onMessageReceiverDidTerminate tells the delegate when the receiver has
        // ended.
        if (endedBefore) {
            tellTerminateDelegate();  // no later notice will come
        }
    }
}

void VMIPCCommon::addEntries(const VMIPCEntries &entries, id observer)
{
    // Keeps one row per observer, which the dispatch relies on. Entries are appended without a
    // search for duplicates, so an entry registered twice brings two calls per message.
    for (auto &row : observerTable_) {
        if (row.first == observer) {
            row.second.insert(row.second.end(), entries.begin(), entries.end());
            return;
        }
    }
    observerTable_.emplace_back(observer, entries);
}

void VMIPCCommon::removeEntries(const VMIPCEntries &entries, id observer)
{
    for (auto &row : observerTable_) {
        if (row.first != observer) {
            continue;
        }
        for (const auto &e : entries) {
            std::vector<size_t> matches = e->matchesInObserverArray(row.second);
            // Erased from the back so that the remaining indices stay right, given that they come
            // in ascending order: with matches 1 and 3, removing 3 first leaves 1 where it was.
            for (auto i = matches.rbegin(); i != matches.rend(); ++i) {
                row.second.erase(row.second.begin() + (long)*i);
            }
        }
    }
}

VMIPCEntries VMIPCCommon::entriesForObserver(id observer) const
{
    for (const auto &row : observerTable_) {
        if (row.first == observer) {
            return row.second;
        }
    }
    return {};
}

void VMIPCCommon::postMessage(VMIPCMessage *message, bool)
{
    // Local delivery only, and always direct, so the synchronous flag has no meaning here. The
    // server and the client call this first and then send to the other side.
    dispatchMessageToLocalListeners(message);
}

bool VMIPCCommon::hasEntries(id observer) const
{
    // An observer whose entries were all removed keeps an empty row, so finding the row is not
    // enough.
    for (const auto &row : observerTable_) {
        if (row.first == observer) {
            return !row.second.empty();
        }
    }
    return false;
}

// The calls are those the table asked for when the message came: an observer may add or
// remove entries. An observer whose entries went meanwhile is not called any more.
void VMIPCCommon::dispatchMessageToLocalListeners(VMIPCMessage *message)
{
    // The pointer is kept without a reference to the observer, which is why hasEntries is asked
    // before each use.
    struct Call {
        id observer;
        SEL selector;
    };
    // The calls of most messages fit the array; more move to the vector.
    const size_t kFew = 4;
    Call few[kFew];
    std::vector<Call> many;
    size_t count = 0;
    for (const auto &row : observerTable_) {  // one row per observer
        for (const auto &entry : row.second) {
            if (!message->matches(*entry)) {
                continue;
            }
            const Call call = {row.first, entry->selector()};
            if (count < kFew) {
                few[count] = call;
            } else {
                if (count == kFew) {
                    // Reached at the fifth match: the four collected so far move over, so the
                    // vector holds all calls in order. With six matches, the array fills at 0 to
                    // 3, the fifth triggers the copy and the sixth is just appended.
                    many.assign(few, few + kFew);
                }
                many.push_back(call);
            }
            count++;
        }
    }
    if (count == 0) {
        return;
    }
    const Call *calls = count <= kFew ? few : many.data();
    std::string name = message->name() != nullptr ? message->name()->UTF8String() : "";
    for (size_t i = 0; i < count; i++) {
        if (!hasEntries(calls[i].observer)) {
            // The calls of one observer are adjacent because the table was walked row by row, so
            // the rest of them can be passed over in one go.
            while (i + 1 < count && calls[i + 1].observer == calls[i].observer) {
                i++;
            }
            continue;
        }
        const auto n = NSAdopt(new NSNotification(name, message->object(), message->userInfo()));
        NSSend(calls[i].observer, calls[i].selector, n.get());
    }
}

void VMIPCCommon::onRemoteMessageReceived(const VMIPCWireRecord &record)
{
    // A record that arrives after receiving was switched off is dropped before its id is noted.
    if (!allowIncomingMessages()) {
        return;
    }
    NSDictionary *info = As<NSDictionary>(NSObjectFromPropertyList(record.message));
    const auto message = NSAdopt((new VMIPCMessage)->initWithInfo(info));
    // The id is noted before the dispatch, so a repeat of the same record is refused even if it is
    // served while the first one is still being handled.
    if (!lastMessageIDs_.accept(record.psn, record.messageID)) {
        Warning("IPC: %s: dropping duplicate or out of order message\n",
                "-[VMIPCCommon onRemoteMessageReceived:]");
    } else {
        // Saved and restored because a handler that sends synchronously can have further records
        // served inside this call. Without that, the outer handler would afterwards be checked
        // against the inner record's sender.
        uint64 outer = dispatchingSender_;
        dispatchingSender_ = record.psn;
        dispatchMessageToLocalListeners(message.get());
        dispatchingSender_ = outer;
    }
}

bool VMIPCCommon::senderNamesItself(NSNotification *notification, uint64 *psn) const
{
    NSDictionary *info = notification != nullptr ? notification->userInfo() : nullptr;
    NSNumber *named = info != nullptr ? As<NSNumber>(info->objectForKey(VMIPC_PARAM_PSN)) : nullptr;
    // The number is handed back even when the check fails, so callers may use it only after a true
    // result.
    ProcessSerialNumber p = VMProcessSerialNumberFromNumber(named);
    *psn = ProcessSerialNumber_ToInt64(&p);
    // No remote sender means the message was posted inside this process, which then has to name
    // itself. In a record from process A, only A's number passes; one that names B is dropped, so
    // a process cannot register or remove another.
    uint64 sender = dispatchingSender_ != 0 ? dispatchingSender_ : OwnSerialNumber();
    if (named == nullptr || *psn != sender) {
        Warning("IPC: %s: %s does not name its sender, dropped\n", "VMIPC",
                notification != nullptr ? notification->name().c_str() : "(null)");
        return false;
    }
    return true;
}

void VMIPCCommon::terminateWithDelegate(id delegate, SEL selector)
{
    // Stored before receiving is switched off, since that may report the end at once.
    terminateDelegate_.reset(delegate);
    terminateSelector_ = selector;
    // Also stops a dispatch that is under way: hasEntries is false for the calls still to come.
    observerTable_.clear();
    if (allowIncomingMessages()) {
        setAllowIncomingMessages(false);
    } else {
        // No receiver is running, so no notice of its end will come.
        tellTerminateDelegate();
    }
}

void VMIPCCommon::onMessageReceiverDidTerminate(id)
{
    tellTerminateDelegate();
}

void VMIPCCommon::tellTerminateDelegate()
{
    // Emptied before the call, so the delegate is told at most once per termination; the local
    // keeps it alive meanwhile. A termination without a delegate ends here silently.
    const NSHolder<NSObject> delegate = std::move(terminateDelegate_);
    SEL selector = terminateSelector_;
    terminateSelector_ = nullptr;
    if (delegate != nullptr) {
        NSSend(delegate.get(), selector);
    }
}

// VMIPCServer

const NSClassInfo &VMIPCServer::Class()
{
    // The names must match those given to sel_registerName elsewhere in the server. An argument of
    // the wrong class reaches the handlers as null, which each of them has to accept.
    static const NSClassInfo info(
        "VMIPCServer", &VMIPCCommon::Class(),
        {{"onAddListener:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<VMIPCServer *>(self)->onAddListener(As<NSNotification>(FirstObject(inv)));
              return NSArgument();
          }},
         {"onRemoveListener:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<VMIPCServer *>(self)->onRemoveListener(
                  As<NSNotification>(FirstObject(inv)));
              return NSArgument();
          }},
         {"onClientProcessDeath:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<VMIPCServer *>(self)->onClientProcessDeath(
                  As<VMProcess>(FirstObject(inv)));
              return NSArgument();
          }}});
    return info;
}

VMIPCServer *VMIPCServer::init()
{
    // The row count passed below has to follow this table. The server is an observer in its own
    // table, so control messages reach it by the ordinary dispatch.
    static const VMIPCRegistration table[] = {
        {VM_IPC_ADD_LISTENER_NOTIFICATION, sel_registerName("onAddListener:"), nullptr},
        {VM_IPC_REMOVE_LISTENER_NOTIFICATION, sel_registerName("onRemoveListener:"), nullptr},
    };
    VMIPCCommon::addEntries(VMIPC_ObserverEntriesFromTable(table, 2), this);
    return this;
}

VMIPCServer::~VMIPCServer()
{
    // A process object may be held elsewhere and outlive the server; it must not keep calling an
    // observer that is gone.
    for (auto &[psn, process] : clientProcessDictionary_) {
        process->removeObserverForProcessDeath(this);
    }
}

void VMIPCServer::setAllowIncomingMessages(bool allow)
{
    // The notification below goes out on every call, even when nothing changed. Clients take it as
    // a hint to probe the port themselves.
    VMIPCCommon::setAllowIncomingMessages(allow);
    // The port is already closed (or open) here, so a client that checks finds it so.
    PostDistributed(allowIncomingMessages() ? VM_IPC_SERVER_DID_LAUNCH_NOTIFICATION
                                            : VM_IPC_SERVER_DID_TERMINATE_NOTIFICATION);
}

// A synchronous send serves incoming messages while it waits, which may remove clients or
// terminate the server: the clients are held until every send returned.
void VMIPCServer::postMessage(VMIPCMessage *message, bool synchronously)
{
    VMIPCCommon::postMessage(message, synchronously);
    // Chosen after the local delivery, so registrations changed by local observers already count.
    // A client removed while the loop runs is still sent to.
    const std::vector<NSHolder<VMProcess>> clients = clientsForMessage(message);
    for (const NSHolder<VMProcess> &client : clients) {
        VM_IPC_SendMessageToNamedPort(message, VMIPC_ClientPortName(client->processSerialNumber()),
                                      synchronously);
    }
}

void VMIPCServer::terminateWithDelegate(id delegate, SEL selector)
{
    // Starts from the beginning each time because removeClient erases the entry, which would
    // invalidate an iterator. The key is passed by value, as its node goes away too.
    while (!clientProcessDictionary_.empty()) {
        removeClient(clientProcessDictionary_.begin()->first);
    }
    clientMessageDictionary_.clear();
    VMIPCCommon::terminateWithDelegate(delegate, selector);
}

// Only the first registration of a client process is answered. A client whose process is
// already gone is not kept: nothing would ever tell of its death.
void VMIPCServer::onAddListener(NSNotification *notification)
{
    uint64 psn;
    if (!senderNamesItself(notification, &psn)) {
        return;
    }
    VMIPCEntries table = VMIPCObserverEntry::observerEntryTableFromNotification(notification);
    // Creates the entry for a sender seen for the first time; a known client just gets its list
    // extended.
    VMIPCEntries &registrations = clientMessageDictionary_[psn];
    registrations.insert(registrations.end(), table.begin(), table.end());
    if (clientProcessDictionary_.count(psn) != 0) {
        return;
    }
    ProcessSerialNumber number = ProcessSerialNumber_FromInt64(psn);
    auto process = NSAdopt((new VMProcess)->initWithProcessSerialNumber(number));
    // Observed first, checked second: a death before this call shows in isValid, a later one comes
    // as a notice. The other order would leave a gap in which a death goes unnoticed.
    process->addObserverForProcessDeath(this, sel_registerName("onClientProcessDeath:"));
    if (!process->isValid()) {
        process.reset();
        // registrations refers into this entry and must not be used from here on.
        clientMessageDictionary_.erase(psn);
        return;
    }
    // Entered before the answer is sent: that send may first serve messages, and another
    // registration or the removal of this client must then find it.
    clientProcessDictionary_[psn] = std::move(process);
    ProcessSerialNumber own = ProcessSerialNumber_FromInt64(OwnSerialNumber());
    NSMutableDictionary *info = NSMutableDictionary::dictionary();
    info->setObject(VMNumberWithUInt64(own.highLongOfPSN, own.lowLongOfPSN), VMIPC_PARAM_PSN);
    VMIPCMessage *connected = VMIPCMessage::messageWithName(
        String(VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION),
        VMProcess::currentProcess() != nullptr ? VMProcess::currentProcess()->bundleIdentifier()
                                               : nullptr,
        info);
    // The client learns the server's serial number from this answer and starts watching the
    // server's process with it.
    VM_IPC_SendMessageToNamedPort(connected, VMIPC_ClientPortName(number), false);
}

void VMIPCServer::onRemoveListener(NSNotification *notification)
{
    uint64 psn;
    if (!senderNamesItself(notification, &psn)) {
        return;
    }
    if (BoolValue(notification->userInfo()->objectForKey(VMIPC_PARAM_ALL_MESSAGES))) {
        removeClient(psn);
        return;
    }
    auto found = clientMessageDictionary_.find(psn);
    // Nothing is registered for this sender, so there is nothing to remove.
    if (found == clientMessageDictionary_.end()) {
        return;
    }
    VMIPCEntries &registrations = found->second;
    for (const auto &e : VMIPCObserverEntry::observerEntryTableFromNotification(notification)) {
        std::vector<size_t> matches = e->matchesInObserverArray(registrations);
        // Back to front, for the reason given in removeEntries: earlier erasures must not shift
        // the indices still to come.
        for (auto i = matches.rbegin(); i != matches.rend(); ++i) {
            registrations.erase(registrations.begin() + (long)*i);
        }
    }
    // A client without registrations is dropped as a whole; if it registers later, it counts as
    // new and is answered again.
    if (registrations.empty()) {
        removeClient(psn);
    }
}

std::vector<NSHolder<VMProcess>> VMIPCServer::clientsForMessage(VMIPCMessage *message) const
{
    std::vector<NSHolder<VMProcess>> clients;
    for (const auto &[psn, registrations] : clientMessageDictionary_) {
        auto process = clientProcessDictionary_.find(psn);
        // Registrations without a known process are passed over. A client is listed once however
        // many of its entries match; its own dispatch then finds the observers.
        if (process != clientProcessDictionary_.end() &&
            std::any_of(registrations.begin(), registrations.end(),
                        [&](const auto &entry) { return message->matches(*entry); })) {
            clients.push_back(process->second);
        }
    }
    return clients;
}

// Harmless for an unknown number. lastMessageIDs_ is left alone on purpose of the protocol: a
// client that merely unregistered still runs and its ids go on growing, so old records stay
// refused.
void VMIPCServer::removeClient(uint64 psn)
{
    clientMessageDictionary_.erase(psn);
    VMIPC_ForgetPort(VMIPC_ClientPortName(ProcessSerialNumber_FromInt64(psn)));
    auto found = clientProcessDictionary_.find(psn);
    if (found == clientProcessDictionary_.end()) {
        return;
    }
    // Held here while the map entry goes, so the process object is still there for the last call.
    const NSHolder<VMProcess> process = std::move(found->second);
    clientProcessDictionary_.erase(found);
    process->removeObserverForProcessDeath(this);
}

// A dead client's ids are forgotten too: its pid may come back with a new process.
void VMIPCServer::onClientProcessDeath(VMProcess *process)
{
    if (process == nullptr) {
        return;
    }
    // Read before the removal, which gives up the dictionary's hold on the process object.
    uint64 psn = ProcessSerialNumber_ToInt64(&process->processSerialNumber());
    removeClient(psn);
    lastMessageIDs_.forget(psn);
}

// VMIPCClient

const NSClassInfo &VMIPCClient::Class()
{
    static const NSClassInfo info(
        "VMIPCClient", &VMIPCCommon::Class(),
        {{"onConnectedToServer:", "v@:@",
          [](id self, NSInvocation &inv) {
              static_cast<VMIPCClient *>(self)->onConnectedToServer(
                  As<NSNotification>(FirstObject(inv)));
              return NSArgument();
          }},
         {"onServerDidTerminate:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<VMIPCClient *>(self)->onServerDidTerminate(FirstObject(inv));
              return NSArgument();
          }}});
    return info;
}

VMIPCClient *VMIPCClient::init()
{
    auto &center = foundation::DistributedNotificationCenter::defaultCenter();
    // Both callbacks capture this, so the destructor has to remove them. A server that already
    // runs is not looked for here; that happens when incoming messages are switched on or off, or
    // at a notification.
    launchToken_ = center.addObserver(
        [this](const std::string &, const std::string &) { onServerApplicationDidLaunch(nullptr); },
        VM_IPC_SERVER_DID_LAUNCH_NOTIFICATION);
    terminateToken_ = center.addObserver(
        [this](const std::string &, const std::string &) {
            onServerApplicationDidTerminate(nullptr);
        },
        VM_IPC_SERVER_DID_TERMINATE_NOTIFICATION);
    static const VMIPCRegistration table[] = {
        {VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION, sel_registerName("onConnectedToServer:"),
         nullptr},
    };
    // The base version, so nothing is sent now. updateServerConnection later sends this row along
    // with the others, which is how the server comes to know that the client wants its answer.
    VMIPCCommon::addEntries(VMIPC_ObserverEntriesFromTable(table, 1), this);
    return this;
}

VMIPCClient::~VMIPCClient()
{
    auto &center = foundation::DistributedNotificationCenter::defaultCenter();
    center.removeObserver(launchToken_);
    center.removeObserver(terminateToken_);
    // Ends the watch on the server process, which would otherwise call a client that is gone.
    setServerProcess(nullptr);
}

std::string VMIPCClient::portName() const
{
    // Built by the function the server uses to address a client, so both arrive at the same name.
    return VMIPC_ClientPortName(ProcessSerialNumber_FromInt64(OwnSerialNumber()));
}

void VMIPCClient::setAllowIncomingMessages(bool allow)
{
    // The port is opened or closed first: updateServerConnection acts on the new state, and the
    // server's answer to a registration needs an open port.
    VMIPCCommon::setAllowIncomingMessages(allow);
    updateServerConnection();
}

// A client switched off stays "connected" (its posts still go to the server) although the
// server dropped its registrations; switched on again it sends them all again, else the
// server would never send it anything.
void VMIPCClient::updateServerConnection()
{
    // The port itself is asked, not the event that led here, so launch, termination and death
    // notices may come in any order or more than once.
    bool up = ServerIsUp();
    if (!up) {
        // The kept connection leads to a server that is gone. A new server starts without
        // registrations, and the cleared isConnected_ makes the client send them all.
        VMIPC_ForgetPort(VMIPC_SERVER_PORT_NAME);
        registrationsDropped_ = false;
    }
    if (!allowIncomingMessages()) {
        if (!up) {
            isConnected_ = false;
        } else if (isConnected_) {
            VMIPCMessage *remove = VMIPCMessage::messageWithName(
                String(VM_IPC_REMOVE_LISTENER_NOTIFICATION), nullptr, ControlInfo(nullptr, true));
            VM_IPC_SendMessageToNamedPort(remove, VMIPC_SERVER_PORT_NAME, false);
            registrationsDropped_ = true;
        }
        // A client that does not receive has no use for the death notice; the server's answer to
        // the next registration sets the process again.
        setServerProcess(nullptr);
    } else if (!up) {
        isConnected_ = false;
    } else if (!isConnected_ || registrationsDropped_) {
        // Both flags are set before the send, which may serve messages first: an update that
        // re-enters here then does not register everything a second time.
        isConnected_ = true;
        registrationsDropped_ = false;
        VMIPCEntries all;
        // Includes the client's own row from init, without which the server's answer would not
        // match a registration.
        for (const auto &row : observerTable_) {
            all.insert(all.end(), row.second.begin(), row.second.end());
        }
        sendObserverEntries(all, true);
    }
}

void VMIPCClient::sendObserverEntries(const VMIPCEntries &entries, bool isAddEvent)
{
    const char *name =
        isAddEvent ? VM_IPC_ADD_LISTENER_NOTIFICATION : VM_IPC_REMOVE_LISTENER_NOTIFICATION;
    VMIPCMessage *m =
        VMIPCMessage::messageWithName(String(name), nullptr, ControlInfo(&entries, false));
    VM_IPC_SendMessageToNamedPort(m, VMIPC_SERVER_PORT_NAME, false);
}

void VMIPCClient::addEntries(const VMIPCEntries &entries, id observer)
{
    VMIPCCommon::addEntries(entries, observer);
    // Entries added while not connected stay in the local table; updateServerConnection sends the
    // whole table when the connection is made.
    if (isConnected_) {
        sendObserverEntries(entries, true);
    }
}

void VMIPCClient::removeEntries(const VMIPCEntries &entries, id observer)
{
    VMIPCCommon::removeEntries(entries, observer);
    if (isConnected_) {
        sendObserverEntries(entries, false);
    }
}

void VMIPCClient::postMessage(VMIPCMessage *message, bool synchronously)
{
    VMIPCCommon::postMessage(message, synchronously);
    // The server delivers the message to its own observers and does not pass it on to other
    // clients, since onRemoteMessageReceived dispatches locally only.
    if (isConnected_) {
        VM_IPC_SendMessageToNamedPort(message, VMIPC_SERVER_PORT_NAME, synchronously);
    }
}

void VMIPCClient::onConnectedToServer(NSNotification *notification)
{
    uint64 psn;
    if (!senderNamesItself(notification, &psn)) {
        return;
    }
    // This answer is the client's only source for the server's serial number; the port name does
    // not contain it.
    VMProcess *server = VMProcess::processWithSerialNumber(ProcessSerialNumber_FromInt64(psn));
    setServerProcess(server);
}

void VMIPCClient::setServerProcess(VMProcess *process)
{
    // The old process loses its observer before the hold on it is given up. Null is a valid
    // argument and just ends the watch.
    if (serverProcess_ != nullptr) {
        serverProcess_->removeObserverForProcessDeath(this);
    }
    serverProcess_.reset(process);
    if (serverProcess_ != nullptr) {
        serverProcess_->addObserverForProcessDeath(this, sel_registerName("onServerDidTerminate:"));
    }
}

void VMIPCClient::onServerApplicationDidLaunch(NSNotification *)
{
    updateServerConnection();
}

void VMIPCClient::onServerApplicationDidTerminate(NSNotification *)
{
    updateServerConnection();
}

void VMIPCClient::onServerDidTerminate(id)
{
    // Covers a server that ended without announcing it; if another one already listens, the probe
    // finds it.
    updateServerConnection();
}

// Entry points

VMIPCCommon *VMIPC_Endpoint(void)
{
    return gEndpoint;
}

static void ReplaceEndpoint(VMIPCCommon *endpoint)
{
    // The new endpoint is already built at this point, but it does not receive yet: its port opens
    // only with VMIPC_SetAllowIncomingMessages.
    if (gEndpoint != nullptr) {
        VMIPC_Terminate(nullptr, nullptr);
    }
    gEndpoint = endpoint;
}

void VMIPC_CreateServer(void)
{
    ReplaceEndpoint((new VMIPCServer)->init());
}

void VMIPC_CreateClient(void)
{
    ReplaceEndpoint((new VMIPCClient)->init());
}

void VMIPC_SetAllowIncomingMessages(bool allow)
{
    if (gEndpoint != nullptr) {
        gEndpoint->setAllowIncomingMessages(allow);
    }
}

void VMIPC_Terminate(id delegate, SEL selector)
{
    // Takes over the reference owned by the global, which is cleared before the termination
    // starts. Handlers and the delegate then find no endpoint, and a nested call does nothing.
    // With no endpoint to begin with, the delegate is not told.
    const NSHolder<VMIPCCommon> endpoint = NSHolder<VMIPCCommon>::Adopt(gEndpoint);
    gEndpoint = nullptr;
    if (endpoint != nullptr) {
        endpoint->terminateWithDelegate(delegate, selector);
    }
}

VMIPCEntries VMIPC_ObserverEntriesFromTable(const VMIPCRegistration *table, size_t rows)
{
    VMIPCEntries entries;
    for (size_t i = 0; i < rows; i++) {
        entries.emplace_back(VMIPCObserverEntry::entryWithName(
            String(table[i].name), String(table[i].object), table[i].selector));
    }
    return entries;
}

void VMIPC_Listen(id observer, const VMIPCRegistration *table, size_t rows)
{
    // Without an endpoint nothing is registered, and nothing is remembered for one created later.
    if (gEndpoint != nullptr) {
        gEndpoint->addEntries(VMIPC_ObserverEntriesFromTable(table, rows), observer);
    }
}

void VMIPC_Unlisten(id observer, const VMIPCRegistration *table, size_t rows)
{
    if (gEndpoint != nullptr) {
        // The entries are built anew from the table, so the stored ones are found by
        // matchesInObserverArray and not by identity.
        gEndpoint->removeEntries(VMIPC_ObserverEntriesFromTable(table, rows), observer);
    }
}

void VMIPC_SetListening(id observer, const VMIPCRegistration *table, size_t rows, bool listen,
                        bool *listening)
{
    // The caller's flag guards against a second registration, which addEntries would append and
    // which would double each call.
    if (*listening == listen) {
        return;
    }
    if (listen) {
        VMIPC_Listen(observer, table, rows);
    } else {
        VMIPC_Unlisten(observer, table, rows);
    }
    *listening = listen;
}

// Held for the post: a message served while a synchronous send waits may terminate it.
static void Post(const char *name, const char *object, NSDictionary *userInfo, bool synchronously)
{
    const NSHolder<VMIPCCommon> endpoint(gEndpoint);
    // Without an endpoint the post is dropped silently, local observers included.
    if (endpoint != nullptr) {
        endpoint->postMessage(VMIPCMessage::messageWithName(String(name), String(object), userInfo),
                              synchronously);
    }
}

void VMIPC_PostMessage(const char *name, const char *object, NSDictionary *userInfo)
{
    Post(name, object, userInfo, false);
}

void VMIPC_PostMessageSynchronously(const char *name, const char *object, NSDictionary *userInfo)
{
    // Handlers of incoming messages can run before this returns, so callers must be ready to find
    // their own state changed.
    Post(name, object, userInfo, true);
}
