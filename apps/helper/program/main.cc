// The helper application: its start (hxStartUp.h), then the application's event loop.
#include "appKitApplication.h"
#include "hxStartUp.h"

int main(int argc, char **argv)
{
    HelperStartUp(argc, argv);
    return NSApplicationMain(argc, const_cast<const char **>(argv));
}
