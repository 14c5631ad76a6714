// The main application's end of the Dock proxy applications of one VM: it hears their
// application events once connected.
#pragma once

#include <string>

#include "foundationObject.h"

namespace dui {
class SeamworkMgr;
}

class DUIDockerAppProxy : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDockerAppProxy", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIDockerAppProxy *initWithSeamworkMgr(dui::SeamworkMgr *mgr, const std::string &vmUUID)
    {
        mgr_ = mgr;
        vmUUID_ = vmUUID;
        return this;
    }
    void connect() { connected_ = true; }
    void disconnect() { connected_ = false; }
    bool isConnected() const { return connected_; }
    const std::string &vmUUID() const { return vmUUID_; }

private:
    dui::SeamworkMgr *mgr_ = nullptr;
    std::string vmUUID_;
    bool connected_ = false;
};
