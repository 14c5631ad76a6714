// Loading a VM's configuration file into its tree, against a plain key=value parse of the
// same file into a std::map (run first; the load prints its time over it as xKeyValue); and
// writing the loaded tree back into a dictionary, against writing the map back as lines
// (xKeyValueWrite).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "../tests/fullConfig.h"
#include "benchRatio.h"
#include "keyValueLines.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudovmcfg.h"
#include "dudovmcfgInt.h"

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

void BM_KeyValueParse(benchmark::State &state)
{
    const std::string &path = ConfigFile();
    benchratio::Run run(state);
    size_t keys = 0;
    for (auto _ : state) {
        std::map<std::string, std::string> entries = benchfloor::ParseKeyValueFile(path);
        keys = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    run.KeepAs("keyValue");
    state.counters["keys"] = (double)keys;
}
BENCHMARK(BM_KeyValueParse)->Unit(benchmark::kMicrosecond);

// The map written back as `key = "value"` lines.
void BM_KeyValueWrite(benchmark::State &state)
{
    std::map<std::string, std::string> entries = benchfloor::ParseKeyValueFile(ConfigFile());
    benchratio::Run run(state);
    for (auto _ : state) {
        std::string text;
        for (const auto &[key, value] : entries) {
            text += key + " = \"" + value + "\"\n";
        }
        benchmark::DoNotOptimize(text);
    }
    run.KeepAs("keyValueWrite");
}
BENCHMARK(BM_KeyValueWrite)->Unit(benchmark::kMicrosecond);

// A database with the VM schema and the full configuration's path names.
struct VmTree {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    std::string val;

    VmTree()
    {
        Dudo_AllocDb(&db);
        DudoSchemaDeclState decl;
        DudoSchemaStep_Init(&decl, db);
        DudoSchema_DeclareVM(&decl);
        DudoSchema_DeclareUserState(&decl);
        Dudo_AllocCtx(db, &ctx);
        char root[DUDOVMCFG_ROOT_SIZE] = "";
        DudoVmCfg_GetVMRoot(ConfigFile().c_str(), "host", root);
        val = std::string(root) + "rux/cfgState/val/";
    }
    ~VmTree()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    DudoRet Load(uint32 *cfgVersion, uint32 *hwVersion)
    {
        char *error = NULL;
        DudoRet ret = DudoVmCfg_ReadConfigFile(ctx, ConfigFile().c_str(), NULL, NULL, val.c_str(),
                                               NULL, cfgVersion, hwVersion, &error);
        free(error);
        return ret;
    }
};

void BM_RuxLoad(benchmark::State &state)
{
    VmTree tree;
    benchratio::Run run(state);
    for (auto _ : state) {
        uint32 cfgVersion = 0, hwVersion = 0;
        if (tree.Load(&cfgVersion, &hwVersion) < 0) {
            state.SkipWithError("the configuration did not load");
            break;
        }
    }
    run.CompareTo("keyValue", "xKeyValue");
    int32 nodes = Dudo_CountNodes(tree.db, tree.val.c_str(), FALSE);
    if (nodes <= 0) {
        state.SkipWithError("nothing was loaded");
    }
    state.counters["nodes"] = (double)nodes;
}
BENCHMARK(BM_RuxLoad)->Unit(benchmark::kMicrosecond);

// The loaded tree written into an empty dictionary, so that every key is put.
void BM_RuxWriteBack(benchmark::State &state)
{
    VmTree tree;
    uint32 cfgVersion = 0, hwVersion = 0;
    if (tree.Load(&cfgVersion, &hwVersion) < 0) {
        state.SkipWithError("the configuration did not load");
        return;
    }
    size_t bytes = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        Dictionary *dict = Dictionary_Create();
        DudoVmCfgDictOps ops;
        DudoVmCfgDictOpsInit(&ops, dict);
        Bool changed = FALSE;
        DudoRet ret = Dudo_SetCurrentPath(tree.ctx, tree.val.c_str());
        ret =
            ret < 0 ? ret : DudoVmCfgWriteCfgState(tree.ctx, &ops, cfgVersion, hwVersion, &changed);
        char *text = NULL;
        size_t size = 0;
        if (ret >= 0 && Dictionary_WriteToBuffer(dict, FALSE, &text, &size)) {
            bytes = size;
        }
        free(text);
        Dictionary_Free(dict);
        if (ret < 0) {
            state.SkipWithError("the configuration was not written back");
            break;
        }
    }
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RuxWriteBack)->Unit(benchmark::kMicrosecond);

}  // namespace
