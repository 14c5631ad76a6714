// Loading a security policy file of 200 groups and 200 rules into its tree, against a plain
// name = value parse of the same file into a vector (run first; the load prints its time
// over it as xNameValue).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "benchRatio.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "log.h"
#include "stdSecPolicy.h"

namespace {

constexpr int kGroups = 200;
const char kRoot[] = "/access/";

// The file, in a private folder removed at exit.
const std::string &PolicyFile()
{
    static struct File {
        std::string dir, path;
        File()
        {
            const char *tmp = getenv("TMPDIR");
            std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/policyFileBench.XXXXXX";
            dir = mkdtemp(&templ[0]) != NULL ? templ : "/tmp";
            path = dir + "/policy";
            FILE *out = fopen(path.c_str(), "w");
            for (int g = 0; g < kGroups; g++) {
                fprintf(out, "group%d = \"/vm/#%d/\"\n", g, g);
            }
            for (int g = 0; g < kGroups; g++) {
                fprintf(out, "allow = \"group%d, group%d, RW\"\n", g, (g + 1) % kGroups);
            }
            fclose(out);
        }
        ~File()
        {
            unlink(path.c_str());
            rmdir(dir.c_str());
        }
    } file;
    return file.path;
}

// Lines of `name = "value"`, kept in file order.
void BM_NameValueParse(benchmark::State &state)
{
    const std::string &path = PolicyFile();
    benchratio::Run run(state);
    size_t lines = 0;
    for (auto _ : state) {
        FILE *in = fopen(path.c_str(), "r");
        std::vector<std::pair<std::string, std::string>> entries;
        char buf[512];
        while (fgets(buf, sizeof buf, in) != NULL) {
            std::string line(buf);
            size_t equals = line.find('=');
            size_t open = line.find('"', equals);
            size_t close = line.rfind('"');
            if (equals == std::string::npos || open == std::string::npos || close <= open) {
                continue;
            }
            size_t nameEnd = line.find_last_not_of(' ', equals - 1);
            entries.emplace_back(line.substr(0, nameEnd + 1),
                                 line.substr(open + 1, close - open - 1));
        }
        fclose(in);
        lines = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    run.KeepAs("nameValue");
    state.counters["lines"] = (double)lines;
}
BENCHMARK(BM_NameValueParse)->Unit(benchmark::kMicrosecond);

// Each iteration loads into a fresh tree, as a policy is loaded once per database.
void BM_PolicyFileLoad(benchmark::State &state)
{
    const std::string &path = PolicyFile();
    Log_SetQuietWarning(TRUE);  // each load warns once that a policy file is used
    benchratio::Run run(state);
    int32 nodes = 0;
    for (auto _ : state) {
        DudoDbH db = NULL;
        DudoCtxH ctx = NULL;
        Dudo_AllocDb(&db);
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchemaStep_Flags(&decl, 1);
        DudoSchema_DeclareAccess(&decl);
        Dudo_AllocCtx(db, &ctx);
        Dudo_SetCtxParam(ctx, DUDO_P_PRIV, 1);
        FILE *in = fopen(path.c_str(), "r");
        Dudo_BeginTransaction(ctx);
        DudoStdSecPolicyFile_ParseSecPolicyFile(ctx, in, kRoot);
        DudoRet ret = Dudo_EndTransaction(ctx, TRUE);
        fclose(in);
        nodes = Dudo_CountNodes(db, kRoot, FALSE);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
        if (ret < 0) {
            state.SkipWithError("the policy did not commit");
            break;
        }
    }
    run.CompareTo("nameValue", "xNameValue");
    if (nodes <= 0) {
        state.SkipWithError("nothing was loaded");
    }
    state.counters["nodes"] = (double)nodes;
}
BENCHMARK(BM_PolicyFileLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
