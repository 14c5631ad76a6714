// The devices of the client machine lent to a VM on a remote server: each one is opened here
// and carried over a connection to the server's "remoteDevice" service, authenticated with a
// console ticket of the VM.
#pragma once

#include <sigc++/sigc++.h>

#include <map>
#include <memory>

#include "cuiError.h"
#include "cuiWeakPtr.h"
#include "utfString.h"

struct RemoteDevice;

namespace cui {

class VM;
struct VMTicket;

class RemoteDeviceMgr : public sigc::trackable {
public:
    // One client-device connection that this console holds.
    struct DeviceInfo {
        utf::string clientPath;
        bool isFile = false;
    };

    // The VM outlives the manager.
    explicit RemoteDeviceMgr(VM *vm);
    RemoteDeviceMgr(const RemoteDeviceMgr &) = delete;
    RemoteDeviceMgr &operator=(const RemoteDeviceMgr &) = delete;
    // Closes every connection; a USB connection reports its end within the close.
    virtual ~RemoteDeviceMgr();

    VM *GetVM() const { return mVM; }
    // Whether the key has a connection, starting or up.
    virtual bool HasDevice(const utf::string &key) const;
    // Asked only after HasDevice answered true.
    virtual DeviceInfo GetDeviceInfo(const utf::string &key) const;
    // Closes the key's connection, if any; its end is reported to the connection's current
    // abort or disconnect slot.
    void Disconnect(const utf::string &key);
    // Connects the device with key ("USB:" and a USB device string, or the key of a CD/DVD
    // or floppy drive of the VM) from the local name. Until the connection is up, failures
    // go to abort; done is called once it is up; its end then goes to disconnect.
    void Connect(const utf::string &key, bool isFile, const utf::string &name, DoneSlot done,
                 AbortSlot abort, AbortSlot disconnect);

private:
    friend struct RemoteDeviceMgrTestAccess;

    struct DeviceEntry {
        utf::string key;
        utf::string name;
        bool isFile = false;
        DoneSlot done;
        AbortSlot abort;
        AbortSlot disconnect;
    };
    // A connection asked for, while its ticket is pending.
    struct Request {
        DeviceEntry entry;
        int floppyIndex = 0;
    };
    // The client data of one connection, from its start until its end is reported.
    struct CallbackData {
        WeakPtr<RemoteDeviceMgr> mgr;
        RemoteDevice *handle = nullptr;
    };

    void OnTicketAcquired(const VMTicket &ticket, const utf::string &cfgPath, utf::string cnxName,
                          int type, bool isFile, utf::string name,
                          std::shared_ptr<Request> request);
    static void OnConnected(void *clientData, RemoteDevice *handle);
    static void OnDisconnected(void *clientData, int reason, int code);
    // The local device of the request, or null after the request's abort.
    RemoteDevice *OpenLocal(int type, const Request &request);

    std::map<RemoteDevice *, DeviceEntry> mConnections;
    std::map<utf::string, RemoteDevice *> mHandles;
    VM *mVM;
};

}  // namespace cui
