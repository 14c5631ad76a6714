// The start-menu application: its start (hsStartUp.h), then the application's event loop.
// One runs for each user: a second start while one runs ends at once. "--help" prints the
// usage.
#include "appKitApplication.h"
#include "appKitDisplayServer.h"
#include "hsStartUp.h"
#include "log.h"
#include "vmipcPrefs.h"

namespace {

const char kUsage[] =
    "Usage: ombrix-halvarStartMenu\n"
    "The start menu of Ombrix Halvar: a status item whose menu lists the virtual machines and\n"
    "starts them through Ombrix Halvar or its Helper. Ombrix Halvar starts it; one copy runs\n"
    "for each user, and a second start while one runs ends at once.\n"
    "\n"
    "  --help  prints this text.\n";

}  // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> args = NSApplication_ReadOptions(argc, argv, kUsage, {});
    const int inbox = NSApplication_OpenInboxOrHandOver(VMStartMenuBundleIdentifier,
                                                        "ombrix-halvarStartMenu", {});
    AppKit_OfferDisplayServer();
    StartMenuStartUp();
    if (inbox != 0) {
        Log("%s: No inbox for Apple events (error %d)\n", "main", (int)inbox);
    }
    int result = NSApplicationMain((int)args.size(), args.data());
    StartMenuBaseShutDown();
    return result;
}
