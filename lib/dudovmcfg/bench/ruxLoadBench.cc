// Loading a VM's configuration file into its tree, against a plain key=value parse of the
// same file into a std::map (run first; the load prints its time over it as xKeyValue).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../tests/fullConfig.h"
#include "benchRatio.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudovmcfg.h"

namespace {

// The configuration with every device and setting, in a private folder removed at exit.
const std::string &ConfigFile()
{
    static struct File {
        std::string dir, path;
        File()
        {
            const char *tmp = getenv("TMPDIR");
            std::string templ = std::string(tmp != NULL ? tmp : "/tmp") + "/ruxLoadBench.XXXXXX";
            dir = mkdtemp(&templ[0]) != NULL ? templ : "/tmp";
            path = dir + "/vm.rux";
            std::ofstream(path) << vmcfgtest::kFullConfig;
        }
        ~File()
        {
            unlink(path.c_str());
            rmdir(dir.c_str());
        }
    } file;
    return file.path;
}

// Lines of `key = "value"`; comments and blank lines skipped.
void BM_KeyValueParse(benchmark::State &state)
{
    const std::string &path = ConfigFile();
    benchratio::Run run(state);
    size_t keys = 0;
    for (auto _ : state) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::map<std::string, std::string> entries;
        std::string line;
        while (std::getline(text, line)) {
            size_t equals = line.find('=');
            if (line.empty() || line[0] == '#' || equals == std::string::npos) {
                continue;
            }
            size_t keyEnd = line.find_last_not_of(' ', equals - 1);
            size_t open = line.find('"', equals);
            size_t close = line.rfind('"');
            if (keyEnd == std::string::npos || open == std::string::npos || close <= open) {
                continue;
            }
            entries[line.substr(0, keyEnd + 1)] = line.substr(open + 1, close - open - 1);
        }
        keys = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    run.KeepAs("keyValue");
    state.counters["keys"] = (double)keys;
}
BENCHMARK(BM_KeyValueParse)->Unit(benchmark::kMicrosecond);

void BM_RuxLoad(benchmark::State &state)
{
    const std::string &path = ConfigFile();
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    Dudo_AllocDb(&db);
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, db);
    DudoSchema_DeclareVM(&decl);
    DudoSchema_DeclareUserState(&decl);
    Dudo_AllocCtx(db, &ctx);
    char root[DUDOVMCFG_ROOT_SIZE] = "";
    DudoVmCfg_GetVMRoot(path.c_str(), "host", root);
    std::string val = std::string(root) + "rux/cfgState/val/";
    benchratio::Run run(state);
    for (auto _ : state) {
        uint32 cfgVersion = 0, hwVersion = 0;
        char *error = NULL;
        DudoRet ret = DudoVmCfg_ReadConfigFile(ctx, path.c_str(), NULL, NULL, val.c_str(), NULL,
                                               &cfgVersion, &hwVersion, &error);
        free(error);
        if (ret < 0) {
            state.SkipWithError("the configuration did not load");
            break;
        }
    }
    run.CompareTo("keyValue", "xKeyValue");
    int32 nodes = Dudo_CountNodes(db, val.c_str(), FALSE);
    if (nodes <= 0) {
        state.SkipWithError("nothing was loaded");
    }
    state.counters["nodes"] = (double)nodes;
    Dudo_FreeCtx(ctx);
    Dudo_ReleaseDb(db);
}
BENCHMARK(BM_RuxLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
