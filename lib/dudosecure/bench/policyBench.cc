// Policy decisions per second: a walk that reads every value of 100 VM subtrees as an
// ordinary principal, with no policy, with the standard policy and with the per-session
// policy installed.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "stdSecPolicy.h"
#include "vmuserSecPolicy.h"

namespace {

constexpr int kVms = 100;
const char *const kLeaves[] = {"x", "y", "z", "rux/rawCfgState", "rux/state"};

enum PolicyKind { POLICY_NONE, POLICY_STANDARD, POLICY_SESSION };

class Fixture {
public:
    explicit Fixture(PolicyKind kind)
    {
        Dudo_AllocDb(&db_);
        DeclareTree();
        DudoCtxH writer = NULL;
        Dudo_AllocCtx(db_, &writer);
        Dudo_BeginTransaction(writer);
        for (int vm = 0; vm < kVms; vm++) {
            for (const char *leaf : kLeaves) {
                std::string path = "/vm/#" + std::to_string(vm) + "/" + leaf;
                paths_.push_back(path);
                Dudo_Set(writer, path.c_str(), "value");
            }
        }
        Dudo_EndTransaction(writer, TRUE);
        Dudo_FreeCtx(writer);
        std::string principal = "alice";
        if (kind == POLICY_STANDARD) {
            InstallStandard();
        } else if (kind == POLICY_SESSION) {
            principal = InstallSession();
        }
        Dudo_AllocCtxAsUser(db_, principal.c_str(), &reader_);
    }
    ~Fixture()
    {
        Dudo_FreeCtx(reader_);
        Dudo_ReleaseDb(db_);
    }

    // Reads every value once; the number of reads allowed.
    int64_t Walk()
    {
        char value[64];
        int64_t allowed = 0;
        for (const std::string &path : paths_) {
            allowed += Dudo_Get(reader_, path.c_str(), value, sizeof value) >= 0;
        }
        return allowed;
    }
    size_t Size() const { return paths_.size(); }

private:
    void DeclareTree()
    {
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db_);
        DudoSchemaStep_Flags(&state, 1);
        DudoSchema_DeclareAccess(&state);
        DudoSchema_AddNode(db_, "/", "vm", 1, DUDO_TYPE_NONE, NULL);
        DudoSchema_AddNode(db_, "/vm/", "#", 1, DUDO_TYPE_NONE, NULL);
        DudoSchema_AddNode(db_, "/vm/#/", "rux", 1, DUDO_TYPE_NONE, NULL);
        for (const char *leaf : kLeaves) {
            std::string name = leaf;
            std::string parent = "/vm/#/";
            size_t slash = name.find('/');
            if (slash != std::string::npos) {
                parent += name.substr(0, slash + 1);
                name = name.substr(slash + 1);
            }
            DudoSchema_AddNode(db_, parent.c_str(), name.c_str(), 1, DUDO_TYPE_STR, NULL);
        }
    }

    void InstallStandard()
    {
        DudoCtxH admin = NULL;
        Dudo_AllocCtx(db_, &admin);
        Dudo_SetCtxParam(admin, DUDO_P_PRIV, 1);
        const char rules[] = "ops = alice\nvms = /vm/\ncfg = \"/vm/#/rux/\"\n"
                             "allow = ops,vms,W\nallow = ops,cfg,R\n";
        FILE *file = fmemopen((void *)rules, sizeof rules - 1, "r");
        Dudo_BeginTransaction(admin);
        DudoStdSecPolicyFile_ParseSecPolicyFile(admin, file, "/access/");
        Dudo_EndTransaction(admin, TRUE);
        fclose(file);
        Dudo_FreeCtx(admin);
        DudoStdSecPolicy *policy = DudoSecPolicy_Create(db_, "services");
        IDudoSecPolicy *iface = DudoSecPolicy_Interface(policy);
        iface->AddRef(iface);
        DudoSecPolicy_AddSubPolicy(policy, "/access/");
        DudoSecPolicy_AddMapping(policy, "/access/", "/", "/");
        Dudo_SetSecPolicy(db_, iface);
        iface->Release(iface);
    }

    std::string InstallSession()
    {
        VmuserSecPolicy *policy = VmuserSecPolicy_Create(db_);
        IDudoSecPolicy *iface = VmuserSecPolicy_Interface(policy);
        iface->AddRef(iface);
        VmuserSecPolicy_SetHostId(policy, "/host2/#h/");
        for (int vm = 0; vm < kVms; vm++) {
            std::string id = std::to_string(vm);
            VmuserSecPolicy_AddVM(policy, ("/nonexistent/" + id + ".rux").c_str(),
                                  ("/vm/#" + id + "/").c_str(), NULL, id.c_str());
        }
        int32 session = VmuserSecPolicy_CreateLocalSession(policy, "root");
        Dudo_SetSecPolicy(db_, iface);
        iface->Release(iface);
        return std::to_string(session);
    }

    DudoDbH db_ = NULL;
    DudoCtxH reader_ = NULL;
    std::vector<std::string> paths_;
};

void BM_Walk(benchmark::State &state)
{
    Fixture fixture((PolicyKind)state.range(0));
    // The reads the principal is allowed, so that a walk of refusals is not taken for one of
    // decisions.
    const int64_t allowed = fixture.Walk();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.Walk());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)fixture.Size());
    state.counters["allowed"] = (double)allowed;
}
BENCHMARK(BM_Walk)->ArgName("policy")->Arg(POLICY_NONE)->Arg(POLICY_STANDARD)->Arg(POLICY_SESSION);

}  // namespace

BENCHMARK_MAIN();
