// Serialising and reading back a list of 1,000 properties against copying the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "benchRatio.h"
#include "castrelPropertyListCommon.h"

namespace {

const int kProperties = 1000;

// Integers, strings and int64s in turn.
QuibPropertyList MakeList()
{
    QuibPropertyList list = NULL;
    for (int i = 0; i < kProperties; i++) {
        QuibProperty *node = NULL;
        switch (i % 3) {
            case 0:
                QuibPropertyListAppendProperty(&list, i, QUIB_PROPERTYTYPE_INTEGER, &node);
                node->value.intValue = i;
                break;
            case 1:
                QuibPropertyListAppendProperty(&list, i, QUIB_PROPERTYTYPE_STRING, &node);
                node->value.strValue = strdup("a property value");
                break;
            default:
                QuibPropertyListAppendProperty(&list, i, QUIB_PROPERTYTYPE_INT64, &node);
                node->value.int64Value = (int64)i << 33;
        }
    }
    return list;
}

std::string Serialized(QuibPropertyList *list)
{
    size_t size = 0;
    char *buffer = NULL;
    QuibPropertyList_Serialize(list, FALSE, &size, &buffer);
    std::string out(buffer, size);
    free(buffer);
    return out;
}

void BM_MemcpyBaseline(benchmark::State &state)
{
    QuibPropertyList list = MakeList();
    std::string bytes = Serialized(&list);
    benchratio::Run run(state);
    for (auto _ : state) {
        char *copy = (char *)malloc(bytes.size());
        memcpy(copy, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
    run.KeepAs("memcpy");
    QuibPropertyList_Clear(&list);
}
BENCHMARK(BM_MemcpyBaseline);

void BM_Serialize(benchmark::State &state)
{
    QuibPropertyList list = MakeList();
    benchratio::Run run(state);
    for (auto _ : state) {
        size_t size = 0;
        char *buffer = NULL;
        QuibPropertyList_Serialize(&list, FALSE, &size, &buffer);
        benchmark::DoNotOptimize(buffer);
        free(buffer);
    }
    run.CompareTo("memcpy", "overMemcpy");
    QuibPropertyList_Clear(&list);
}
BENCHMARK(BM_Serialize);

void BM_Deserialize(benchmark::State &state)
{
    QuibPropertyList list = MakeList();
    std::string bytes = Serialized(&list);
    QuibPropertyList_Clear(&list);
    benchratio::Run run(state);
    for (auto _ : state) {
        QuibPropertyList_Deserialize(&list, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(list);
        QuibPropertyList_Clear(&list);
    }
    run.CompareTo("memcpy", "overMemcpy");
}
BENCHMARK(BM_Deserialize);

}  // namespace
