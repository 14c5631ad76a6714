// The listener for the Dock proxy applications of guest applications: it serves them once
// connected.
#pragma once

#include "foundationObject.h"

class DUIDockerControllerProxy : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIDockerControllerProxy", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    void connect() { connected_ = true; }
    void disconnect() { connected_ = false; }
    bool isConnected() const { return connected_; }

private:
    bool connected_ = false;
};
