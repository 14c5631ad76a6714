// The network adapter item: how the adapter reaches the host (bridged, NAT, host-only or a
// custom bridge to a chosen host interface), its MAC address with the checks and texts the
// settings window shows, and the set-up of a custom bridge through the host's bridge daemon,
// which may need the user's administrator right.
#pragma once

#include <stddef.h>

#include "brtalkClientApi.h"
#include "duiVMDeviceRemovableProxy.h"

namespace cui::vmdevice {
class NIC;
}

class DUIVMDeviceNICProxy : public DUIVMDeviceRemovableProxy {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // An adapter that is not connected now, committed at once unless autocommit is held; nil
    // without a network-adapter list or room. Autoreleased.
    static DUIVMDeviceNICProxy *addedNICWithEditableFactory(DUIVM *factory);
    // The same on a new item; nil (the item to be released) when nothing could be added.
    DUIVMDeviceNICProxy *initAddedNICWithEditableFactory(DUIVM *factory);

    // 0 bridged, 1 NAT, 2 host-only, 3 custom; 4 to 7, further kinds of the model, are
    // passed through with a warning. 0 without the device; a type outside 0..7 stops the
    // program.
    int hostIF();
    void setHostIF(int hostIF);
    NSString *customZIRizKey();
    void setCustomZIRizKey(NSString *key);
    NSString *bsdName();
    void setBsdName(NSString *name);
    NSString *displayName();
    void setDisplayName(NSString *name);
    NSString *address();
    // Nil or empty stores "".
    void setAddress(NSString *address);
    // The address while it is static and not empty, else nil.
    NSString *staticAddress();
    // Non-empty: a static address; nil or empty: back to a generated one.
    void setStaticAddress(NSString *address);
    // A fresh address the model makes, none this VM's adapters have.
    NSString *generateAddress();
    NSString *hostIFName();
    bool prohibitOtherOUI();
    // An empty address is valid; otherwise the model's check, with the reason in *error.
    bool validateStaticAddress(NSString **address, NSError **error);
    // Why the address cannot be changed now; nil while the VM is off.
    NSString *staticAddressWarning();

    // Asks the bridge daemon for the bridge of the current bsdName and stores its network
    // key as a custom bridge; a failure is reported to the user once.
    void setCustomHostIF();

    // Bridge daemon. done gets 1 once connected (at once when already connected); abort is
    // called when the daemon closes the connection.
    bool connectWithContext(void *context, BRTalkClientStateCb done,
                            BRTalkClientDisconnectCb abort);
    // NO without a connection, without the user's authentication token, or (with
    // checkAuthorization) when the user refuses the administrator right.
    bool createBridgeForAdapter(const char *bsdName, NSString *adapterName, bool checkAuthorization,
                                void *context, BRTalkCreateDoneCb done, BRTalkAbortCb abort);
    bool isRequestPending() const { return brtalkRequest != nullptr; }
    void onRequestEnded();
    void cancelRequest();
    void closeConnection();

    NSString *imageName() override;
    NSString *statusBarImageName() override;
    NSArray *warningReasons() override;
    bool isEditableProperty(const std::string &key) override;
    static const std::vector<std::string> &deviceKeys();
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;
    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

    // Null without the device.
    cui::vmdevice::NIC *deviceNIC();

protected:
    ~DUIVMDeviceNICProxy() override;

private:
    void setCustomHostIFAndZIRizKey(const char *key);
    void onBRTalkConnectDone();
    void onBRTalkConnectNeedsPassword();
    void onBRTalkValidationFailed();
    // Wipes and frees the token of the request that ended.
    void forgetAuthToken();

    static void OnConnectState(void *context, uint32 status);
    static void OnConnectionClosed(void *context);
    static void OnFirstCreateDone(void *context, uint32 status, const char *adapterName,
                                  const uint8 *token, size_t tokenLength, const char *key);
    static void OnAuthorizedCreateDone(void *context, uint32 status, const char *adapterName,
                                       const uint8 *token, size_t tokenLength, const char *key);
    static void OnCreateAborted(void *context, const char *adapterName);

    BRTalkClient *brtalkHandle = nullptr;    // owned
    BRTalkRequest *brtalkRequest = nullptr;  // the client's
    // The token the pending request carries; it must outlive the request.
    void *authToken = nullptr;
    size_t authTokenLength = 0;
};
