#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "castrelFile.h"
#include "castrelHandlesInt.h"
#include "castrelLog.h"
#include "logCapture.h"

using ombrix::test::LogCapture;

namespace {

uint32 IndexOf(QuibHandle handle)
{
    return handle & CASTREL_HANDLE_INDEX_MASK;
}

uint32 GenerationOf(QuibHandle handle)
{
    return (handle >> 20) & 0xF;
}

int freedStates = 0;
void CountFree(void *state)
{
    freedStates++;
    free(state);
}

// Every test starts from an empty table; its handles are gone when it ends.
class HandleTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK);
        freedStates = 0;
        CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_JOB)->ops.freeTypeState = CountFree;
    }
    // Drops whatever a test left alive, so every record's memory goes back.
    void TearDown() override
    {
        std::vector<CastrelHandleState *> live;
        CastrelHandleTable_ForEach([&live](CastrelHandleState *record) {
            if (record->handleType != CASTREL_HANDLE_TYPE_NONE) {
                live.push_back(record);
            }
            return true;
        });
        for (CastrelHandleState *record : live) {
            record->hostHandle = 0;
            record->refCount = 1;
            Quib_ReleaseHandle(record->handleId);
        }
        CastrelHandleTable_SetSlotLimit(CASTREL_HANDLE_MAX_SLOTS);
    }

    QuibHandle New(int32 type = CASTREL_HANDLE_TYPE_JOB, CastrelHandleState *parent = nullptr,
                   CastrelFile *store = nullptr)
    {
        QuibHandle id = 0;
        CastrelHandleState *record = CastrelAllocateHandle(type, store, parent, &id);
        EXPECT_NE(record, nullptr);
        return record != nullptr ? id : 0;
    }
    CastrelHandleState *Record(QuibHandle handle)
    {
        return CastrelSDKGetHandleState(handle, CASTREL_LOOKUP_ACCEPT_DELETED, nullptr);
    }
};

TEST_F(HandleTableTest, IndexesRunDownFromTheTopOfEachBlock)
{
    std::vector<uint32> indexes;
    for (int i = 0; i < 63; i++) {
        indexes.push_back(IndexOf(New()));
    }
    EXPECT_EQ(indexes[0], 63u);
    EXPECT_EQ(indexes[1], 62u);
    EXPECT_EQ(indexes[62], 1u);  // index 0 is never handed out
    EXPECT_EQ(CastrelHandleTable_SlotCount(), 64u);
    EXPECT_EQ(IndexOf(New()), 127u);
    EXPECT_EQ(CastrelHandleTable_SlotCount(), 128u);
    EXPECT_EQ(CastrelHandleTable_LiveCount(), 64u);
}

TEST_F(HandleTableTest, NewHandleHasOneReferenceAndItsTypesDefaults)
{
    QuibHandle id = New();
    CastrelHandleState *record = Record(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(GenerationOf(id), 1u);
    EXPECT_EQ(Quib_GetHandleRefCount(id), 1);
    EXPECT_EQ(Quib_GetHandleType(id), CASTREL_HANDLE_TYPE_JOB);
    EXPECT_EQ(record->flags, (uint32)CASTREL_HANDLE_FLAG_TOP_LEVEL);
    EXPECT_EQ(record->propertyCacheMask, 0x30u);
    EXPECT_EQ(record->ops, &CastrelGetHandleTypeInfo(CASTREL_HANDLE_TYPE_JOB)->ops);
    EXPECT_FALSE(Quib_IsWorkingCopy(id));
    Quib_ReleaseHandle(id);
    EXPECT_FALSE(Quib_IsValidHandle(id));
}

TEST_F(HandleTableTest, TypeTable)
{
    struct {
        int32 type;
        const char *name;
        uint32 flags;
    } cases[] = {{0, "Deleted", 1},      {1, "Deleted", 1},   {2, "Host", 1},
                 {3, "VM", 3},           {4, "VMTeam", 3},    {5, "LAN Segment", 1},
                 {6, "Job", 1},          {7, "Snapshot", 1},  {8, "Unnamed", 0},
                 {9, "PropertyList", 1}, {10, "Unnamed", 0},  {11, "ClientMetadata", 1},
                 {12, "VDBacking", 7},   {13, "VMDevice", 7}, {14, "HostObject", 1}};
    for (auto &c : cases) {
        const CastrelHandleTypeInfo *info = CastrelGetHandleTypeInfo(c.type);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.name) << c.type;
        EXPECT_EQ(info->type, c.type);
        EXPECT_EQ(info->typeFlags, c.flags) << c.type;
    }
    EXPECT_EQ(CastrelGetHandleTypeInfo(15), nullptr);
    EXPECT_EQ(CastrelGetHandleTypeInfo(-1), nullptr);
}

