// The disk mounter: its start (dmStartUp.h), then the application's event loop.
#include "appKitGtk.h"
#include "dmStartUp.h"
#include "unicode.h"

int main(int argc, char **argv)
{
    AppKitGtk_Offer();
    Unicode_Init(argc, &argv, NULL);
    return DiskMounterMain(argc, argv);
}
