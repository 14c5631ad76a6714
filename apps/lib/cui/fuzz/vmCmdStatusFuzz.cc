// The VM process's answer to a command of the power back-end: the first byte picks the command
// (a power operation or the screenshot), then each input line is "REL=VALUE" (a value set
// below the command's element) or "-REL" (an unset, of anything but the element or its
// operation; below op/ only the command's own operation is reached); a line "~" ends one
// transaction of the VM process and turns the loop. At the end an open command fails and its
// element goes. The command ends exactly once, never with both done and abort, and a
// screenshot list comes only with done.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "cuiGlobal.h"
#include "cuiScreenshot.h"
#include "cuiTestDb.h"
#include "cuiVMPowerDUDO.h"
#include "dudoError.h"
#include "dudoLayoutMgr.h"
#include "fuzzSupport.h"
#include "vmNodesFeed.h"
#include "pollRegistry.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

struct World {
    World() { cui::SetRpcMgr(new dudoLayout::rpc::Mgr(cui::NewCtx(), nullptr)); }

    ombrix::test::CuiTestDb db;
};

using cuifuzz::Turn;

std::vector<std::string> Commands(ombrix::test::CuiTestDb &db)
{
    std::vector<std::string> elements;
    for (dudo::ChildIterator it = db.root[(kVM + "cmd/##/").c_str()].Iterate(); it.IsValid();
         ++it) {
        std::string element = (*it).c_str();
        elements.push_back(element.back() == '/' ? element : element + "/");
    }
    return elements;
}

struct Outcome {
    int done = 0;
    int aborts = 0;
    int shots = 0;

    void Check(bool ended) const
    {
        if (done + aborts > 1 || (ended && done + aborts != 1) || (shots > 0 && done == 0)) {
            __builtin_trap();
        }
    }
};

// The element or its operation: an unset of either visits every operation the command array
// declares and costs tens of milliseconds, and the end of a command whose element goes is the
// command layer's own target's.
bool IsWholeCommand(std::string rel)
{
    while (!rel.empty() && rel.back() == '/') {
        rel.pop_back();
    }
    return rel.empty() || rel == "op";
}

// A path of the operation node other than below the command's own operation: a set there
// changes the operation and drops the old one's subtree, as slow as the unset above.
bool OtherOperation(const std::string &rel, const std::string &op)
{
    const std::string own = "op/" + op + "/";
    return rel.compare(0, 2, "op") == 0 && rel.compare(0, own.size(), own) != 0;
}

// The power options' command is left out: it copies the VM's whole configuration into its
// inputs, tens of milliseconds a time, and reads back no more than the others.
void Issue(cui::VMPowerDUDO &power, uint8_t pick, Outcome &outcome)
{
    cui::AbortSlot abort = [&outcome](bool, const cui::Error &) { outcome.aborts++; };
    cui::DoneSlot done = [&outcome] { outcome.done++; };
    const int kinds = cui::VMPower::OP_FAST_SUSPEND + 1;
    const int kind = pick % kinds;
    if (kind >= cui::VMPower::OP_POWER_ON) {
        const int option = (pick / kinds) & 1 ? cui::VMPower::OPTION_SOFT
                                               : cui::VMPower::OPTION_HARD;
        power.DoPowerOp(kind, option, ((pick / kinds) & 2) != 0, abort, done);
    } else {
        power.GetScreenshot(abort, [&outcome](const std::vector<cui::Screenshot> &shots) {
            outcome.done++;
            outcome.shots += int(shots.size());
        });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static World *world = new World();
    ombrix::test::CuiTestDb &db = world->db;
    if (size == 0) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    Outcome outcome;
    {
        cui::VMPowerDUDO power(db.root, kVM.c_str());
        try {
            Issue(power, data[0], outcome);
        } catch (const dudo::Error &) {
            outcome.aborts++;
        }
        Turn();
        const std::vector<std::string> commands = Commands(db);
        const std::string element = commands.empty() ? kVM + "cmd/##0/" : commands.back();
        const std::string op = db.Get(element + "op");
        Dudo_BeginTransaction(db.peer);
        for (size_t pos = 0, lines = 0; pos < input.size() && lines < 64; lines++) {
            size_t end = input.find('\n', pos);
            end = end == std::string::npos ? input.size() : end;
            const std::string line = input.substr(pos, end - pos);
            pos = end + 1;
            if (line == "~") {
                Dudo_EndTransaction(db.peer, TRUE);
                Turn();
                outcome.Check(false);
                Dudo_BeginTransaction(db.peer);
                continue;
            }
            const bool unset = !line.empty() && line[0] == '-';
            const size_t eq = line.find('=');
            std::string rel = unset ? line.substr(1) : line.substr(0, eq);
            rel.resize(strlen(rel.c_str()));  // the database reads the path up to a NUL
            const std::string path = element + rel;
            if ((unset && IsWholeCommand(rel)) || OtherOperation(rel, op)) {
                continue;
            }
            if (unset) {
                Dudo_Unset(db.peer, path.c_str());
            } else {
                Dudo_Set(db.peer, path.c_str(),
                         eq == std::string::npos ? "" : line.c_str() + eq + 1);
            }
        }
        Dudo_EndTransaction(db.peer, TRUE);
        Turn();
        outcome.Check(false);
        // A command still open fails, and ends with that.
        for (const std::string &command : Commands(db)) {
            Dudo_Set(db.peer, (command + "status").c_str(), "error");
        }
        Turn();
        outcome.Check(true);
        // An element a failed command leaves goes by an array unset, which drops the stored
        // nodes only; a plain unset, for one still left, visits every declared operation.
        for (const std::string &command : Commands(db)) {
            Dudo_LocalArrayUnset(db.peer, command.c_str(), TRUE);
        }
        for (const std::string &command : Commands(db)) {
            Dudo_Unset(db.peer, command.c_str());
        }
        Turn();
    }
    Turn();
    return 0;
}