TEST_F(HandleTableTest, StaleGenerationIsRefusedWithBothLinesAtDebugLevelZero)
{
    QuibHandle first = New();
    Quib_ReleaseHandle(first);
    QuibHandle second = New();  // the same slot, handed out again
    ASSERT_EQ(IndexOf(first), IndexOf(second));
    ASSERT_EQ(GenerationOf(second), GenerationOf(first) + 1);
    LogCapture log;
    EXPECT_EQ(CastrelSDKGetHandleState(first, CASTREL_HANDLE_TYPE_NONE, nullptr), nullptr);
    std::string expected =
        "CastrelSDKGetHandleState: handle mismatch in use, paramId=" + std::to_string(first) +
        ", objectId=" + std::to_string(second) +
        "\nCastrelSDKGetHandleState: paramGenNo=1, objectGenNo=2, index=63\n";
    EXPECT_EQ(log.text(), expected);

    Quib_ReleaseHandle(second);
    log.clear();
    EXPECT_EQ(CastrelSDKGetHandleState(first, CASTREL_HANDLE_TYPE_NONE, nullptr), nullptr);
    EXPECT_TRUE(log.contains("handle mismatch destroyed, paramId=" + std::to_string(first)));
}

TEST_F(HandleTableTest, GenerationWrapsAfterSixteenUses)
{
    QuibHandle first = New();
    Quib_ReleaseHandle(first);
    QuibHandle id = 0;
    for (int use = 2; use <= 17; use++) {
        id = New();
        ASSERT_EQ(IndexOf(id), 63u);
        Quib_ReleaseHandle(id);
    }
    EXPECT_EQ(id, first);  // the 17th use repeats the first id
}

TEST_F(HandleTableTest, LookupsByTypeStateAndDeletion)
{
    QuibHandle id = New();
    CastrelHandleState *record = Record(id);
    void *state = nullptr;
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_JOB, &state), nullptr);
    record->typeState = malloc(4);
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_JOB, &state), record);
    EXPECT_EQ(state, record->typeState);
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_VM, nullptr), nullptr);
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_NONE, nullptr), record);

    CastrelLockHandleState(record);
    CastrelDeleteHandle(id);
    EXPECT_EQ(freedStates, 1);
    EXPECT_EQ(record->typeState, nullptr);
    EXPECT_TRUE(Quib_IsHandleDeleted(id));
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_ANY, nullptr), record);
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_NONE, nullptr), nullptr);
    EXPECT_EQ(CastrelSDKGetHandleState(id, CASTREL_HANDLE_TYPE_JOB, nullptr), nullptr);
    CastrelUnlockHandleState(record);
    Quib_ReleaseHandle(id);
    EXPECT_FALSE(Quib_IsValidHandle(id));
}

TEST_F(HandleTableTest, InvalidIdsFailQuietly)
{
    New();
    LogCapture log;
    for (QuibHandle bad : {0u, 64u, 0xFFFFFu, 0x100000u}) {
        EXPECT_EQ(CastrelSDKGetHandleState(bad, CASTREL_HANDLE_TYPE_NONE, nullptr), nullptr) << bad;
    }
    EXPECT_EQ(log.text(), "");
    quibLogLevel = 1;
    EXPECT_EQ(CastrelSDKGetHandleState(64, CASTREL_HANDLE_TYPE_NONE, nullptr), nullptr);
    quibLogLevel = 0;
    EXPECT_TRUE(log.contains("CastrelSDKGetHandleState. Invalid handle id. handleId = 64\n"));
}

