// Loading a security policy file of 200 groups and 200 rules into its tree, against a plain
// name = value parse of the same file into a vector (run first; the load prints its time
// over it as xNameValue). The last load's tree is checked against the file afterwards. The
// load is timed alone: each one's database with the access schema is made untimed, as a host
// loads its policy into a database it already has. The load's floor (xFloor) is the same
// parse with the tree's values put into a std::map by their paths, with no logic; beside it
// are the store's steps of the load with no file (xSteps) and its lines with no store.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "benchRatio.h"
#include "dictll.h"
#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "log.h"
#include "stdSecPolicy.h"

namespace {

constexpr int kGroups = 200;
const char kRoot[] = "/access/";

// Rule g gives group g access to group g + 1.
const char *RuleAccess(int g)
{
    static const char *const kAccess[] = {"R", "W", "N"};
    return kAccess[g % 3];
}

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
                fprintf(out, "allow = \"group%d, group%d, %s\"\n", g, (g + 1) % kGroups,
                        RuleAccess(g));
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

// The file's lines of `name = "value"`, kept in file order.
std::vector<std::pair<std::string, std::string>> ParseNameValue()
{
    FILE *in = fopen(PolicyFile().c_str(), "r");
    std::vector<std::pair<std::string, std::string>> entries;
    char buf[512];
    while (in != NULL && fgets(buf, sizeof buf, in) != NULL) {
        std::string line(buf);
        size_t equals = line.find('=');
        size_t open = line.find('"', equals);
        size_t close = line.rfind('"');
        if (equals == std::string::npos || open == std::string::npos || close <= open) {
            continue;
        }
        size_t nameEnd = line.find_last_not_of(' ', equals - 1);
        entries.emplace_back(line.substr(0, nameEnd + 1), line.substr(open + 1, close - open - 1));
    }
    if (in != NULL) {
        fclose(in);
    }
    return entries;
}

void BM_NameValueParse(benchmark::State &state)
{
    benchratio::Run run(state);
    size_t lines = 0;
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> entries = ParseNameValue();
        lines = entries.size();
        benchmark::DoNotOptimize(entries);
    }
    run.KeepAs("nameValue");
    state.counters["lines"] = (double)lines;
}
BENCHMARK(BM_NameValueParse)->Unit(benchmark::kMicrosecond);

// The load's lines with no store: the file opened, each line read and lexed in place as the
// load reads them, and closed.
void BM_PolicyFileLines(benchmark::State &state)
{
    benchratio::Run run(state);
    size_t entries = 0;
    for (auto _ : state) {
        FILE *in = fopen(PolicyFile().c_str(), "r");
        DictLLLine line;
        DictLL_InitLine(&line);
        entries = 0;
        while (DictLL_ReadLineInPlace(in, &line) == 2) {
            entries += line.name != NULL;
        }
        DictLL_FreeLine(&line);
        fclose(in);
    }
    run.CompareTo("nameValue", "xNameValue");
    if (entries != 2 * kGroups) {
        state.SkipWithError("the lines are not the file's entries");
    }
}
BENCHMARK(BM_PolicyFileLines)->Unit(benchmark::kMicrosecond);

// The values the file describes, by their paths below the root.
const std::vector<std::pair<std::string, std::string>> &ExpectedValues()
{
    static const std::vector<std::pair<std::string, std::string>> expected = [] {
        std::vector<std::pair<std::string, std::string>> values;
        for (int g = 0; g < kGroups; g++) {
            std::string n = std::to_string(g);
            std::string next = std::to_string((g + 1) % kGroups);
            char index[16];  // new elements are numbered from 1, in hexadecimal
            snprintf(index, sizeof index, "%x", g + 1);
            std::string element = std::string("secgroups/#") + index + "/";
            std::string rule = "rules/#group" + n + "/";
            values.insert(values.end(), {{element + "group", "group" + n},
                                         {element + "rule", "/vm/#" + n + "/"},
                                         {rule + "group", "group" + n},
                                         {rule + "#group" + next + "/group", "group" + next},
                                         {rule + "#group" + next + "/access", RuleAccess(g)}});
        }
        return values;
    }();
    return expected;
}

// A database with the access schema, as a policy load starts from.
void AllocPolicyDb(DudoDbH *db, DudoCtxH *ctx)
{
    Dudo_AllocDb(db);
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, *db);
    DudoSchemaStep_Flags(&decl, 1);
    DudoSchema_DeclareAccess(&decl);
    Dudo_AllocCtx(*db, ctx);
    Dudo_SetCtxParam(*ctx, DUDO_P_PRIV, 1);
}

// The floor: the file parsed and the loaded tree's values put into a std::map by their paths.
void BM_PolicyTreeFloor(benchmark::State &state)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto &[path, value] : ExpectedValues()) {
        values.emplace_back(kRoot + path, value);
    }
    benchratio::Parts parts(state);
    for (auto _ : state) {
        std::map<std::string, std::string> tree;
        parts.Time([&] {
            std::vector<std::pair<std::string, std::string>> entries = ParseNameValue();
            benchmark::DoNotOptimize(entries);
            for (const auto &[path, value] : values) {
                tree.insert_or_assign(path, value);
            }
            return 0;
        });
        benchmark::DoNotOptimize(tree);
    }
    parts.KeepAs("policyFloor");
    parts.CompareTo("nameValue", "xNameValue");
    state.counters["values"] = (double)values.size();
}
BENCHMARK(BM_PolicyTreeFloor)->Unit(benchmark::kMicrosecond);

