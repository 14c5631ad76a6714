// Loading a VM's configuration file into its tree as the host services do it (in one
// transaction, the VM's "rux" subtree unset and the configuration state loaded: its values,
// its raw values and its versions), on a VM's first open into a fresh tree and on a reload
// into the tree that already holds it, against a plain key=value parse of the same file into
// a std::map (run first; each load prints its time over it as xKeyValue); and writing the
// loaded tree back into a dictionary, against writing the map back as lines (xKeyValueWrite).
// Each also prints its time over its floor (xFloor), the same values moved with no logic:
// the file parsed and every value the load leaves put into a std::map by its path (a reload's
// floor first erases the map's range of the VM's "rux" subtree); every value found in that
// map by its path and written as a line. The write-back also prints its time over its own
// steps done with none of its logic (xSteps: a read view of the values opened, each value
// read through it, the write-back's puts made into a dictionary and written out, the
// dictionary held throughout as the write-back holds it) and over those puts and the
// write-out alone (xDictionary).
// Beside the loads, the store's steps of each alone:
// the unset and every value the load leaves set again by its path, in one transaction; and
// those steps with the file parsed into its dictionary first (and the dictionary freed), the
// steps the load takes whatever it does between them (xParseSteps).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../tests/fullConfig.h"
#include "benchRatio.h"
#include "keyValueLines.h"
#include "dudoReadView.h"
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

// The map written back as `key = "value"` lines: the bytes a write-back of the loaded tree
// writes, but for the few keys the load leaves to their defaults or drops.
void BM_KeyValueWrite(benchmark::State &state)
{
    std::map<std::string, std::string> entries = benchfloor::ParseKeyValueFile(ConfigFile());
    size_t bytes = 0;
    benchratio::Run run(state);
    for (auto _ : state) {
        std::string text;
        for (const auto &[key, value] : entries) {
            text += key + " = \"" + value + "\"\n";
        }
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    run.KeepAs("keyValueWrite");
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_KeyValueWrite)->Unit(benchmark::kMicrosecond);

struct TreeValue;

// A database with the VM schema and the full configuration's path names.
struct VmTree {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
    std::string root, val;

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
        this->root = root;
        val = this->root + "rux/cfgState/val/";
    }
    ~VmTree()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    // The host services' load: in one transaction, the VM's "rux" subtree unset and the
    // configuration state loaded.
    DudoRet ProductLoad()
    {
        char *error = NULL;
        DudoRet ret = Dudo_BeginTransaction(ctx);
        if (ret < 0) {
            return ret;
        }
        ret = Dudo_Unset(ctx, (root + "rux").c_str());
        ret = ret < 0 ? ret
                      : DudoVmCfg_LoadConfigState(ctx, root.c_str(), ConfigFile().c_str(), NULL,
                                                  NULL, &error);
        DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
        free(error);
        return ret < 0 ? ret : end;
    }

    // The store's share of the host services' load, the floor of its steps: in one
    // transaction, the VM's "rux" subtree unset and every value the load leaves set again by
    // its absolute path, without the reader's reads and choices.
    DudoRet StoreSteps(const std::vector<TreeValue> &values);
    // The file parsed into a dictionary, then the store's steps; the dictionary freed.
    DudoRet ParseAndStoreSteps(const std::vector<TreeValue> &values);

    DudoRet Load(uint32 *cfgVersion, uint32 *hwVersion)
    {
        char *error = NULL;
        DudoRet ret = DudoVmCfg_ReadConfigFile(ctx, ConfigFile().c_str(), NULL, NULL, val.c_str(),
                                               NULL, cfgVersion, hwVersion, &error);
        free(error);
        return ret;
    }
};

// A value of the loaded tree: its absolute path, the dictionary key a write-back gives it
// (its path below the value node, dotted) and its text.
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
    std::string key = std::string(path).substr(values->first.size());
    if (!key.empty() && key.back() == '/') {
        key.pop_back();
    }
    for (char &c : key) {
        c = c == '/' ? '.' : c == '#' ? 'n' : c;
    }
    values->second.push_back({path, key, value != NULL ? value : ""});
    free(value);
    return DUDO_S_OK;
}

