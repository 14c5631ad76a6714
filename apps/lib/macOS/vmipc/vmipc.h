// VMIPC: the publish-and-subscribe message service between the processes of one session.
// One process holds the server endpoint, others hold clients; a posted message reaches the
// poster's own observers first, then the other side (client to server, server to every client
// registered for it). Each receiving endpoint owns a named message port served by a receiver
// thread; everything else runs on the main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vmProcess.h"
#include "vmipcMessage.h"
#include "vmipcWireRecord.h"

#define VMIPC_PORT_PREFIX "com.ombrix"
#define VMIPC_SERVER_PORT_NAME VMIPC_PORT_PREFIX ".vmipc.server2"
#define VMIPC_CLIENT_PORT_FORMAT VMIPC_PORT_PREFIX ".vmipc.%u.%u"

#define VMIPC_MESSAGE_NAME_KEY "name"
#define VMIPC_MESSAGE_OBJECT_KEY "object"
#define VMIPC_MESSAGE_USER_INFO_KEY "userInfo"

#define VM_IPC_ADD_LISTENER_NOTIFICATION "VM_IPC_ADD_LISTENER_NOTIFICATION"
#define VM_IPC_REMOVE_LISTENER_NOTIFICATION "VM_IPC_REMOVE_LISTENER_NOTIFICATION"
#define VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION "VM_IPC_CONNECTED_TO_SERVER_NOTIFICATION"
#define VM_IPC_SERVER_DID_LAUNCH_NOTIFICATION "VM_IPC_SERVER_DID_LAUNCH_NOTIFICATION"
#define VM_IPC_SERVER_DID_TERMINATE_NOTIFICATION "VM_IPC_SERVER_DID_TERMINATE_NOTIFICATION"
#define VMIPC_PARAM_MSG_TABLE "VM_IPC_PARAM_MSG_TABLE"
#define VMIPC_PARAM_PSN "VM_IPC_PARAM_PSN"
#define VMIPC_PARAM_ALL_MESSAGES "VM_IPC_PARAM_ALL_MESSAGES"

// The client port name of a serial number.
std::string VMIPC_ClientPortName(const ProcessSerialNumber &psn);
// Sends the message as one wire record to the named port (the process-wide message id
// counter grows first); a synchronous send waits until the receiver dispatched it, and
// dispatches meanwhile the messages this process's receiver hands over (the receiver may be
// waiting for one of them). A send to a port that a synchronous send waits for starts once
// that one ended. Main thread only. Failures are logged and the message is lost.
void VM_IPC_SendMessageToNamedPort(VMIPCMessage *message, const std::string &portName,
                                   bool synchronous);

// Closes the connection kept open to the named port, if any.
void VMIPC_ForgetPort(const std::string &portName);

// What a receiver tells its endpoint, on the main thread.
class VMIPCMessageReceiverDelegate {
public:
    virtual void onRemoteMessageReceived(const VMIPCWireRecord &record) = 0;
    virtual void onMessageReceiverDidTerminate(id ignored) = 0;

protected:
    ~VMIPCMessageReceiverDelegate() = default;
};

class VMIPCCommon;

class VMIPCMessageReceiver : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // The delegate is retained until the receiver thread has ended.
    VMIPCMessageReceiver *initWithDelegate(VMIPCCommon *delegate);
    // Ignored while a thread exists. Returns once the thread made its port (or failed to).
    void startReceivingWithPortName(const std::string &portName);
    // Asks the thread to stop and waits until its port is closed; the delegate is told on the
    // main thread when the thread has ended. TRUE when it had ended (and the delegate was
    // told) before: the port could not be made.
    bool stopReceiving();
    // FALSE once the main thread heard that the thread ended (or before it started).
    bool isReceiving() const;

    struct Worker;

protected:
    ~VMIPCMessageReceiver() override;

private:
    NSHolder<VMIPCCommon> delegate_;  // and the endpoint holds this receiver until it stops
    std::shared_ptr<Worker> messageReceiverThread_;
};

class VMIPCCommon : public NSObject, public VMIPCMessageReceiverDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    virtual void setAllowIncomingMessages(bool allow);
    bool allowIncomingMessages() const { return messageReceiver_ != nullptr; }
    VMIPCMessageReceiver *messageReceiver() const { return messageReceiver_.get(); }
    // The observer is not retained: it removes its entries before it goes.
    virtual void addEntries(const VMIPCEntries &entries, id observer);
    // Removes every entry of the observer that one of the given entries matches.
    virtual void removeEntries(const VMIPCEntries &entries, id observer);
    // Delivers to the local observers; the subclasses then send it on.
    virtual void postMessage(VMIPCMessage *message, bool synchronously);
    virtual void terminateWithDelegate(id delegate, SEL selector);
    // Empty for an endpoint that has no port.
    virtual std::string portName() const { return std::string(); }

    void onRemoteMessageReceived(const VMIPCWireRecord &record) override;
    void onMessageReceiverDidTerminate(id ignored) override;
    void dispatchMessageToLocalListeners(VMIPCMessage *message);

    // The entries of an observer (empty when it has none).
    VMIPCEntries entriesForObserver(id observer) const;
    bool hasEntries(id observer) const;
    const VMIPCLastMessageIDs &lastMessageIDs() const { return lastMessageIDs_; }

