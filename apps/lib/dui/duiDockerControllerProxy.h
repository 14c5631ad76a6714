// The listener for the requests of every Docker that concern the whole application: running a
// guest program and quitting the host application.
#pragma once

#include "foundationObject.h"

class NSNotification;

class DUIDockerControllerProxy : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Listens for "runGuestProgram" and "systemQuit" from every Docker.
    void connect();
    // Stops watching for a cancelled termination, then stops listening.
    void disconnect();
    bool isConnected() const { return listening_; }

    void onRunGuestProgram(NSNotification *message);
    // Asks the application to terminate; a cancelled termination is told to the Dockers.
    void onSystemQuit(NSNotification *message);
    void onTerminateCancelled(NSNotification *notification);

protected:
    ~DUIDockerControllerProxy() override;

private:
    void stopWatchingTermination();

    bool listening_ = false;
    bool watchingTermination_ = false;
};
