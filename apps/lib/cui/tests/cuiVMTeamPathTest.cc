// A VM's team path read through the automation library: from the companion store of a VM
// opened on the local host, and the failures of the read as abort calls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelPropDefs.h"
#include "cuiVM.h"
#include "cuiVMShared.h"

using namespace castrel_test;

namespace {

class HandleVM : public cui::VM {
public:
    explicit HandleVM(QuibHandle handle) : VM("/vm/#1/"), mHandle(handle) {}
    castrel::Handle GetHandle() override { return mHandle; }

private:
    castrel::Handle mHandle;
};

struct TeamPathOutcome {
    int dones = 0;
    int aborts = 0;
    bool cancelled = false;
    std::string path;
    std::string error;
};

TeamPathOutcome ReadTeamPath(cui::VM &vm)
{
    TeamPathOutcome o;
    cui::GetVMTeamPath(
        &vm,
        [&o](bool cancelled, const cui::Error &e) {
            o.aborts++;
            o.cancelled = cancelled;
            o.error = e.what();
        },
        [&o](const utf::string &path) {
            o.dones++;
            o.path = path.c_str();
        });
    return o;
}

std::string ReadText(const std::string &path)
{
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// A VM in a folder of its own whose companion store names its team, as team editing leaves
// it: the store is made by a first open and the team path written into its VM group.
std::string MakeTeamMember(QuibHandle host, const std::string &dir, const std::string &teamPath)
{
    std::string cfg = dir + "/member.rux";
    std::ofstream(cfg) << "config.version = \"8\"\nvirtualHW.version = \"7\"\n";
    QuibHandle vm = 0;
    CHILD_CHECK(Open(host, cfg, 0, &vm) == QUIB_OK);
    Quib_ReleaseHandle(vm);
    CastrelReapHandles();
    std::string store = dir + "/member.ruxf";
    std::string text = ReadText(store);
    size_t group = text.find("<VM>");
    CHILD_CHECK(group != std::string::npos);
    text.insert(group + 4, "<ParentVMTeamPathName>" + teamPath + "</ParentVMTeamPathName>");
    std::ofstream(store, std::ios::trunc) << text;
    return cfg;
}

TEST(CuiVMTeamPath, AMemberOfATeamReadsItsTeamsPath)
{
    InChild([] {
        InlineEngine engine;
        char pattern[] = "/tmp/cuiTeamPathXXXXXX";
        std::string dir = mkdtemp(pattern);
        const std::string team = dir + "/office/office.ruxtm";
        std::string cfg = MakeTeamMember(engine.host, dir, team);
        QuibHandle raw = 0;
        CHILD_CHECK(Open(engine.host, cfg, 0, &raw) == QUIB_OK && raw != 0);
        {
            HandleVM vm(raw);
            TeamPathOutcome o = ReadTeamPath(vm);
            CHILD_CHECK(o.aborts == 0);
            CHILD_CHECK(o.dones == 1);
            CHILD_CHECK(o.path == team);
        }
        std::string command = "rm -rf '" + dir + "'";
        (void)!system(command.c_str());
    });
}

QuibError AnswerCancelled(CastrelHandleState *, int, char **value)
{
    *value = nullptr;
    return QUIB_E_CANCELLED;
}

// A handle whose team path is answered by its type's operation slot, which says cancelled.
const CastrelPropertyDef kOperationTeamPath[] = {
    {105, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_OPERATION, 0, nullptr, nullptr, nullptr},
    {0, 0, 0, 0, nullptr, nullptr, nullptr},
};

// Only code 10 is a cancellation; the error carries the automation code.
TEST(CuiVMTeamPath, FailedReadsReachAbortOnce)
{
    InChild([] {
        CHILD_CHECK(CastrelInitHandleTypes() == QUIB_OK);
        CastrelHandleOps cancelling = {};
        cancelling.getStringProperty = AnswerCancelled;
        QuibHandle raw = 0;
        CastrelHandleState *record =
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, nullptr, nullptr, &raw);
        CHILD_CHECK(record != nullptr);
        record->ops = &cancelling;
        record->propertyDefs = kOperationTeamPath;
        struct Row {
            const char *what;
            QuibHandle handle;
            bool cancelled;
        };
        const Row rows[] = {
            {"cancelled read", raw, true},
            {"not open", 0, false},
        };
        for (const Row &row : rows) {
            if (row.handle != 0) {
                Quib_AddRefHandle(row.handle);
            }
            HandleVM vm(row.handle);
            TeamPathOutcome o = ReadTeamPath(vm);
            if (o.dones != 0 || o.aborts != 1 || o.cancelled != row.cancelled || o.error.empty()) {
                fprintf(stderr, "%s: dones %d aborts %d cancelled %d error \"%s\"\n", row.what,
                        o.dones, o.aborts, o.cancelled, o.error.c_str());
                _exit(1);
            }
        }
        Quib_ReleaseHandle(raw);
    });
}

}  // namespace