// The store's steps of the load with no file: in one transaction of a fresh database (made
// untimed), each group's element made with Dudo_NewArrayIndex and its two values set, each
// rule's three values set by paths built beforehand, and the transaction committed.
void BM_PolicyStoreSteps(benchmark::State &state)
{
    struct Rule {
        std::string subject, objectGroup, objectAccess, group, object, access, pattern;
    };
    std::vector<Rule> rules;
    for (int g = 0; g < kGroups; g++) {
        std::string n = std::to_string(g);
        std::string next = std::to_string((g + 1) % kGroups);
        std::string subject = std::string(kRoot) + "rules/#group" + n + "/";
        std::string object = subject + "#group" + next + "/";
        rules.push_back({subject + "group", object + "group", object + "access", "group" + n,
                         "group" + next, RuleAccess(g), "/vm/#" + n + "/"});
    }
    const std::string array = std::string(kRoot) + "secgroups/#";
    benchratio::Parts parts(state);
    for (auto _ : state) {
        state.PauseTiming();
        DudoDbH db = NULL;
        DudoCtxH ctx = NULL;
        AllocPolicyDb(&db, &ctx);
        state.ResumeTiming();
        DudoRet ret = parts.Time([&] {
            Dudo_BeginTransaction(ctx);
            for (int g = 0; g < kGroups; g++) {
                char element[DUDO_PATH_BUF_SIZE + 8];
                Dudo_NewArrayIndex(ctx, array.c_str(), element);
                size_t length = strlen(element);
                memcpy(element + length, "rule", 5);
                Dudo_Set(ctx, element, rules[g].pattern.c_str());
                memcpy(element + length, "group", 6);
                Dudo_Set(ctx, element, rules[g].group.c_str());
            }
            for (const Rule &r : rules) {
                Dudo_Set(ctx, r.subject.c_str(), r.group.c_str());
                Dudo_Set(ctx, r.objectGroup.c_str(), r.object.c_str());
                Dudo_Set(ctx, r.objectAccess.c_str(), r.access.c_str());
            }
            return Dudo_EndTransaction(ctx, TRUE);
        });
        state.PauseTiming();
        int32 nodes = Dudo_CountNodes(db, kRoot, FALSE);
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
        state.ResumeTiming();
        if (ret < 0 || nodes != 5 * kGroups) {
            state.SkipWithError("the steps did not store the policy's nodes");
            break;
        }
    }
    parts.KeepAs("policySteps");
    parts.CompareTo("nameValue", "xNameValue");
}
BENCHMARK(BM_PolicyStoreSteps)->Unit(benchmark::kMicrosecond);

// The policy loaded into a fresh tree, as a policy is loaded once per database.
struct PolicyTree {
    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;

    PolicyTree() { AllocPolicyDb(&db, &ctx); }
    // The file loaded in one transaction.
    DudoRet Load()
    {
        FILE *in = fopen(PolicyFile().c_str(), "r");
        Dudo_BeginTransaction(ctx);
        DudoStdSecPolicyFile_ParseSecPolicyFile(ctx, in, kRoot);
        DudoRet ret = Dudo_EndTransaction(ctx, TRUE);
        fclose(in);
        return ret;
    }
    ~PolicyTree()
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }
    PolicyTree(const PolicyTree &) = delete;
    PolicyTree &operator=(const PolicyTree &) = delete;

    std::string Get(const std::string &path)
    {
        char value[DUDO_PATH_BUF_SIZE] = "";
        return Dudo_Get(ctx, (kRoot + path).c_str(), value, sizeof value) == DUDO_S_OK ? value
                                                                                       : "(failed)";
    }

    // Where the tree differs from the file, or "" when it holds every group and rule.
    std::string Mismatch()
    {
        for (const auto &[path, value] : ExpectedValues()) {
            std::string got = Get(path);
            if (got != value) {
                return path + " = " + got + ", not " + value;
            }
        }
        // Nothing else was stored: five values for each group and its rule.
        int32 nodes = Dudo_CountNodes(db, kRoot, FALSE);
        int32 want = 5 * kGroups;
        return nodes == want ? "" : std::to_string(nodes) + " nodes, not " + std::to_string(want);
    }
};

void BM_PolicyFileLoad(benchmark::State &state)
{
    Log_SetQuietWarning(TRUE);  // each load warns once that a policy file is used
    benchratio::Parts parts(state);
    for (auto _ : state) {
        if (parts.TimeOnFresh<PolicyTree>([](PolicyTree &tree) { return tree.Load(); }) < 0) {
            state.SkipWithError("the policy did not commit");
            break;
        }
    }
    parts.CompareTo("nameValue", "xNameValue");
    parts.CompareTo("policyFloor", "xFloor");
    parts.CompareTo("policySteps", "xSteps");
    PolicyTree tree;
    std::string mismatch = tree.Load() < 0 ? "the policy did not commit" : tree.Mismatch();
    if (!mismatch.empty()) {
        state.SkipWithError(("the loaded tree differs: " + mismatch).c_str());
    }
    state.counters["nodes"] = (double)Dudo_CountNodes(tree.db, kRoot, FALSE);
}
BENCHMARK(BM_PolicyFileLoad)->Unit(benchmark::kMicrosecond);

}  // namespace