TEST_F(HandleTableTest, IdMaskIsAddedAndStripped)
{
    Quib_SetHandleIdMask(0x40000000);
    QuibHandle id = New();
    EXPECT_EQ(id & 0xFF000000u, 0x40000000u);
    EXPECT_EQ(IndexOf(id), 63u);
    EXPECT_NE(Record(id), nullptr);
    LogCapture log;
    EXPECT_EQ(Record(id & ~0x40000000u), nullptr);  // the unmasked id is a mismatch
    EXPECT_TRUE(log.contains("handle mismatch in use"));
    Quib_ReleaseHandle(id);
}

TEST_F(HandleTableTest, DestructionWaitsForTheFinalUnlock)
{
    QuibHandle id = New();
    CastrelHandleState *record = Record(id);
    record->typeState = malloc(4);
    CastrelLockHandleState(record);
    CastrelLockHandleState(record);
    Quib_ReleaseHandle(id);
    EXPECT_EQ(freedStates, 0);
    EXPECT_TRUE(Quib_IsValidHandle(id));
    CastrelUnlockHandleState(record);
    EXPECT_EQ(freedStates, 0);
    CastrelUnlockHandleState(record);
    EXPECT_EQ(freedStates, 1);
    EXPECT_FALSE(Quib_IsValidHandle(id));
    EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
}

TEST_F(HandleTableTest, StaleReferenceCallsLogAndChangeNothing)
{
    QuibHandle id = New();
    QuibHandle other = New();
    Quib_ReleaseHandle(id);
    LogCapture log;
    Quib_AddRefHandleImpl(id, "caller.cc", 12);
    Quib_ReleaseHandleImpl(id, "caller.cc", 13);
    EXPECT_TRUE(log.contains("Quib_AddRefHandleImpl: add ref a destroyed/recycled handle=" +
                             std::to_string(id) + ", file=caller.cc, line=12\n"));
    EXPECT_TRUE(log.contains("Quib_ReleaseHandleImpl: releasing a recycled or destroyed handle=" +
                             std::to_string(id) + ", file=caller.cc, line=13\n"));
    EXPECT_EQ(Quib_GetHandleRefCount(other), 1);
    Quib_ReleaseHandle(other);
}

TEST_F(HandleTableTest, ObjectsOfADeletedHostAreNotReleasedOneByOne)
{
    QuibHandle host = New(CASTREL_HANDLE_TYPE_HOST);
    QuibHandle vm = New(CASTREL_HANDLE_TYPE_VM);
    Record(vm)->hostHandle = host;
    Quib_AddRefHandle(host);
    CastrelDeleteHandle(host);
    Quib_ReleaseHandle(vm);
    EXPECT_EQ(Quib_GetHandleRefCount(vm), 1);
    EXPECT_TRUE(Quib_IsValidHandle(vm));
}

TEST_F(HandleTableTest, ChildSharesItsParentsLock)
{
    QuibHandle vm = New(CASTREL_HANDLE_TYPE_VM);
    CastrelHandleState *parent = Record(vm);
    QuibHandle device = New(CASTREL_HANDLE_TYPE_VM_DEVICE, parent);
    CastrelHandleState *child = Record(device);
    EXPECT_EQ(child->mutex, parent->mutex);
    EXPECT_EQ(child->parent, parent);
    EXPECT_EQ(parent->mutex->shareCount, 2);
    EXPECT_FALSE(child->flags & CASTREL_HANDLE_FLAG_TOP_LEVEL);
    Quib_ReleaseHandle(vm);  // the lock outlives the parent while the child holds it
    EXPECT_EQ(child->mutex->shareCount, 1);
    CastrelLockHandleState(child);
    CastrelUnlockHandleState(child);
    Quib_ReleaseHandle(device);
    EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
}

