// Screen paths and values from the VM process: each input line is "REL=VALUE" (a value set
// below the VM's mks/) or "-REL" (an unset), applied in one transaction under a screen
// manager; every line's absolute path is also parsed as a screen path. Then every screen is
// read. A value that does not convert may throw dudo::Error; nothing may stop the program.
#include <stdint.h>

#include <climits>
#include <string>

#include "cuiMksScreenMgrDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kBase = kVM + "mks/screen/";

void ReadAll(cui::MKSScreenMgrDUDO &mgr)
{
    for (const auto &[id, screen] : mgr.GetScreens()) {
        try {
            int32 a, b;
            screen->GetSize(a, b);
            screen->GetRoot(a, b);
            screen->HasRoot();
            screen->IsPrimary();
        } catch (const cui::Error &) {
        }
    }
    cui::Rect r = mgr.GetVirtualBounds();
    (void)r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    std::string input(reinterpret_cast<const char *>(data), size);
    try {
        cui::MKSScreenMgrDUDO mgr(db.root, kVM.c_str());
        Dudo_BeginTransaction(db.peer);
        for (size_t pos = 0, lines = 0; pos < input.size() && lines < 64; lines++) {
            size_t end = input.find('\n', pos);
            end = end == std::string::npos ? input.size() : end;
            const std::string line = input.substr(pos, end - pos);
            pos = end + 1;
            const bool unset = !line.empty() && line[0] == '-';
            const size_t eq = line.find('=');
            const std::string rel = unset ? line.substr(1) : line.substr(0, eq);
            const std::string path = kVM + "mks/" + rel;
            int id = -1;
            utf::string sub;
            if (cui::ParseScreenPath(kBase.c_str(), path.c_str(), id, sub) &&
                (id < 0 || id > INT_MAX)) {
                __builtin_trap();
            }
            if (unset) {
                Dudo_Unset(db.peer, path.c_str());
            } else {
                Dudo_Set(db.peer, path.c_str(),
                         eq == std::string::npos ? "" : line.c_str() + eq + 1);
            }
        }
        Dudo_EndTransaction(db.peer, TRUE);
        cuifuzz::Turn();
        ReadAll(mgr);
    } catch (const cui::Error &) {
    }
    return 0;
}
