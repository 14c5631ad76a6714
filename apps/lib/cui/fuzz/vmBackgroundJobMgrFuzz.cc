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
        cuifuzz::WriteInOne(db.peer, cuifuzz::Lines(input, 64), [&](const std::string &line) {
            cuifuzz::NodeLine(line).Apply(db.peer, kVM + "rux/backgroundJob/");
        });
        cuifuzz::Turn();
        Check(*mgr);
    } catch (const cui::Error &) {
    }
    return 0;
}
