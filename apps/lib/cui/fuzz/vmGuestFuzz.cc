// What a guest reports through its tools, as the guest aspect's watchers and getters see it:
// the input up to its first NUL holds the values of the guest's nodes, one per line (the tools
// manifest among them); the rest is a stream of icon chunks, each a 32-bit little-endian
// announced length, a 16-bit little-endian chunk size and that many bytes. Nothing may stop
// the program, and an icon read never holds more than it announced.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

// One node per line of input, in this order.
const char *const kNodes[] = {
    "guest/guestInfo/toolsManifestInfo/vmCfgPath",
    "guest/guestInfo/toolsManifestInfo/dataBuffer",
    "guest/guestInfo/toolsManifestInfo/dataSize",
    "guest/guestInfo/toolsManifestInfo/onInstallEvent",
    "guest/caps/seamworkFeatures/seamwork",
    "rux/copypaste/cap/copyPasteGuestVersion",
    "rux/wirelessIcon/iconClicked",
    "rux/guestTools/versionStatus",
    "rux/guestTools/runningStatus",
    "rux/guestTools/lastInstallStatus",
    "rux/guestTools/installError",
    "rux/guestTools/installStatus",
    "rux/guestTools/customPath",
    "rux/dnd/cap/dndGuestVersion",
    "guest/caps/ghiFeatures/cmdShellAction",
    "rux/guestTools/vmsupport/gStatus",
};

template <typename F>
void Read(F read)
{
    try {
        read();
    } catch (const dudo::Error &) {
        // A value that does not convert reaches the caller as a DUDO error.
    }
}

void ReadAll(cui::VMGuestDUDO &guest)
{
    guest.GetCanSeamwork();
    guest.GetToolsVersionStatus();
    guest.GetToolsRunningStatus();
    guest.GetToolsLastInstallStatus();
    guest.GetToolsInstallInitiated();
    guest.GetToolsCustomPath();
    Read([&] { guest.GetCanCopyPaste(); });
    Read([&] { guest.GetCopyPasteVersion(); });
    Read([&] { guest.GetDnDVersion(); });
    Read([&] { guest.GetToolsInstallError(); });
    Read([&] { guest.GetToolsInstallStatus(); });
    Read([&] { guest.GetSupportDataStatus(); });
    Read([&] { guest.GetCanShellActionType("run"); });
}

void ReadIcon(const std::string &stream)
{
    std::vector<uint8> data;
    size_t at = 0;
    while (stream.size() - at >= 6) {
        const uint8 *p = reinterpret_cast<const uint8 *>(stream.data() + at);
        uint32 fullLength = p[0] | p[1] << 8 | p[2] << 16 | uint32(p[3]) << 24;
        size_t length = std::min<size_t>(p[4] | p[5] << 8, stream.size() - at - 6);
        std::vector<uint8> chunk(p + 6, p + 6 + length);
        at += 6 + length;
        const char *fault = nullptr;
        cui::VMGuestDUDO::IconChunkStep step =
            cui::VMGuestDUDO::AppendIconChunk(&data, chunk, fullLength, &fault);
        if (data.size() > cui::VMGuestDUDO::ICON_MAX_LENGTH ||
            (step == cui::VMGuestDUDO::ICON_CHUNK_FAULT) != (fault != nullptr)) {
            abort();
        }
        if (step != cui::VMGuestDUDO::ICON_CHUNK_MORE) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t nul = input.find('\0');
    std::string nodes = input.substr(0, nul);
    ReadIcon(nul == std::string::npos ? std::string() : input.substr(nul + 1));

    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    cui::VMGuestDUDO guest(cui::NewCtx(), kVM.c_str());
    bool settled = false;
    guest.guestIPChanged.connect([&] { settled = true; });
    size_t line = 0;
    for (size_t pos = 0; pos <= nodes.size() && line < std::size(kNodes); line++) {
        size_t end = nodes.find('\n', pos);
        end = end == std::string::npos ? nodes.size() : end;
        db.Set(kVM + kNodes[line], nodes.substr(pos, end - pos));
        pos = end + 1;
    }
    // The watchers have run once the change that follows all others is heard.
    db.Set(kVM + "guest/guestInfo/config/ip", "192.0.2.1");
    db.RunUntil([&] { return settled; });
    ReadAll(guest);
    return 0;
}
