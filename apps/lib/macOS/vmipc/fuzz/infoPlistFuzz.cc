// A proxy bundle's Info.plist: read, every key asked for, and the interface flag written back
// and read again.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "fuzzSupport.h"
#include "vmipcDocker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string bundle = fuzz::ScratchFolder() + "/Proxy.app";
    static const bool made =
        (mkdir(bundle.c_str(), 0700), mkdir((bundle + "/Contents").c_str(), 0700), true);
    (void)made;
    if (!fuzz::WriteFile((bundle + "/Contents/Info.plist").c_str(), data, size)) {
        abort();
    }
    NSAutoreleasePool pool;
    VMDocker *docker = (new VMDocker)->initWithDockerAtPath(bundle.c_str());
    if (docker == nullptr) {
        return 0;
    }
    docker->autorelease();
    (void)docker->vmUUID();
    (void)docker->vmConfigPath();
    (void)docker->guestAppURI();
    (void)docker->guestAppName();
    (void)docker->fileHandlers();
    (void)docker->urlHandlers();
    (void)docker->isDefaultGuestApp();
    bool hadUI = docker->hasUI();
    docker->setHasUI(!hadUI);
    if (docker->hasUI() == hadUI) {
        abort();
    }
    const auto again = NSAdopt((new VMDocker)->initWithDockerAtPath(bundle.c_str()));
    // What was read is written in the same form, unless that form cannot hold it.
    if (again != nullptr) {
        if (again->hasUI() == hadUI) {
            abort();
        }
    }
    return 0;
}
