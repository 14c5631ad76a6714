#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "castrelFile.h"
#include "castrelProperties.h"
#include "castrelPropertyList.h"
#include "dudoSchemaDecl.h"
#include "testSupport.h"

using ombrix::test::TempDir;

namespace {

std::map<int, std::string> opStrings;  // the VM type's operation slot for strings
std::map<int, int64> opInt64s;

QuibError OpGetString(CastrelHandleState *record, int id, char **value)
{
    if (record->dudoContext == nullptr) {  // answering from the configuration file
        bool loaded = (record->flags & CASTREL_HANDLE_FLAG_CONFIG_LOADED) != 0;
        *value = strdup(loaded ? "from the file" : "unread");
        return QUIB_OK;
    }
    auto it = opStrings.find(id);
    if (it == opStrings.end()) {
        return QUIB_E_NOT_FOUND;
    }
    *value = strdup(it->second.c_str());
    return QUIB_OK;
}

QuibError OpSetString(CastrelHandleState *, int id, const char *value)
{
    opStrings[id] = value;
    return QUIB_OK;
}

QuibError OpSetInt64(CastrelHandleState *, int id, int64 value)
{
    opInt64s[id] = value;
    return QUIB_OK;
}

std::string Take(char *text)
{
    std::string copy = text != nullptr ? text : "<null>";
    free(text);
    return copy;
}

// Declares every component of path; "class" components are one-ofs, the last one has type.
void DeclarePath(DudoDbH db, const std::string &path, DudoDataType type)
{
    std::vector<std::string> parts;
    std::stringstream split(path);
    for (std::string part; std::getline(split, part, '/');) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    std::string parent = "/";
    for (size_t i = 0; i < parts.size(); i++) {
        bool last = i + 1 == parts.size();
        DudoDataType kind = last ? type : parts[i] == "class" ? DUDO_TYPE_ONEOF : DUDO_TYPE_NONE;
        const char *value = kind == DUDO_TYPE_INT || kind == DUDO_TYPE_BOOL ? "0" : nullptr;
        ASSERT_GE(DudoSchema_AddNode(db, parent.c_str(), parts[i].c_str(), 7, kind, value), 0)
            << parent << parts[i];
        parent += parts[i] + "/";
    }
}

// A VM working copy whose values live in every storage kind: DUDO under "/vm/#1/" (read)
// and "/w/" (change requests), an XML store, a property cache and string operations.
class PropertiesTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(CastrelInitHandleTypes(), QUIB_OK);
        opStrings.clear();
        opInt64s.clear();
        CastrelHandleOps &ops = CastrelGetMutableHandleTypeInfo(CASTREL_HANDLE_TYPE_VM)->ops;
        ops.getStringProperty = OpGetString;
        ops.setStringProperty = OpSetString;
        ops.setInt64Property = OpSetInt64;
        ASSERT_GE(Dudo_AllocDb(&db), 0);
        for (const char *root : {"/vm/#/rux/cfgState/val/", "/w/in/val/"}) {
            std::string r = root;
            DeclarePath(db, r + "name", DUDO_TYPE_STR);
            DeclarePath(db, r + "annotation", DUDO_TYPE_STR);
            DeclarePath(db, r + "toolsSyncTime", DUDO_TYPE_BOOL);
            DeclarePath(db, r + "dev/#/class/vcpu/num", DUDO_TYPE_INT);
            DeclarePath(db, r + "dev/#/class/memory/maxSizeMb", DUDO_TYPE_INT);
        }
        ASSERT_GE(Dudo_AllocCtx(db, &peer), 0);
        vm = NewVM(true);
    }
    void TearDown() override
    {
        for (QuibHandle handle : handles) {
            CastrelHandleState *record = Record(handle);
            if (record != nullptr && record->propertyCache != nullptr) {
                QuibPropertyList_Clear(record->propertyCache);
                delete record->propertyCache;
                record->propertyCache = nullptr;
            }
            Quib_ReleaseHandle(handle);
        }
        Dudo_FreeCtx(peer);
        Dudo_ReleaseDb(db);
    }

    QuibHandle New(int32 type)
    {
        QuibHandle handle = 0;
        EXPECT_NE(CastrelAllocateHandle(type, nullptr, nullptr, &handle), nullptr);
        handles.push_back(handle);
        return handle;
    }
    QuibHandle NewVM(bool withDudo)
    {
        CastrelFile *store = nullptr;
        EXPECT_EQ(CastrelFile_Create(nullptr, nullptr, 3, &store), QUIB_OK);
        QuibHandle handle = 0;
        CastrelHandleState *record =
            CastrelAllocateHandle(CASTREL_HANDLE_TYPE_VM, store, nullptr, &handle);
        CastrelFile_Release(store);
        handles.push_back(handle);
        record->isWorkingCopy = 1;
        record->propertyCache = new QuibPropertyList(nullptr);
        if (withDudo) {
            Dudo_AllocCtx(db, &record->dudoContext);
            Dudo_AllocCtx(db, &record->writeContext);
            record->dudoPath = strdup("/vm/#1/");
            record->writePath = strdup("/w/");
        }
        return handle;
    }
    QuibHandle NewList()
    {
        QuibHandle list = 0;
        EXPECT_EQ(QuibPropertyList_Create(&list), QUIB_OK);
        handles.push_back(list);
        return list;
    }
    CastrelHandleState *Record(QuibHandle handle)
    {
        return CastrelSDKGetHandleState(handle, CASTREL_LOOKUP_ACCEPT_DELETED, nullptr);
    }
    std::string Peer(const std::string &path)
    {
        char *value = nullptr;
        DudoRet ret = Dudo_AllocGet(peer, nullptr, path.c_str(), &value);
        return ret < 0 ? "<error " + std::to_string(ret) + ">" : Take(value);
    }
    std::string Xml(QuibHandle handle, const char *name)
    {
        char *text = nullptr;
        CastrelFile_GetStringValueCopy(Record(handle)->xmlFile, nullptr, name, 0, &text);
        return Take(text);
    }
    std::string Cached(QuibHandle handle, int id)
    {
        char *text = nullptr;
        QuibPropertyList_GetString(Record(handle)->propertyCache, id, 0, &text);
        return Take(text);
    }
    std::string GetString(QuibHandle handle, int id, QuibError *err = nullptr)
    {
        char *text = nullptr;
        QuibError result = Quib_GetProperties(handle, id, &text, 0);
        if (err != nullptr) {
            *err = result;
        }
        return Take(text);
    }

    DudoDbH db = nullptr;
    DudoCtxH peer = nullptr;
    QuibHandle vm = 0;
    std::vector<QuibHandle> handles;
};

