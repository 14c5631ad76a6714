// The disk mounter: its start (dmStartUp.h), then the application's event loop.
#include "appKitDisplayServer.h"
#include "dmStartUp.h"
#include "unicode.h"

int main(int argc, char **argv)
{
    AppKit_OfferDisplayServer();
    Unicode_Init(argc, &argv, NULL);
    return DiskMounterMain(argc, argv);
}
