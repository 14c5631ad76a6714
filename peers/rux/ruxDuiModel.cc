// What the interface's VM model tests need of the VM process, on switches:
// "ombrix.test.slowSuspendMs=N" holds a suspend request N ms before it is answered, so that a
// test sees the request pending; "ombrix.test.suspendScreens=1" saves three screens with the
// suspended state (two PNG images, screen 1 to the right of the primary screen 0, and a
// record whose bytes are no image), "ombrix.test.suspendScreens=one" the primary screen's
// image alone, "ombrix.test.suspendScreens=none" no image at all; "ombrix.test.livePngScreens=1"
// answers live screenshots with the two PNG images; the sound device the host chooses for the VM
// ("rux/autodetect/#_sound/hostdev") is logged as "sound hostdev: VALUE".
#include <string.h>
#include <unistd.h>

#include "rux.h"

namespace rux {

namespace {

// 4x3 and 2x2 RGB images.
const uint8 kScreen0[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b,
    0x96, 0x39, 0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
    0x70, 0x50, 0x80, 0x23, 0x06, 0x9c, 0x1c, 0x00, 0xd1, 0x67, 0x0a, 0x81, 0x65, 0xa6, 0x07,
    0x18, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const uint8 kScreen1[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x68,
    0x70, 0x50, 0x00, 0x22, 0x06, 0x08, 0x05, 0x00, 0x1a, 0x0e, 0x03, 0x81, 0x9c, 0x0e, 0x39,
    0xc7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
const uint8 kNoImage[] = {'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'};

void OnSoundHostDev(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action == DUDO_ACTION_SET && u->value != NULL &&
            strstr(u->path, "#_sound/hostdev") != NULL) {
            LogLine("sound hostdev: %s\n", u->value);
        }
    }
}

}  // namespace

bool DuiModel_WriteSuspendScreens(const std::string &path)
{
    const std::string which = Setting("ombrix.test.suspendScreens");
    if (which != "1" && which != "one") {
        return false;
    }
    const std::vector<SuspendScreen> screens = {{kScreen0, sizeof kScreen0, 0, 1, 0, 0},
                                                {kScreen1, sizeof kScreen1, 1, 0, 1024, 0},
                                                {kNoImage, sizeof kNoImage, 2, 0, 0, 768}};
    const size_t count = which == "one" ? 1 : 3;
    const bool ok = Power_WriteScreensStateFile(
        path, std::vector<SuspendScreen>(screens.begin(), screens.begin() + count));
    LogLine("suspend screens: %s\n", !ok ? "failed" : count == 1 ? "one" : "three");
    return ok;
}

bool DuiModel_LiveScreenPng(int display, const uint8 **bytes, size_t *size)
{
    if (Setting("ombrix.test.livePngScreens") != "1" || display < 0 || display > 1) {
        return false;
    }
    *bytes = display == 0 ? kScreen0 : kScreen1;
    *size = display == 0 ? sizeof kScreen0 : sizeof kScreen1;
    return true;
}

void DuiModel_HoldSuspend()
{
    int ms = atoi(Setting("ombrix.test.slowSuspendMs", "0").c_str());
    if (ms > 0) {
        LogLine("suspend held %d ms\n", ms);
        usleep((useconds_t)ms * 1000);
    }
}

DudoRet DuiModel_Start()
{
    return Watch("rux/autodetect/#_sound/hostdev", OnSoundHostDev);
}

}  // namespace rux
