#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "castrelProperties.h"

namespace {

class PropDefsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK); }
};

TEST_F(PropDefsTest, TablesHoldEveryRowOnce)
{
    struct Case {
        const char *name;
        const CastrelPropertyDef *table;
        int rows;
        std::set<int> repeated;  // ids whose later rows are shadowed
    };
    const Case cases[] = {
        {"common", castrelCommonPropertyDefs, 2, {}},
        {"host", castrelHostPropertyDefs, 3, {}},
        {"team", castrelVMTeamPropertyDefs, 4, {}},
        {"lan", castrelLanSegmentPropertyDefs, 4, {}},
        {"metadata", castrelClientMetadataPropertyDefs, 1, {}},
        {"snapshot", castrelSnapshotPropertyDefs, 20, {}},
        {"job", castrelJobPropertyDefs, 107, {}},
        {"vm", castrelVMPropertyDefs, 190, {209, 224}},
        // 5003: the directory of a search for configuration files.
        {"lists", castrelPropertyListOnlyDefs, 56, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CastrelPropertyTableSize(c.table), c.rows);
        std::map<int, int> seen;
        for (int i = 0; i < c.rows; i++) {
            const CastrelPropertyDef &row = c.table[i];
            seen[row.propertyID]++;
            EXPECT_GE(row.propertyType, QUIB_PROPERTYTYPE_INTEGER) << row.propertyID;
            EXPECT_LE(row.propertyType, QUIB_PROPERTYTYPE_POINTER) << row.propertyID;
            // Every DUDO row can be read; XML rows name their value.
            if (row.storageType == CASTREL_STORAGE_DUDO || row.storageType == CASTREL_STORAGE_XML) {
                EXPECT_NE(row.location, nullptr) << row.propertyID;
            }
        }
        for (auto [id, count] : seen) {
            EXPECT_EQ(count, c.repeated.count(id) ? 2 : 1) << id;
        }
    }
}

TEST_F(PropDefsTest, RowsAsTheyAreFound)
{
    QuibHandle vm = 0, host = 0;
    CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, nullptr, nullptr, &vm);
    CastrelAllocateHandle(CASTREL_HANDLE_TYPE_HOST, nullptr, nullptr, &host);
    struct Case {
        QuibHandle handle;
        int id;
        int type;
        uint32 storage;
        uint32 flags;
        const char *name;
        const char *location;
        const char *requestPath;
    };
    const Case cases[] = {
        // The operation row of 224 comes before its cache row.
        {vm, 224, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_OPERATION, 0x1,
         "VM_RECORD_REPLAY_STATE", nullptr, nullptr},
        {vm, 101, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_DUDO, 0x2, "VM_NUM_VCPUS",
         "rux/cfgState/val/dev/#_vcpu/class/vcpu/num", "in/val/dev/#_vcpu/class/vcpu/num"},
        {vm, 153, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_DUDO, 0, "VM_CPUID_LEVEL_0_EAX",
         "rux/cfgState/val/cpuid/cpuid_0_eax", "in/val/cpuid/cpuid_0_eax"},
        {vm, 172, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_DUDO, 0, "VM_CPUID_LEVEL_88_EDX",
         "rux/cfgState/val/cpuid/cpuid_88_edx", "in/val/cpuid/cpuid_88_edx"},
        {vm, 192, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_DUDO, 0, "VM_CPUID_LEVEL_88_EDX_AMD",
         "rux/cfgState/val/cpuid/cpuid_88_edx_amd", "in/val/cpuid/cpuid_88_edx_amd"},
        {vm, 111, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_DUDO, 0x2, "VM_CONFIG_VERSION",
         "rux/cfgVersion", nullptr},
        {vm, 104, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_XML, 0, "VM_PARENT", "BaseRUXPathName",
         nullptr},
        {vm, 4505, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_CACHE_GUEST, 0x1, "GUEST_NAME",
         nullptr, nullptr},
        {vm, 7001, QUIB_PROPERTYTYPE_STRING, CASTREL_STORAGE_OPERATION, 0xc, nullptr, nullptr,
         nullptr},
        // The common table follows every type's own.
        {host, 1, QUIB_PROPERTYTYPE_INT64, CASTREL_STORAGE_OPERATION, 0x4, "USER_CONTEXT", nullptr,
         nullptr},
        {host, 2, QUIB_PROPERTYTYPE_HANDLE, CASTREL_STORAGE_OPERATION, 0, "META_DATA_CONTAINER",
         nullptr, nullptr},
        // Without a handle the global list answers: the Job table before the others.
        {0, 3000, QUIB_PROPERTYTYPE_INT64, CASTREL_STORAGE_OPERATION, 0, "JOB_RESULT_ERROR_CODE",
         nullptr, nullptr},
        {0, 4228, QUIB_PROPERTYTYPE_BLOB, CASTREL_STORAGE_NONE, 0, "SNAPSHOT_RUX_CONFIG_DICT_TEXT",
         nullptr, nullptr},
        {0, 4211, QUIB_PROPERTYTYPE_INT64, CASTREL_STORAGE_OPERATION, 0, "SNAPSHOT_ELAPSED_TIME",
         nullptr, nullptr},
        {0, 4202, QUIB_PROPERTYTYPE_INTEGER, CASTREL_STORAGE_OPERATION, 0x1, "SNAPSHOT_UID",
         nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        const CastrelHandleState *record =
            c.handle != 0 ? CastrelSDKGetHandleState(c.handle, 0, nullptr) : nullptr;
        const CastrelPropertyDef *def = CastrelFindPropertyDefinition(record, c.id);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->propertyType, c.type);
        EXPECT_EQ(def->storageType, c.storage);
        EXPECT_EQ(def->flags, c.flags);
        EXPECT_STREQ(def->name, c.name);
        EXPECT_STREQ(def->location, c.location);
        EXPECT_STREQ(def->requestPath, c.requestPath);
        int type = 0;
        EXPECT_EQ(Quib_GetPropertyType(c.handle, c.id, &type), QUIB_OK);
        EXPECT_EQ(type, c.type);
    }
    Quib_ReleaseHandle(vm);
    Quib_ReleaseHandle(host);
}

TEST_F(PropDefsTest, TypeLookupRefusals)
{
    QuibHandle host = 0;
    CastrelAllocateHandle(CASTREL_HANDLE_TYPE_HOST, nullptr, nullptr, &host);
    int type = -1;
    EXPECT_EQ(Quib_GetPropertyType(host, 108, &type), QUIB_E_UNRECOGNIZED_PROPERTY);  // a VM's
    EXPECT_EQ(Quib_GetPropertyType(0, 99999, &type), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Quib_GetPropertyType(host + 1, 50, &type), QUIB_E_INVALID_HANDLE);
    EXPECT_EQ(type, -1);
    const CastrelHandleState *record = CastrelSDKGetHandleState(host, 0, nullptr);
    const CastrelPropertyDef *def = nullptr;
    EXPECT_EQ(CastrelSDKGetHandleTypeForProperty(record, 50, QUIB_PROPERTYTYPE_STRING, &def),
              QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(CastrelSDKGetHandleTypeForProperty(record, 50, 0, &def), QUIB_OK);
    EXPECT_EQ(def->propertyID, 50);
    // The common table is searched without a type check.
    EXPECT_EQ(CastrelSDKGetHandleTypeForProperty(record, 1, QUIB_PROPERTYTYPE_STRING, &def),
              QUIB_OK);
    Quib_ReleaseHandle(host);
}

}  // namespace
