// The devices of the client machine that a VM can use.
#pragma once

#include <sigc++/sigc++.h>

#include "utfString.h"

namespace cui {

class VM;

class RemoteDeviceMgr : public sigc::trackable {
public:
    // One client-device connection that this console holds.
    struct DeviceInfo {
        utf::string clientPath;
        bool isFile = false;
    };

    explicit RemoteDeviceMgr(VM *vm);
    virtual ~RemoteDeviceMgr();

    VM *GetVM() const { return mVM; }
    // Whether this console holds the client connection of the device with key.
    virtual bool HasDevice(const utf::string &key) const;
    // Asked only after HasDevice answered true.
    virtual DeviceInfo GetDeviceInfo(const utf::string &key) const;

private:
    VM *mVM;
};

}  // namespace cui
