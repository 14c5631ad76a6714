// Power nodes from the VM process: each input line is "REL=VALUE" (a value set below the VM's
// tree) or "-REL" (an unset), REL starting with rux/execState/ or naming one of the two flags
// that make a power-off close the VM; other lines are skipped. The lines before a line "~" are
// in the tree when the power back-end is built, the rest arrive while it watches. The reported
// and requested states must stay ones the back-end knows, and once it is gone its watches must
// not fire on the next changes.
#include <stdint.h>

#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiTestDb.h"
#include "cuiVMPowerDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "vmNodesFeed.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";
const std::string kExec = "rux/execState/";
const char *const kRoots[] = {"rux/execState/", "rux/snapshot/powerOffActionEnabled",
                              "ruxDisconnectError"};

bool Allowed(const std::string &rel)
{
    for (const char *root : kRoots) {
        if (rel.compare(0, std::char_traits<char>::length(root), root) == 0) {
            return true;
        }
    }
    return false;
}

// Applies one line; the relative paths it set are remembered for the reset.
void Apply(DudoCtxH peer, const std::string &line, std::vector<std::string> &touched)
{
    const cuifuzz::NodeLine node(line);
    if (!Allowed(node.rel)) {
        return;
    }
    node.Apply(peer, kVM);
    touched.push_back(node.rel);
}

using cuifuzz::Turn;

void Check(cui::VMPowerDUDO &power)
{
    const int state = power.GetState();
    const int requested = power.GetRequestedState();
    if (state != cui::VMPower::STATE_ON && state != cui::VMPower::STATE_OFF &&
        state != cui::VMPower::STATE_SUSPENDED) {
        __builtin_trap();
    }
    if (requested != cui::VMPower::STATE_ON && requested != cui::VMPower::STATE_OFF &&
        requested != cui::VMPower::STATE_SUSPENDED &&
        requested != cui::VMPower::STATE_FAST_SUSPENDED) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static ombrix::test::CuiTestDb *db = new ombrix::test::CuiTestDb();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const auto [before, after] = cuifuzz::SplitAtTilde(cuifuzz::Lines(input, 64));
    std::vector<std::string> touched;
    auto apply = [&](const std::string &line) { Apply(db->peer, line, touched); };
    cuifuzz::WriteInOne(db->peer, before, apply);
    try {
        cui::VMPowerDUDO power(db->root, kVM.c_str());
        cuifuzz::Watch(after, apply, [&] { Check(power); });
    } catch (const cui::Error &) {
    } catch (const dudo::Error &) {
    }
    // The watched nodes change once more with nobody left to watch them.
    Dudo_Set(db->peer, (kVM + kExec + "val").c_str(), "poweredOn");
    Dudo_Set(db->peer, (kVM + kExec + "new").c_str(), "");
    Turn();
    // Only what this input set goes; the declared tree stays for the next one.
    for (const std::string &rel : touched) {
        Dudo_Unset(db->peer, (kVM + rel).c_str());
    }
    std::vector<std::string> requests;
    for (dudo::ChildIterator it = db->root[(kVM + kExec + "req/#/").c_str()].Iterate();
         it.IsValid(); ++it) {
        requests.push_back((*it).c_str());
    }
    for (const std::string &request : requests) {
        Dudo_Unset(db->peer, request.c_str());
    }
    Dudo_Unset(db->peer, (kVM + kExec + "val").c_str());
    Dudo_Unset(db->peer, (kVM + kExec + "new").c_str());
    Turn();
    return 0;
}