protected:
    ~VMIPCCommon() override;
    // The serial number of the process whose message is being dispatched (this process for
    // local posts): what a control message must name as its sender.
    uint64 dispatchingSender() const { return dispatchingSender_; }
    // TRUE when the "VM_IPC_PARAM_PSN" of the notification is its sender's; logged if not.
    bool senderNamesItself(NSNotification *notification, uint64 *psn) const;
    void tellTerminateDelegate();
    static uint64 OwnSerialNumber();

    std::vector<std::pair<id, VMIPCEntries>> observerTable_;
    VMIPCLastMessageIDs lastMessageIDs_;
    NSHolder<VMIPCMessageReceiver> messageReceiver_;
    NSHolder<NSObject> terminateDelegate_;
    SEL terminateSelector_ = nullptr;

private:
    uint64 dispatchingSender_ = 0;
};

class VMIPCServer : public VMIPCCommon {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMIPCServer *init();

    void setAllowIncomingMessages(bool allow) override;
    void postMessage(VMIPCMessage *message, bool synchronously) override;
    void terminateWithDelegate(id delegate, SEL selector) override;
    std::string portName() const override { return VMIPC_SERVER_PORT_NAME; }

    void onAddListener(NSNotification *notification);
    void onRemoveListener(NSNotification *notification);
    // Each client with a matching registration, once, held.
    std::vector<NSHolder<VMProcess>> clientsForMessage(VMIPCMessage *message) const;
    void removeClient(uint64 psn);
    void onClientProcessDeath(VMProcess *process);

    size_t clientCount() const { return clientProcessDictionary_.size(); }

protected:
    ~VMIPCServer() override;

private:
    std::map<uint64, VMIPCEntries> clientMessageDictionary_;
    std::map<uint64, NSHolder<VMProcess>> clientProcessDictionary_;
};

class VMIPCClient : public VMIPCCommon {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    VMIPCClient *init();

    void setAllowIncomingMessages(bool allow) override;
    void addEntries(const VMIPCEntries &entries, id observer) override;
    void removeEntries(const VMIPCEntries &entries, id observer) override;
    void postMessage(VMIPCMessage *message, bool synchronously) override;
    std::string portName() const override;

    void updateServerConnection();
    void sendObserverEntries(const VMIPCEntries &entries, bool isAddEvent);
    void onConnectedToServer(NSNotification *notification);
    void onServerApplicationDidLaunch(NSNotification *notification);
    void onServerApplicationDidTerminate(NSNotification *notification);
    void onServerDidTerminate(id process);

    bool isConnected() const { return isConnected_; }
    VMProcess *serverProcess() const { return serverProcess_.get(); }

protected:
    ~VMIPCClient() override;

private:
    void setServerProcess(VMProcess *process);
    bool isConnected_ = false;
    bool registrationsDropped_ = false;  // told the server to drop them, still "connected"
    NSHolder<VMProcess> serverProcess_;
    int launchToken_ = 0;
    int terminateToken_ = 0;
};

// One row of a registration table: message name, selector, object string (or null).
struct VMIPCRegistration {
    const char *name;
    SEL selector;
    const char *object;
};

// The process's endpoint (nil before VMIPC_CreateServer or VMIPC_CreateClient).
VMIPCCommon *VMIPC_Endpoint(void);
void VMIPC_CreateServer(void);
void VMIPC_CreateClient(void);
void VMIPC_SetAllowIncomingMessages(bool allow);
// Terminates and releases the endpoint; the delegate (may be nil) is sent selector on the
// main thread once the endpoint's receiver thread has ended.
void VMIPC_Terminate(id delegate, SEL selector);
void VMIPC_Listen(id observer, const VMIPCRegistration *table, size_t rows);
void VMIPC_Unlisten(id observer, const VMIPCRegistration *table, size_t rows);
// Listens or stops listening, as *listening says it does not yet; *listening follows.
void VMIPC_SetListening(id observer, const VMIPCRegistration *table, size_t rows, bool listen,
                        bool *listening);
// name is required; object and userInfo may be null.
void VMIPC_PostMessage(const char *name, const char *object, NSDictionary *userInfo);
void VMIPC_PostMessageSynchronously(const char *name, const char *object, NSDictionary *userInfo);
VMIPCEntries VMIPC_ObserverEntriesFromTable(const VMIPCRegistration *table, size_t rows);
