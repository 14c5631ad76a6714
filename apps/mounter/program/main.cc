// The disk mounter: its start (dmStartUp.h), then the application's event loop.
#include <unistd.h>

#include "appKitDisplayServer.h"
#include "dmStartUp.h"
#include "unicode.h"

int main(int argc, char **argv)
{
    // The mount helper holds the privileged part: a mounter left set-user-ID by an older
    // installation gives those rights up for good before anything else.
    if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
        return 1;
    }
    AppKit_OfferDisplayServer();
    Unicode_Init(argc, &argv, NULL);
    return DiskMounterMain(argc, argv);
}
