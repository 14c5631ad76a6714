// Loading a VM's configuration file into its tree, against a plain key=value parse of the
// same file into a std::map (run first; the load prints its time over it as xKeyValue); and
// writing the loaded tree back into a dictionary, against writing the map back as lines
// (xKeyValueWrite). Each also prints its time over its floor (xFloor): every value of the
// loaded tree moved once by the one-value transfer the readers and writers are made of
// (a dictionary lookup and a set-if-changed; a get and a dictionary put), with no logic.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// A value of the loaded tree: its path below the value node, and a key made from it.
struct TreeValue {
    std::string path, key, value;
};

DudoRet CollectValue(DudoCtxH ctx, const char *path, void *data)
{
    auto *values = (std::pair<std::string, std::vector<TreeValue>> *)data;
    DudoSchemaInfo info;
    if (Dudo_GetSchemaInfo(Dudo_GetDb(ctx), path, &info) != DUDO_S_OK) {
        return DUDO_S_OK;
    }
    bool typed = info.dataType != DUDO_TYPE_NONE;
    Dudo_FreeSchemaInfo(Dudo_GetDb(ctx), &info);
    char *value = NULL;
    if (!typed || Dudo_IsUnset(ctx, path) != DUDO_S_OK ||
        Dudo_AllocGet(ctx, NULL, path, &value) < 0) {
        return DUDO_S_OK;
    }
    std::string rel = std::string(path).substr(values->first.size());
    if (!rel.empty() && rel.back() == '/') {
        rel.pop_back();
    }
    std::string key = rel;
    for (char &c : key) {
        c = c == '/' ? '.' : c == '#' ? 'n' : c;
    }
    values->second.push_back({rel, key, value != NULL ? value : ""});
    free(value);
    return DUDO_S_OK;
}

// The values a load of the configuration leaves in the tree.
const std::vector<TreeValue> &LoadedValues(VmTree &tree)
{
    static std::vector<TreeValue> values = [&tree] {
        uint32 cfgVersion = 0, hwVersion = 0;
        std::pair<std::string, std::vector<TreeValue>> found{tree.val, {}};
        if (tree.Load(&cfgVersion, &hwVersion) >= 0) {
            Dudo_Traverse(tree.ctx, tree.val.c_str(), CollectValue, &found, DUDO_TRAVERSE_PREORDER);
        }
        return found.second;
    }();
    return values;
}

// Those values as a file of key = "value" lines, beside the configuration.
const std::string &FloorFile(VmTree &tree)
{
    static std::string path = [&tree] {
        std::string name = ConfigFile() + ".floor";
        std::ofstream out(name);
        for (const TreeValue &v : LoadedValues(tree)) {
            out << v.key << " = \"" << v.value << "\"\n";
        }
        return name;
    }();
    return path;
}

// Runs pass over a new dictionary each iteration; false, with the error given, once a pass
// fails.
template <typename Pass>
bool EachWithDictionary(benchmark::State &state, const char *error, Pass pass)
{
    for (auto _ : state) {
        Dictionary *dict = Dictionary_Create();
        DudoVmCfgDictOps ops;
        DudoVmCfgDictOpsInit(&ops, dict);
        DudoRet ret = pass(dict, &ops);
        Dictionary_Free(dict);
        if (ret < 0) {
            state.SkipWithError(error);
            return false;
        }
    }
    return true;
}

// The configuration loaded into the tree before a run; false, with the run skipped, when it
// does not load.
bool Loaded(benchmark::State &state, VmTree &tree, uint32 *cfgVersion, uint32 *hwVersion)
{
    if (tree.Load(cfgVersion, hwVersion) < 0) {
        state.SkipWithError("the configuration did not load");
        return false;
    }
    return true;
}

// The dictionary written to a buffer; its size in *bytes.
DudoRet WriteOut(Dictionary *dict, size_t *bytes)
{
    char *text = NULL;
    size_t size = 0;
    Bool written = Dictionary_WriteToBuffer(dict, FALSE, &text, &size);
    free(text);
    *bytes = size;
    return written ? DUDO_S_OK : DUDO_E_FAIL;
}

// The load's floor: the floor file loaded into a dictionary and every value moved into the
// tree, as the readers move each one.
void BM_RuxLoadFloor(benchmark::State &state)
{
    VmTree tree;
    const std::vector<TreeValue> &values = LoadedValues(tree);
    const std::string &file = FloorFile(tree);
    benchratio::Run run(state);
    EachWithDictionary(
        state, "a value was not moved", [&](Dictionary *dict, DudoVmCfgDictOps *ops) {
            DudoRet ret = Dictionary_Load(dict, file.c_str(), 0) ? DUDO_S_OK : DUDO_E_FAIL;
            ret = ret < 0 ? ret : Dudo_SetCurrentPath(tree.ctx, tree.val.c_str());
            for (size_t i = 0; ret >= 0 && i < values.size(); i++) {
                ret = DudoVmCfgReadString(tree.ctx, values[i].path.c_str(), ops,
                                          values[i].key.c_str(), NULL);
            }
            return ret;
        });
    run.KeepAs("loadFloor");
    run.CompareTo("keyValue", "xKeyValue");
    state.counters["values"] = (double)values.size();
}
BENCHMARK(BM_RuxLoadFloor)->Unit(benchmark::kMicrosecond);

// The write-back's floor: every value read and put into an empty dictionary, which is then
// written to a buffer.
void BM_RuxWriteBackFloor(benchmark::State &state)
{
    VmTree tree;
    const std::vector<TreeValue> &values = LoadedValues(tree);
    uint32 cfgVersion = 0, hwVersion = 0;
    if (!Loaded(state, tree, &cfgVersion, &hwVersion)) {
        return;
    }
    benchratio::Run run(state);
    EachWithDictionary(state, "a value was not put", [&](Dictionary *dict, DudoVmCfgDictOps *ops) {
        Bool changed = FALSE;
        size_t bytes = 0;
        DudoRet ret = Dudo_SetCurrentPath(tree.ctx, tree.val.c_str());
        for (size_t i = 0; ret >= 0 && i < values.size(); i++) {
            ret = DudoVmCfgWriteString(tree.ctx, values[i].path.c_str(), ops, values[i].key.c_str(),
                                       NULL, &changed);
        }
        return ret < 0 ? ret : WriteOut(dict, &bytes);
    });
    run.KeepAs("writeBackFloor");
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    state.counters["values"] = (double)values.size();
}
BENCHMARK(BM_RuxWriteBackFloor)->Unit(benchmark::kMicrosecond);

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
    run.CompareTo("loadFloor", "xFloor");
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
    if (!Loaded(state, tree, &cfgVersion, &hwVersion)) {
        return;
    }
    size_t bytes = 0;
    benchratio::Run run(state);
    EachWithDictionary(state, "the configuration was not written back",
                       [&](Dictionary *dict, DudoVmCfgDictOps *ops) {
                           Bool changed = FALSE;
                           DudoRet ret = Dudo_SetCurrentPath(tree.ctx, tree.val.c_str());
                           ret = ret < 0 ? ret
                                         : DudoVmCfgWriteCfgState(tree.ctx, ops, cfgVersion,
                                                                  hwVersion, &changed);
                           return ret < 0 ? ret : WriteOut(dict, &bytes);
                       });
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    run.CompareTo("writeBackFloor", "xFloor");
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RuxWriteBack)->Unit(benchmark::kMicrosecond);

}  // namespace
