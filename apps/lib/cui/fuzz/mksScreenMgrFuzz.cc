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
const std::string kMks = kVM + "mks/";
const std::string kBase = kMks + "screen/";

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
        cuifuzz::WriteInOne(db.peer, cuifuzz::Lines(input, 64), [&](const std::string &line) {
            const cuifuzz::NodeLine node(line);
            const std::string path = kMks + node.rel;
            int id = -1;
            utf::string sub;
            if (cui::ParseScreenPath(kBase.c_str(), path.c_str(), id, sub) &&
                (id < 0 || id > INT_MAX)) {
                __builtin_trap();
            }
            node.Apply(db.peer, kMks);
        });
        cuifuzz::Turn();
        ReadAll(mgr);
    } catch (const cui::Error &) {
    }
    return 0;
}