TEST_F(HandleTableTest, StoreReferenceHeldForTheRecordsLife)
{
    std::string path = testing::TempDir() + "handleStore.ruxf";
    unlink(path.c_str());
    CastrelFile *store = nullptr;
    ASSERT_EQ(CastrelFile_Create(path.c_str(), nullptr, 3, &store), QUIB_OK);
    QuibHandle id = New(CASTREL_HANDLE_TYPE_VM, nullptr, store);
    EXPECT_EQ(store->refCount, 2);
    EXPECT_STREQ(CastrelHandleGetFileName(Record(id)), path.c_str());
    Quib_ReleaseHandle(id);
    EXPECT_EQ(store->refCount, 1);
    CastrelFile_Release(store);
    unlink(path.c_str());
}

TEST_F(HandleTableTest, FullTableRefusesTheAllocation)
{
    CastrelHandleTable_SetSlotLimit(128);
    std::vector<QuibHandle> ids;
    for (int i = 0; i < 127; i++) {
        ids.push_back(New());
    }
    LogCapture log;
    QuibHandle id = 0;
    EXPECT_EQ(CastrelAllocateHandle(CASTREL_HANDLE_TYPE_JOB, nullptr, nullptr, &id), nullptr);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(log.contains("CastrelGrowHandleTable: Exceeding the handle limit in the system\n"));
    EXPECT_TRUE(log.contains("Error QUIB_E_TOO_MANY_HANDLES in CastrelAllocateHandle()"));
    EXPECT_EQ(CastrelHandleTable_SlotCount(), 128u);
    Quib_ReleaseHandle(ids.back());
    EXPECT_NE(New(), 0u);  // a freed slot serves again
}

Bool HasState(CastrelHandleState *record, void *data)
{
    return record->typeState == data;
}

TEST_F(HandleTableTest, FindHandleSkipsDeadCopiesAndOtherTypes)
{
    int marker;
    QuibHandle otherType = New(CASTREL_HANDLE_TYPE_SNAPSHOT);
    Record(otherType)->typeState = &marker;
    QuibHandle copy = New();
    Record(copy)->typeState = &marker;
    Record(copy)->isWorkingCopy = 1;
    QuibHandle wanted = New();
    Record(wanted)->typeState = &marker;
    CastrelHandleState *found = nullptr;
    ASSERT_TRUE(CastrelFindHandle(CASTREL_HANDLE_TYPE_JOB, HasState, &marker, &found));
    EXPECT_EQ(found, Record(wanted));
    EXPECT_EQ(Quib_GetHandleRefCount(wanted), 2);
    EXPECT_FALSE(CastrelFindHandle(CASTREL_HANDLE_TYPE_JOB, nullptr, &marker, &found));
    for (QuibHandle h : {otherType, copy, wanted}) {
        Record(h)->typeState = nullptr;
        Record(h)->isWorkingCopy = 0;
    }
    Quib_ReleaseHandle(wanted);
    Quib_ReleaseHandle(wanted);
    EXPECT_FALSE(CastrelFindHandle(CASTREL_HANDLE_TYPE_JOB, HasState, nullptr, &found) &&
                 found == Record(wanted));
}

