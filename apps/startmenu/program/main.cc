// The start-menu application: its start (hsStartUp.h), then the application's event loop.
#include "appKitApplication.h"
#include "appKitDisplayServer.h"
#include "hsStartUp.h"

int main(int argc, char **argv)
{
    AppKit_OfferDisplayServer();
    StartMenuStartUp();
    int result = NSApplicationMain(argc, const_cast<const char **>(argv));
    StartMenuBaseShutDown();
    return result;
}