DudoRet VmTree::StoreSteps(const std::vector<TreeValue> &values)
{
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    ret = Dudo_Unset(ctx, (root + "rux").c_str());
    for (size_t i = 0; ret >= 0 && i < values.size(); i++) {
        ret = Dudo_Set(ctx, values[i].path.c_str(), values[i].value.c_str());
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

DudoRet VmTree::ParseAndStoreSteps(const std::vector<TreeValue> &values)
{
    Dictionary *dict = Dictionary_Create();
    DudoRet ret = Dictionary_Load(dict, ConfigFile().c_str(), 0) ? DUDO_S_OK : DUDO_E_FAIL;
    ret = ret < 0 ? ret : StoreSteps(values);
    Dictionary_Free(dict);
    return ret;
}

// The values below the node (the VM's "rux" subtree, or below it) of a tree that the host
// services' load filled.
std::vector<TreeValue> CollectLoaded(const std::string &below)
{
    VmTree tree;
    std::pair<std::string, std::vector<TreeValue>> found{tree.root + "rux/" + below, {}};
    if (tree.ProductLoad() >= 0) {
        Dudo_Traverse(tree.ctx, found.first.c_str(), CollectValue, &found, DUDO_TRAVERSE_PREORDER);
    }
    return found.second;
}

// Every value the load leaves in the VM's "rux" subtree.
const std::vector<TreeValue> &LoadedValues()
{
    static const std::vector<TreeValue> values = CollectLoaded("");
    return values;
}

// The configuration's values alone, the ones a write-back writes.
const std::vector<TreeValue> &ConfigValues()
{
    static const std::vector<TreeValue> values = CollectLoaded("cfgState/val/");
    return values;
}

// The floors' tree: values by their absolute paths.
using PathTree = std::map<std::string, std::string>;

// The floor of a load: the file parsed and every value the load leaves put into the tree.
void FloorLoad(PathTree &tree)
{
    std::map<std::string, std::string> entries = benchfloor::ParseKeyValueFile(ConfigFile());
    benchmark::DoNotOptimize(entries);
    for (const TreeValue &v : LoadedValues()) {
        tree.insert_or_assign(v.path, v.value);
    }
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

constexpr int kFirstLoads = 40;

// A first open's floor: the values put into an empty tree.
void BM_RuxLoadFloor(benchmark::State &state)
{
    if (LoadedValues().empty()) {
        state.SkipWithError("the configuration did not load");
        return;
    }
    benchratio::Parts parts(state);
    for (auto _ : state) {
        PathTree tree;
        parts.Time([&] {
            FloorLoad(tree);
            return 0;
        });
        benchmark::DoNotOptimize(tree);
    }
    parts.KeepAs("loadFloor");
    parts.CompareTo("keyValue", "xKeyValue");
    state.counters["values"] = (double)LoadedValues().size();
}
BENCHMARK(BM_RuxLoadFloor)->Iterations(kFirstLoads)->Unit(benchmark::kMicrosecond);

// A reload's floor: the VM's "rux" range of a tree that holds the values erased, and the
// values put again.
void BM_RuxReloadFloor(benchmark::State &state)
{
    if (LoadedValues().empty()) {
        state.SkipWithError("the configuration did not load");
        return;
    }
    char root[DUDOVMCFG_ROOT_SIZE] = "";
    DudoVmCfg_GetVMRoot(ConfigFile().c_str(), "host", root);
    // Every path of the subtree starts with rux, and sorts below rux with its '/' raised by one.
    const std::string rux = std::string(root) + "rux/";
    const std::string ruxEnd = std::string(root) + "rux" + (char)('/' + 1);
    PathTree tree;
    FloorLoad(tree);
    benchratio::Run run(state);
    for (auto _ : state) {
        tree.erase(tree.lower_bound(rux), tree.lower_bound(ruxEnd));
        FloorLoad(tree);
    }
    run.KeepAs("reloadFloor");
    run.CompareTo("keyValue", "xKeyValue");
    state.counters["values"] = (double)tree.size();
}
BENCHMARK(BM_RuxReloadFloor)->Unit(benchmark::kMicrosecond);

// The write-back's floor: every configuration value found in the tree by its path and
// written as a `key = "value"` line.
void BM_RuxWriteBackFloor(benchmark::State &state)
{
    PathTree tree;
    FloorLoad(tree);
    const std::vector<TreeValue> &values = ConfigValues();
    benchratio::Run run(state);
    for (auto _ : state) {
        std::string text;
        for (const TreeValue &v : values) {
            auto found = tree.find(v.path);
            if (found != tree.end()) {
                text += v.key + " = \"" + found->second + "\"\n";
            }
        }
        benchmark::DoNotOptimize(text);
    }
    run.KeepAs("writeBackFloor");
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    state.counters["values"] = (double)values.size();
}
BENCHMARK(BM_RuxWriteBackFloor)->Unit(benchmark::kMicrosecond);

// One put a write-back makes, kept to be made again: its key, its type and both values as
// the put points to them (a text, or a number of the type's size).
struct KeptPut {
    std::string key;
    int type = DICT_STRING;
    bool defaultNull = false;
    std::string defaultText, valueText;
    int64 defaultNumber = 0, valueNumber = 0;
};

bool IsText(int type)
{
    int base = type & ~(DICT_VERSIONSPEC | DICT_DONTENCRYPT);
    return base == DICT_STRING || base == DICT_ANY;
}

size_t NumberSize(int type)
{
    switch (type & ~(DICT_VERSIONSPEC | DICT_DONTENCRYPT)) {
        case DICT_BOOL:
            return sizeof(Bool);
        case DICT_LONG:
        case DICT_TRISTATE:
            return sizeof(int32);
        case DICT_DOUBLE:
            return sizeof(double);
        default:
            return sizeof(int64);
    }
}

struct PutRecorder {
    Bool (*put)(void *, const void *, const void *, int, const char *) = NULL;
    std::vector<KeptPut> puts;
};
PutRecorder recorder;

Bool RecordPut(void *data, const void *defaultValue, const void *value, int type, const char *key)
{
    KeptPut kept;
    kept.key = key;
    kept.type = type;
    if (IsText(type)) {
        const char *def = *(const char *const *)defaultValue;
        kept.defaultNull = def == NULL;
        kept.defaultText = def != NULL ? def : "";
        kept.valueText = *(const char *const *)value;
    } else {
        memcpy(&kept.defaultNumber, defaultValue, NumberSize(type));
        memcpy(&kept.valueNumber, value, NumberSize(type));
    }
    recorder.puts.push_back(std::move(kept));
    return recorder.put(data, defaultValue, value, type, key);
}

// The puts of one write-back of the loaded tree into an empty dictionary, in its order.
const std::vector<KeptPut> &WriteBackPuts()
{
    static const std::vector<KeptPut> puts = [] {
        VmTree tree;
        uint32 cfgVersion = 0, hwVersion = 0;
        Dictionary *dict = Dictionary_Create();
        DudoVmCfgDictOps ops;
        DudoVmCfgDictOpsInit(&ops, dict);
        recorder.put = ops.put;
        ops.put = RecordPut;
        Bool changed = FALSE;
        if (tree.Load(&cfgVersion, &hwVersion) < 0 ||
            Dudo_SetCurrentPath(tree.ctx, tree.val.c_str()) < 0 ||
            DudoVmCfgWriteCfgState(tree.ctx, &ops, cfgVersion, hwVersion, &changed) < 0) {
            recorder.puts.clear();
        }
        Dictionary_Free(dict);
        return std::move(recorder.puts);
    }();
    return puts;
}

// The puts made again through the dictionary source.
void MakePuts(const std::vector<KeptPut> &puts, DudoVmCfgDictOps *ops)
{
    for (const KeptPut &p : puts) {
        if (IsText(p.type)) {
            const char *def = p.defaultNull ? NULL : p.defaultText.c_str();
            const char *value = p.valueText.c_str();
            ops->put(ops->data, &def, &value, p.type, p.key.c_str());
        } else {
            ops->put(ops->data, &p.defaultNumber, &p.valueNumber, p.type, p.key.c_str());
        }
    }
}

// The write-back's dictionary floor: the same puts made into an empty dictionary through the
// configuration's dictionary source under one hold of the dictionary, as the write-back makes
// them, the dictionary written out and freed, with no tree.
void BM_RuxWriteBackDictionary(benchmark::State &state)
{
    const std::vector<KeptPut> &puts = WriteBackPuts();
    if (puts.empty()) {
        state.SkipWithError("the configuration was not written back");
        return;
    }
    size_t bytes = 0;
    benchratio::Run run(state);
    EachWithDictionary(state, "the dictionary was not written",
                       [&](Dictionary *dict, DudoVmCfgDictOps *ops) {
                           Dictionary_Hold(dict);
                           MakePuts(puts, ops);
                           Dictionary_Release(dict);
                           return WriteOut(dict, &bytes);
                       });
    run.KeepAs("writeBackDictionary");
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    state.counters["puts"] = (double)puts.size();
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RuxWriteBackDictionary)->Unit(benchmark::kMicrosecond);

// The write-back's steps with none of its logic: with the dictionary held, a read view of the
// val subtree opened, each configuration value read through it by its path below val, the
// write-back's puts made into an empty dictionary, and the dictionary written out and freed.
void BM_RuxWriteBackSteps(benchmark::State &state)
{
    VmTree tree;
    uint32 cfgVersion = 0, hwVersion = 0;
    const std::vector<KeptPut> &puts = WriteBackPuts();
    if (!Loaded(state, tree, &cfgVersion, &hwVersion) || puts.empty() ||
        Dudo_SetCurrentPath(tree.ctx, tree.val.c_str()) < 0) {
        state.SkipWithError("the configuration was not written back");
        return;
    }
    std::vector<std::string> below;
    for (const TreeValue &v : ConfigValues()) {
        below.push_back(v.path.substr(tree.val.size()));
    }
    size_t bytes = 0, read = 0;
    benchratio::Run run(state);
    EachWithDictionary(state, "the dictionary was not written",
                       [&](Dictionary *dict, DudoVmCfgDictOps *ops) {
                           Dictionary_Hold(dict);
                           DudoReadViewH view = NULL;
                           Dudo_OpenReadView(tree.ctx, "", &view);
                           read = 0;
                           for (const std::string &path : below) {
                               DudoVmCfgNodeText node(tree.ctx, path.c_str());
                               read += node.ret >= 0 && node.text != NULL;
                           }
                           Dudo_CloseReadView(view);
                           MakePuts(puts, ops);
                           Dictionary_Release(dict);
                           return WriteOut(dict, &bytes);
                       });
    run.KeepAs("writeBackSteps");
    run.CompareTo("keyValueWrite", "xKeyValueWrite");
    if (read != below.size()) {
        state.SkipWithError("a value was not read");
    }
    state.counters["reads"] = (double)read;
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RuxWriteBackSteps)->Unit(benchmark::kMicrosecond);

// The store's steps of a load, with the file's parse before them when parse.
DudoRet Steps(VmTree &tree, bool parse)
{
    const std::vector<TreeValue> &values = LoadedValues();
    return values.empty() ? DUDO_E_FAIL
           : parse        ? tree.ParseAndStoreSteps(values)
                          : tree.StoreSteps(values);
}

// Runs step, which times the steps, each iteration; its time is printed over the parse and
// kept for the loads (with the parse) or printed over the floor (the store's steps alone).
template <typename Timer, typename Step>
void TimeSteps(benchmark::State &state, Timer &timer, Step step, bool parse, const char *kept,
               const char *floor)
{
    for (auto _ : state) {
        if (step() < 0) {
            state.SkipWithError("the values were not set");
            break;
        }
    }
    timer.CompareTo("keyValue", "xKeyValue");
    if (parse) {
        timer.KeepAs(kept);
    } else {
        timer.CompareTo(floor, "xFloor");
    }
    state.counters["values"] = (double)LoadedValues().size();
}

// The steps of a first open, into a fresh database (made untimed).
void FirstLoadSteps(benchmark::State &state, bool parse)
{
    benchratio::Parts parts(state);
    TimeSteps(
        state, parts,
        [&] { return parts.TimeOnFresh<VmTree>([&](VmTree &tree) { return Steps(tree, parse); }); },
        parse, "firstLoadParseSteps", "loadFloor");
}

// The steps of a reload, into the tree that holds the configuration already.
void ReloadSteps(benchmark::State &state, bool parse)
{
    VmTree tree;
    if (tree.ProductLoad() < 0) {
        state.SkipWithError("the configuration did not load");
        return;
    }
    benchratio::Run run(state);
    TimeSteps(state, run, [&] { return Steps(tree, parse); }, parse, "reloadParseSteps",
              "reloadFloor");
}

// The file's parse and the store's steps of a first open, and of a reload.
void BM_RuxFirstLoadParseSteps(benchmark::State &state)
{
    FirstLoadSteps(state, true);
}
BENCHMARK(BM_RuxFirstLoadParseSteps)->Iterations(kFirstLoads)->Unit(benchmark::kMicrosecond);

void BM_RuxReloadParseSteps(benchmark::State &state)
{
    ReloadSteps(state, true);
}
BENCHMARK(BM_RuxReloadParseSteps)->Unit(benchmark::kMicrosecond);

// A VM's first open: the load into a fresh database with the schema declared (untimed).
void BM_RuxFirstLoad(benchmark::State &state)
{
    benchratio::Parts parts(state);
    for (auto _ : state) {
        if (parts.TimeOnFresh<VmTree>([](VmTree &tree) { return tree.ProductLoad(); }) < 0) {
            state.SkipWithError("the configuration did not load");
            break;
        }
    }
    parts.CompareTo("keyValue", "xKeyValue");
    parts.CompareTo("loadFloor", "xFloor");
    parts.CompareTo("firstLoadParseSteps", "xParseSteps");
    state.counters["values"] = (double)LoadedValues().size();
}
BENCHMARK(BM_RuxFirstLoad)->Iterations(kFirstLoads)->Unit(benchmark::kMicrosecond);

// A reload: the load into the tree that holds the configuration already.
void BM_RuxReload(benchmark::State &state)
{
    VmTree tree;
    if (tree.ProductLoad() < 0) {
        state.SkipWithError("the configuration did not load");
        return;
    }
    benchratio::Run run(state);
    for (auto _ : state) {
        if (tree.ProductLoad() < 0) {
            state.SkipWithError("the configuration did not load");
            break;
        }
    }
    run.CompareTo("keyValue", "xKeyValue");
    run.CompareTo("reloadFloor", "xFloor");
    run.CompareTo("reloadParseSteps", "xParseSteps");
    int32 nodes = Dudo_CountNodes(tree.db, (tree.root + "rux/").c_str(), FALSE);
    if (nodes <= 0) {
        state.SkipWithError("nothing was loaded");
    }
    state.counters["nodes"] = (double)nodes;
}
BENCHMARK(BM_RuxReload)->Unit(benchmark::kMicrosecond);

// The store's steps of a first open alone, and of a reload alone.
void BM_RuxFirstLoadStoreSteps(benchmark::State &state)
{
    FirstLoadSteps(state, false);
}
BENCHMARK(BM_RuxFirstLoadStoreSteps)->Iterations(kFirstLoads)->Unit(benchmark::kMicrosecond);

void BM_RuxReloadStoreSteps(benchmark::State &state)
{
    ReloadSteps(state, false);
}
BENCHMARK(BM_RuxReloadStoreSteps)->Unit(benchmark::kMicrosecond);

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
    run.CompareTo("writeBackDictionary", "xDictionary");
    run.CompareTo("writeBackSteps", "xSteps");
    state.counters["bytes"] = (double)bytes;
}
BENCHMARK(BM_RuxWriteBack)->Unit(benchmark::kMicrosecond);

}  // namespace