// For each storage kind: where a read is answered from and where a write lands.
TEST_F(PropertiesTest, StringsInEveryStorageKind)
{
    struct Case {
        int id;
        const char *kind;
        std::function<void(PropertiesTest &)> seed;  // puts "stored" where reads come from
        std::function<std::string(PropertiesTest &)> written;
        const char *read;
    };
    const Case cases[] = {
        {110, "DUDO",
         [](PropertiesTest &t) {
             Dudo_Set(t.peer, "/vm/#1/rux/cfgState/val/annotation", "stored");
         },
         [](PropertiesTest &t) { return t.Peer("/w/in/val/annotation"); }, "stored"},
        {104, "XML",
         [](PropertiesTest &t) {
             CastrelFile_SetStringValue(t.Record(t.vm)->xmlFile, nullptr, "BaseRUXPathName", 0,
                                        "stored");
         },
         [](PropertiesTest &t) { return t.Xml(t.vm, "BaseRUXPathName"); }, "stored"},
        {4505, "cache",
         [](PropertiesTest &t) {
             QuibPropertyList_SetString(t.Record(t.vm)->propertyCache, 4505, "stored");
         },
         [](PropertiesTest &t) { return t.Cached(t.vm, 4505); }, "stored"},
        {100, "operation", [](PropertiesTest &) { opStrings[100] = "stored"; },
         [](PropertiesTest &) { return opStrings[100]; }, "stored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        c.seed(*this);
        QuibError err = 1;
        EXPECT_EQ(GetString(vm, c.id, &err), c.read);
        EXPECT_EQ(err, QUIB_OK);
        EXPECT_EQ(Quib_SetProperties(vm, c.id, "written", 0), QUIB_OK);
        EXPECT_EQ(c.written(*this), "written");
    }
    // Rows of property lists only store nothing on other handles.
    const CastrelPropertyDef *none = CastrelFindPropertyInTable(castrelPropertyListOnlyDefs, 4000);
    CastrelLockHandleState(Record(vm));
    EXPECT_EQ(CastrelSetStringProperty(Record(vm), none, 4000, "x"), QUIB_OK);
    CastrelUnlockHandleState(Record(vm));
    EXPECT_EQ(Xml(vm, "4000") + Cached(vm, 4000) + opStrings[4000], "<null><null>");
}

TEST_F(PropertiesTest, OtherTypesThroughTheirStorage)
{
    CastrelHandleState *record = Record(vm);
    Dudo_Set(peer, "/vm/#1/rux/cfgState/val/toolsSyncTime", "1");
    Dudo_Set(peer, "/vm/#1/rux/cfgState/val/dev/#_memory/class", "memory");
    Dudo_Set(peer, "/vm/#1/rux/cfgState/val/dev/#_memory/class/memory/maxSizeMb", "-5");
    CastrelFile_SetIntegerValue(record->xmlFile, nullptr, "VMType", 0, 7);
    QuibPropertyList_SetInteger(record->propertyCache, 4402, 9);
    Bool sync = FALSE;
    int64 maxMemory = 0;
    int32 vmType = 0, features = 0;
    ASSERT_EQ(Quib_GetProperties(vm, 217, &sync, 247, &maxMemory, 102, &vmType, 4402, &features, 0),
              QUIB_OK);
    EXPECT_TRUE(sync);
    EXPECT_EQ(maxMemory, -5);  // sign-extended
    EXPECT_EQ(vmType, 7);
    EXPECT_EQ(features, 9);

    // An int64 keeps its low 32 bits in DUDO; bools are written as 0 or 1.
    ASSERT_EQ(Quib_SetProperties(vm, 217, 0, 247, (int64)0x100000007LL, 102, 3, 4402, 11, 0),
              QUIB_OK);
    EXPECT_EQ(Peer("/w/in/val/toolsSyncTime"), "0");
    EXPECT_EQ(Peer("/w/in/val/dev/#_memory/class/memory/maxSizeMb"), "7");
    ASSERT_EQ(Quib_GetProperties(vm, 102, &vmType, 4402, &features, 0), QUIB_OK);
    EXPECT_EQ(vmType, 3);
    EXPECT_EQ(features, 11);

    // The pointer row 7000 goes to the type's operation, which refuses a record without VM
    // state.
    int marker = 0;
    EXPECT_EQ(Quib_SetProperties(vm, 7000, &marker, 0), QUIB_E_INVALID_ARG);
}

TEST_F(PropertiesTest, ADeviceRequestPathNamesItsClassFirst)
{
    ASSERT_EQ(Quib_SetProperties(vm, 101, 4, 0), QUIB_OK);
    EXPECT_EQ(Peer("/w/in/val/dev/#_vcpu/class"), "vcpu");
    EXPECT_EQ(Peer("/w/in/val/dev/#_vcpu/class/vcpu/num"), "4");
}

TEST_F(PropertiesTest, AWrittenIntegerReadsBackBeforeCommit)
{
    CastrelHandleState *record = Record(vm);
    Dudo_Set(peer, "/vm/#1/rux/cfgState/val/dev/#_vcpu/class", "vcpu");
    Dudo_Set(peer, "/vm/#1/rux/cfgState/val/dev/#_vcpu/class/vcpu/num", "1");
    ASSERT_GE(Dudo_BeginTransaction(record->writeContext), 0);
    ASSERT_EQ(Quib_SetProperties(vm, 101, 4, 0), QUIB_OK);
    ASSERT_EQ(Quib_SetProperties(vm, 101, 6, 0), QUIB_OK);
    EXPECT_NE(Peer("/w/in/val/dev/#_vcpu/class/vcpu/num"), "6");  // not committed
    int32 vcpus = 0;
    ASSERT_EQ(Quib_GetProperties(vm, 101, &vcpus, 0), QUIB_OK);
    EXPECT_EQ(vcpus, 6);
    EXPECT_EQ(DynBufArray_Count(&record->cachedIntIds), 1u);
    Dudo_EndTransaction(record->writeContext, FALSE);
}

TEST_F(PropertiesTest, ChangesThatAreRefused)
{
    QuibHandle original = NewVM(true);
    Record(original)->isWorkingCopy = 0;
    QuibHandle readOnly = NewVM(true);
    Record(readOnly)->readOnlyCopy = 1;
    QuibHandle unwritable = NewVM(true);
    free(Record(unwritable)->writePath);
    Record(unwritable)->writePath = nullptr;
    struct Case {
        const char *what;
        QuibHandle handle;
        int id;
        QuibError expected;
    };
    const Case cases[] = {
        {"an original", original, 110, QUIB_E_NEEDS_WORKING_COPY},
        {"a read-only copy", readOnly, 110, QUIB_E_FAIL},
        {"a copy without a change path", unwritable, 110, QUIB_E_NEEDS_WORKING_COPY},
        {"a value without a request path", vm, 114, QUIB_E_UNRECOGNIZED_PROPERTY},
        {"an id nobody defines", vm, 99999, QUIB_E_UNRECOGNIZED_PROPERTY},
        {"a handle that is not live", vm + 1, 110, QUIB_E_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Quib_SetProperties(c.handle, c.id, "changed", 0), c.expected);
    }
    EXPECT_EQ(Peer("/w/in/val/annotation"), "<null>");
    // USER_CONTEXT may change on an original.
    EXPECT_EQ(Quib_SetProperties(original, 1, (int64)42, 0), QUIB_OK);
    int64 context = 0;
    EXPECT_EQ(Quib_GetProperties(original, 1, &context, 0), QUIB_OK);
    EXPECT_EQ(context, 42);
    EXPECT_TRUE(Record(original)->flags & CASTREL_HANDLE_FLAG_USER_CONTEXT_SET);
}

TEST_F(PropertiesTest, ValuesBeforeAnErrorStayWritten)
{
    EXPECT_EQ(Quib_SetProperties(vm, 104, "kept", 110, "bad \xff text", 102, 5, 0),
              QUIB_E_INVALID_UTF8_STRING);
    EXPECT_EQ(Xml(vm, "BaseRUXPathName"), "kept");
    EXPECT_EQ(Peer("/w/in/val/annotation"), "<null>");
    EXPECT_EQ(Quib_SetProperties(vm, 110, "also kept", 99999, 1, 102, 5, 0),
              QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Peer("/w/in/val/annotation"), "also kept");
    EXPECT_EQ(Quib_SetProperties(vm, 110, (const char *)nullptr, 0), QUIB_E_INVALID_ARG);
}

TEST_F(PropertiesTest, ReadsWithoutADudoMount)
{
    TempDir dir;
    QuibHandle unmounted = NewVM(false);
    CastrelHandleState *record = Record(unmounted);
    record->configPath = strdup(dir.file("missing.rux").c_str());
    QuibError err = 0;
    GetString(unmounted, 110, &err);  // no fallback for this row
    EXPECT_EQ(err, QUIB_E_DUDO_NOT_MOUNTED);
    GetString(unmounted, 108, &err);  // the file cannot be read
    EXPECT_EQ(err, QUIB_E_FAIL);
    free(record->configPath);
    record->configPath = strdup(dir.write("vm.rux", "displayName = \"x\"\n").c_str());
    EXPECT_EQ(GetString(unmounted, 108, &err), "from the file");
    EXPECT_EQ(err, QUIB_OK);
    int32 length = 0;
    uint8 *bytes = nullptr;
    EXPECT_EQ(CastrelGetBlobProperty(record, 4228, &length, &bytes),
              QUIB_E_UNRECOGNIZED_PROPERTY);  // not a VM row
}

TEST_F(PropertiesTest, GettingNothingAndUnknownIds)
{
    EXPECT_EQ(Quib_GetProperties(vm, 0), QUIB_OK);
    int32 number = 5;
    EXPECT_EQ(Quib_GetProperties(vm, 99999, &number, 0), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Quib_GetProperties(vm, 110, nullptr, 0), QUIB_E_INVALID_ARG);
    EXPECT_EQ(CastrelGetIntegerProperty(Record(vm), 110, &number), QUIB_E_TYPE_MISMATCH);
    // A node of the read side that does not exist yet reads as its default.
    EXPECT_EQ(GetString(vm, 110), "<null>");
}

TEST_F(PropertiesTest, UserContextAndMetadataOnAnyType)
{
    QuibHandle host = New(CASTREL_HANDLE_TYPE_HOST);
    QuibHandle metadata = New(CASTREL_HANDLE_TYPE_CLIENT_METADATA);
    ASSERT_EQ(Quib_SetProperties(host, 1, (int64)-3, 0), QUIB_OK);
    int64 context = 0;
    QuibHandle container = 7;
    EXPECT_EQ(Quib_GetProperties(host, 1, &context, 0), QUIB_OK);
    EXPECT_EQ(context, -3);
    EXPECT_EQ(Quib_GetProperties(host, 2, &container, 0), QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE);
    Record(host)->metadataHandle = metadata;
    ASSERT_EQ(Quib_GetProperties(host, 2, &container, 0), QUIB_OK);
    EXPECT_EQ(container, metadata);
    EXPECT_EQ(Quib_GetHandleRefCount(metadata), 2);
    Record(host)->metadataHandle = 0;
    Quib_ReleaseHandle(metadata);
}

TEST_F(PropertiesTest, APropertyListTakesAnyIdAsItsDefinitionTypes)
{
    QuibHandle list = NewList();
    QuibHandle job = New(CASTREL_HANDLE_TYPE_JOB);
    const uint8 blob[] = {0, 1, 2};
    ASSERT_EQ(Quib_SetProperties(list, 3000, (int64)1 << 40, 4228, 3, blob, 108, "name", 3010, job,
                                 7001, "pass phrase", 0),
              QUIB_OK);
    int64 code = 0;
    int32 length = 0;
    uint8 *bytes = nullptr;
    char *name = nullptr;
    QuibHandle result = 0;
    ASSERT_EQ(
        Quib_GetProperties(list, 3000, &code, 4228, &length, &bytes, 108, &name, 3010, &result, 0),
        QUIB_OK);
    EXPECT_EQ(code, (int64)1 << 40);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(memcmp(bytes, blob, 3), 0);
    free(bytes);
    EXPECT_EQ(Take(name), "name");
    EXPECT_EQ(result, job);
    EXPECT_EQ(Quib_GetHandleRefCount(job), 3);  // the list's and the reader's
    Quib_ReleaseHandle(job);
    QuibProperty *secret = nullptr;
    ASSERT_EQ(QuibPropertyList_FindProperty((QuibPropertyList *)Record(list)->typeState, 7001,
                                            QUIB_PROPERTYTYPE_STRING, 0, FALSE, &secret),
              QUIB_OK);
    EXPECT_TRUE(secret->sensitive);
    EXPECT_EQ(Quib_SetProperties(list, 4228, -1, blob, 0), QUIB_E_INVALID_ARG);
    // Dropping the list's reference on the job, as its release does.
    Quib_SetProperties(list, 3010, 0, 0);
}

TEST_F(PropertiesTest, SettingFromAList)
{
    QuibHandle list = NewList();
    QuibPropertyList *values = (QuibPropertyList *)Record(list)->typeState;
    QuibPropertyList_SetString(values, 110, "from the list");
    QuibPropertyList_SetInteger(values, 102, 8);
    ASSERT_EQ(Quib_SetPropertiesFromList(vm, list), QUIB_OK);
    EXPECT_EQ(Peer("/w/in/val/annotation"), "from the list");
    int32 vmType = 0;
    Quib_GetProperties(vm, 102, &vmType, 0);
    EXPECT_EQ(vmType, 8);

    QuibPropertyList_SetInteger(values, 104, 1);  // a text row given a number
    EXPECT_EQ(Quib_SetPropertiesFromList(vm, list), QUIB_E_TYPE_MISMATCH);
    QuibPropertyList_Clear(values);
    QuibPropertyList_SetInteger(values, 99999, 1);
    EXPECT_EQ(Quib_SetPropertiesFromList(vm, list), QUIB_E_UNRECOGNIZED_PROPERTY);
    EXPECT_EQ(Quib_SetPropertiesFromList(vm, vm), QUIB_E_INVALID_ARG);
    EXPECT_EQ(Quib_SetPropertiesFromList(0, list), QUIB_E_INVALID_HANDLE);
}

// A device's write goes through the device path mapping, which refuses a handle without a
// device node path.
TEST_F(PropertiesTest, DevicesWriteThroughTheirPathMapping)
{
    QuibHandle device = New(CASTREL_HANDLE_TYPE_VM_DEVICE);
    CastrelHandleState *record = Record(device);
    Dudo_AllocCtx(db, &record->writeContext);
    record->writePath = strdup("/w/");
    const CastrelPropertyDef *def = CastrelFindPropertyInTable(castrelVMPropertyDefs, 110);
    CastrelLockHandleState(record);
    EXPECT_EQ(CastrelSetStringProperty(record, def, 110, "x"), QUIB_E_INVALID_ARG);
    CastrelUnlockHandleState(record);
}

std::string ArgsText(Bool showValues, const CastrelHandleState *record, size_t size, int first, ...)
{
    std::vector<char> buffer(size);
    va_list args;
    va_start(args, first);
    int written = QuibPropertyArgsToString(buffer.data(), size, showValues, record, first, args);
    va_end(args);
    std::string text = buffer.data();
    EXPECT_EQ((size_t)written, text.size());
    return text;
}

TEST_F(PropertiesTest, ArgumentTexts)
{
    const CastrelHandleState *record = Record(vm);
    const uint8 blob[] = {1};
    EXPECT_EQ(ArgsText(TRUE, record, 256, 108, "a", 101, 4, 217, 1, 1, (int64)-5, 114, "b", 0),
              "VM_NAME, a, VM_NUM_VCPUS, 4, VM_TOOLS_SYNCTIME, true, USER_CONTEXT, -5, "
              "VM_NVRAM, b");
    EXPECT_EQ(ArgsText(FALSE, record, 256, 108, "a", 101, 4, 0), "VM_NAME, ..., VM_NUM_VCPUS, ...");
    // Blobs and the pass phrase are never shown; what follows them still is.
    EXPECT_EQ(ArgsText(TRUE, nullptr, 256, 4228, 1, blob, 7001, "secret", 108, "c", 0),
              "SNAPSHOT_RUX_CONFIG_DICT_TEXT, ..., , ..., VM_NAME, c");
    EXPECT_EQ(ArgsText(TRUE, record, 256, 108, "a", 99999, 1, 101, 2, 0),
              "VM_NAME, a, BAD_PROPERTY, ???");
    // A text that does not fit ends after the last whole item.
    EXPECT_EQ(ArgsText(TRUE, record, 20, 108, "a", 101, 4, 0), "VM_NAME, a");
}

}  // namespace