TEST_F(HandleTableTest, ExistingHandleByDudoPath)
{
    QuibHandle vm = New(CASTREL_HANDLE_TYPE_VM);
    Record(vm)->dudoPath = strdup("/vm/#1/");
    QuibHandle found = 0;
    EXPECT_TRUE(Quib_GetExistingHandleForPathName(0, "/vm/#1/", CASTREL_PATH_KIND_DUDO,
                                                  CASTREL_HANDLE_TYPE_VM, &found));
    EXPECT_EQ(found, vm);
    EXPECT_EQ(Quib_GetHandleRefCount(vm), 2);
    EXPECT_FALSE(Quib_GetExistingHandleForPathName(0, "/vm/#2/", CASTREL_PATH_KIND_DUDO,
                                                   CASTREL_HANDLE_TYPE_VM, &found));
    EXPECT_FALSE(Quib_GetExistingHandleForPathName(0, "\xff", CASTREL_PATH_KIND_DUDO,
                                                   CASTREL_HANDLE_TYPE_VM, &found));
    EXPECT_FALSE(Quib_GetExistingHandleForPathName(0, nullptr, CASTREL_PATH_KIND_DUDO,
                                                   CASTREL_HANDLE_TYPE_VM, &found));
    Quib_ReleaseHandle(vm);
    Quib_ReleaseHandle(vm);
}

TEST_F(HandleTableTest, DudoInfoCopiesPaths)
{
    QuibHandle vm = New(CASTREL_HANDLE_TYPE_VM);
    Record(vm)->dudoPath = strdup("/vm/#1/");
    char *path = nullptr;
    char *writePath = (char *)"unset";
    DudoCtxH ctx = (DudoCtxH)1;
    EXPECT_EQ(Quib_GetDUDOInfo(vm, FALSE, &ctx, &path, &writePath), QUIB_OK);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_STREQ(path, "/vm/#1/");
    EXPECT_EQ(writePath, nullptr);
    EXPECT_TRUE(Record(vm)->flags & RUXI_CLIENT_SHARES_DUDO_CONTEXT);
    free(path);
    EXPECT_EQ(Quib_GetDUDOInfo(0, FALSE, nullptr, nullptr, nullptr), QUIB_E_INVALID_ARG);
    Quib_ReleaseHandle(vm);
}

// References taken and dropped from several threads while another thread locks the record.
TEST_F(HandleTableTest, ConcurrentReferencesAndLocks)
{
    QuibHandle id = New();
    CastrelHandleState *record = Record(id);
    record->typeState = malloc(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([id, record]() {
            for (int i = 0; i < 500; i++) {
                Quib_AddRefHandle(id);
                CastrelLockHandleState(record);
                CastrelUnlockHandleState(record);
                Quib_ReleaseHandle(id);
                QuibHandle other = 0;
                if (CastrelAllocateHandle(CASTREL_HANDLE_TYPE_PROPERTY_LIST, nullptr, nullptr,
                                          &other) != nullptr) {
                    Quib_ReleaseHandle(other);
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(Quib_GetHandleRefCount(id), 1);
    EXPECT_EQ(freedStates, 0);
    Quib_ReleaseHandle(id);
    EXPECT_EQ(freedStates, 1);
    EXPECT_EQ(CastrelHandleTable_LiveCount(), 0u);
}

}  // namespace

namespace {

TEST_F(HandleTableTest, ReadConfigFileLoadsOrFailsWithoutLeaking)
{
    std::string dir = ::testing::TempDir();
    std::string good = dir + "/good.rux";
    FILE *f = fopen(good.c_str(), "w");
    fputs("displayName = \"server.example\"\n", f);
    fclose(f);
    struct {
        const char *path;
        QuibError expected;
    } cases[] = {{nullptr, QUIB_E_FAIL}, {"/nonexistent/x.rux", QUIB_E_FAIL}, {"", QUIB_OK}};
    for (auto &c : cases) {
        QuibHandle vm = New(CASTREL_HANDLE_TYPE_VM);
        CastrelHandleState *record = Record(vm);
        const char *path = c.path != nullptr && c.path[0] == '\0' ? good.c_str() : c.path;
        record->configPath = path != nullptr ? strdup(path) : nullptr;
        EXPECT_EQ(Quib_ReadConfigFile(record), c.expected) << (path ? path : "(null)");
        EXPECT_EQ((record->flags & CASTREL_HANDLE_FLAG_CONFIG_LOADED) != 0, c.expected == QUIB_OK);
        Quib_ReleaseHandle(vm);  // a dictionary whose load failed is freed too
    }
    unlink(good.c_str());
}

}  // namespace
