// Background-job nodes from the VM process: each input line is "REL=VALUE" (a value set below
// the VM's rux/backgroundJob/) or "-REL" (an unset), applied in one transaction under a VM's
// job manager, then the jobs' mean and texts are read. The mean stays in -1..100 and every
// text is valid UTF-8; nothing may stop the program.
#include <stdint.h>

#include <string>

#include "cuiVM.h"
#include "cuiVMBackgroundJobMgr.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

void Check(const cui::VMBackgroundJobMgr &mgr)
{
    int percent = mgr.GetProgress();
    if (percent < -1 || percent > 100) {
        __builtin_trap();
    }
    for (const utf::string &text :
         {mgr.GetDescription(false), mgr.GetDescription(true), mgr.GetTooltip()}) {
        if (!Unicode_IsBufferValid(text.c_str(), -1, STRING_ENCODING_UTF8)) {
            __builtin_trap();
        }
    }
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
        cui::VM vm(kVM.c_str());
        cui::VMBackgroundJobMgr *mgr = vm.GetBackgroundJobMgr();
        if (mgr == nullptr) {
            return 0;
        }
        Dudo_BeginTransaction(db.peer);
        for (size_t pos = 0, lines = 0; pos < input.size() && lines < 64; lines++) {
            size_t end = input.find('\n', pos);
            end = end == std::string::npos ? input.size() : end;
            const std::string line = input.substr(pos, end - pos);
            pos = end + 1;
            const bool unset = !line.empty() && line[0] == '-';
            const size_t eq = line.find('=');
            const std::string rel = unset ? line.substr(1) : line.substr(0, eq);
            const std::string path = kVM + "rux/backgroundJob/" + rel;
            if (unset) {
                Dudo_Unset(db.peer, path.c_str());
            } else {
                Dudo_Set(db.peer, path.c_str(),
                         eq == std::string::npos ? "" : line.c_str() + eq + 1);
            }
        }
        Dudo_EndTransaction(db.peer, TRUE);
        cuifuzz::Turn();
        Check(*mgr);
    } catch (const cui::Error &) {
    }
    return 0;
}
