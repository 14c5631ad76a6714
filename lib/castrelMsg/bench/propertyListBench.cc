// Serialising and reading back a list of 1,000 properties against copying the same bytes. The
// read's floor does the least a read must: each record's header checked against the bytes
// left, one node allocated and linked at the list's end a record, and each string copied.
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

// The floor's node: what a record becomes.
struct FloorNode {
    int32 id;
    int32 type;
    union {
        int64 number;
        char *text;
    } value;
    FloorNode *next;
};

void BM_DeserializeFloor(benchmark::State &state)
{
    QuibPropertyList list = MakeList();
    std::string bytes = Serialized(&list);
    QuibPropertyList_Clear(&list);
    benchratio::Run run(state);
    for (auto _ : state) {
        FloorNode *head = NULL;
        FloorNode **tail = &head;
        for (size_t p = 0; p + 12 <= bytes.size();) {
            int32 fields[3];
            memcpy(fields, bytes.data() + p, sizeof fields);
            const char *value = bytes.data() + p + 12;
            if (fields[2] <= 0 || (size_t)fields[2] > bytes.size() - p - 12) {
                state.SkipWithError("bad record");
                break;
            }
            FloorNode *node = (FloorNode *)calloc(1, sizeof *node);
            node->id = fields[0];
            node->type = fields[1];
            if (fields[1] == QUIB_PROPERTYTYPE_STRING) {
                node->value.text = (char *)malloc((size_t)fields[2]);
                memcpy(node->value.text, value, (size_t)fields[2]);
            } else {
                memcpy(&node->value.number, value, (size_t)fields[2] < 8 ? (size_t)fields[2] : 8);
            }
            *tail = node;
            tail = &node->next;
            p += 12 + (size_t)fields[2];
        }
        benchmark::DoNotOptimize(head);
        while (head != NULL) {
            FloorNode *next = head->next;
            if (head->type == QUIB_PROPERTYTYPE_STRING) {
                free(head->value.text);
            }
            free(head);
            head = next;
        }
    }
    run.KeepAs("floor");
}
BENCHMARK(BM_DeserializeFloor);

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
    run.CompareTo("floor", "overFloor");
}
BENCHMARK(BM_Deserialize);

}  // namespace
