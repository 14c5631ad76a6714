// What a managed VM's tree gives its policy state: enumeration texts, device policy lists,
// kiosk values and a Base64 salt and key of any bytes, before the state is made and while its
// watches run. Values that do not convert may throw dudo::Error; nothing may stop the program.
#include <stdint.h>

#include <memory>
#include <string>

#include "cuiPolicyState.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kVal = kVM + "mvm/policyState/val/";

const char *const kNodes[] = {
    "policySet/runtimePreferences/powerOp/exitBehavior",
    "policySet/runtimePreferences/pocketKORUSessionOp",
    "policySet/runtimePreferences/useKeyboardFilter/action",
    "policySet/runtimePreferences/useKeyboardFilter",
    "policySet/runtimePreferences/alwaysFullscreen",
    "policySet/kioskMode/enabled",
    "policySet/kioskMode/password",
    "policySet/kioskMode/hotkey",
    "policySet/adminOverride/enabled",
    "policySet/adminOverride/salt",
    "policySet/adminOverride/key",
    "policySet/snapshots/allowTake",
    "header/support/mvmtid",
    "metadata/droverSnapshotUID",
};

void WriteSome(fuzz::Input &in, ombrix::test::CuiTestDb &db)
{
    for (int n = in.Byte() % 8; n > 0 && in.Left(); n--) {
        uint8_t pick = in.Byte();
        std::string value = in.Piece();
        if (pick & 0x80) {
            std::string element = kVal + "policySet/devices/#" + std::to_string(pick & 7) + "/";
            db.Set(element + ((pick & 8) ? "allow" : "key"), value);
        } else {
            db.Set(kVal + kNodes[pick % (sizeof kNodes / sizeof kNodes[0])], value);
        }
    }
}

void Ask(cui::policy::PolicyState &state, fuzz::Input &in)
{
    state.GetExitBehavior();
    state.GetCarrySessionOp();
    state.IsTakeSnapshotAllowed();
    state.GetUserSnapshotUID();
    state.CheckAdminOverridePassword(utf::string(in.Piece().c_str()));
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
    fuzz::Input in(data, size);
    WriteSome(in, db);
    try {
        cui::policy::PolicyState state(db.root, utf::string(kVM.c_str()));
        try {
            Ask(state, in);
        } catch (const dudo::Error &) {
        }
        WriteSome(in, db);
        cuifuzz::Turn();
        try {
            Ask(state, in);
        } catch (const dudo::Error &) {
        }
    } catch (const dudo::Error &) {
    }
    return 0;
}
