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
    const bool unset = !line.empty() && line[0] == '-';
    const size_t eq = line.find('=');
    const std::string rel = unset ? line.substr(1) : line.substr(0, eq);
    if (!Allowed(rel)) {
        return;
    }
    const std::string path = kVM + rel;
    if (unset) {
        Dudo_Unset(peer, path.c_str());
    } else {
        Dudo_Set(peer, path.c_str(), eq == std::string::npos ? "" : line.c_str() + eq + 1);
    }
    touched.push_back(rel);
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
    std::vector<std::string> lines = cuifuzz::Lines(input, 64);
    std::vector<std::string> touched;
    size_t i = 0;
    Dudo_BeginTransaction(db->peer);
    for (; i < lines.size() && lines[i] != "~"; i++) {
        Apply(db->peer, lines[i], touched);
    }
    Dudo_EndTransaction(db->peer, TRUE);
    try {
        cui::VMPowerDUDO power(db->root, kVM.c_str());
        Turn();
        Check(power);
        for (i++; i < lines.size(); i++) {
            Apply(db->peer, lines[i], touched);
            Turn();
            Check(power);
        }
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
