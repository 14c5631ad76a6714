#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "castrelFile.h"
#include "fileLockHolder.h"
#include "testSupport.h"

using ombrix::test::CommandOutput;
using ombrix::test::ReadFile;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// A store released at the end of the test.
struct Store {
    CastrelFile *store = NULL;
    ~Store()
    {
        if (store != NULL) {
            CastrelFile_Release(store);
        }
    }
};

QuibError OpenText(const std::string &text, Store *s, int *type = NULL)
{
    return CastrelFile_OpenFromString("mem.xml", text.data(), text.size(), &s->store, type);
}

}  // namespace

TEST(CastrelFile, SavedValuesPassXmllintAndReadBack)
{
    TempDir dir;
    std::string path = dir.file("sub/dir/vm.xml");
    Store s;
    ASSERT_EQ(CastrelFile_Create(path.c_str(), NULL, 3, &s.store), QUIB_OK);
    xmlNodePtr vm = NULL;
    ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "VM", -1, &vm), QUIB_OK);
    ASSERT_EQ(CastrelFile_SetStringValue(s.store, vm, "name", 0, "a<b"), QUIB_OK);
    ASSERT_EQ(CastrelFile_SetStringValue(s.store, vm, "accent", 0, "\xc3\xa9"), QUIB_OK);
    ASSERT_EQ(CastrelFile_SetIntegerValue(s.store, vm, "count", 0, -12), QUIB_OK);
    ASSERT_EQ(CastrelFile_Save(s.store), QUIB_OK);

    std::string text = ReadFile(path);
    EXPECT_NE(text.find("a&amp;#x3C;b"), std::string::npos) << text;
    EXPECT_NE(text.find("&amp;#xC3;&amp;#xA9;"), std::string::npos) << text;
    EXPECT_EQ(system(("xmllint --noout " + path).c_str()), 0);
    EXPECT_EQ(CommandOutput("xmllint --xpath 'string(//name)' " + path), "a&#x3C;b");

    Store back;
    int type = 0;
    ASSERT_EQ(CastrelFile_Open(path.c_str(), &back.store, &type), QUIB_OK);
    EXPECT_EQ(type, 3);
    xmlNodePtr group = NULL;
    ASSERT_EQ(CastrelFile_GetValueGroup(back.store, NULL, "vm", 0, &group), QUIB_OK);
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetStringValueCopy(back.store, group, "NAME", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "a<b");
    ASSERT_EQ(CastrelFile_GetStringValueCopy(back.store, group, "accent", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "\xc3\xa9");
    int count = 0;
    ASSERT_EQ(CastrelFile_GetIntegerValue(back.store, group, "count", 0, &count), QUIB_OK);
    EXPECT_EQ(count, -12);
    EXPECT_EQ(CastrelFile_GetIntegerValue(back.store, group, "name", 0, &count),
              QUIB_E_TYPE_MISMATCH);
}

TEST(CastrelFile, OpeningDocuments)
{
    struct Case {
        const char *text;
        QuibError expected;
        int type;
    } cases[] = {
        {"<Quib><VMTeam/></Quib>", QUIB_OK, 4},
        {"<castrel version=\"0\"><vm/></castrel>", QUIB_OK, 3},
        {"<Castrel version=\"1\"><VMTeam/><VM/></Castrel>", QUIB_OK, 4},
        {"<Castrel version=\"2\"><VM/></Castrel>", QUIB_E_INVALID_XML, 0},
        {"<Castrel version=\"x\"><VM/></Castrel>", QUIB_E_INVALID_XML, 0},
        {"<Castrel><Team/></Castrel>", QUIB_E_INVALID_XML, 0},
        {"<Other><VM/></Other>", QUIB_E_INVALID_XML, 0},
        {"<Castrel><VM>", QUIB_E_FILE_ERROR, 0},
        {"", QUIB_E_INVALID_XML, 0},
        // Raw bytes of 0x80 and above are escaped before parsing, so any bytes parse.
        {"<Castrel><VM><n type=\"string\">\xff\xfe</n></VM></Castrel>", QUIB_OK, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Store s;
        int type = 0;
        EXPECT_EQ(OpenText(c.text, &s, &type), c.expected);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(s.store != NULL, c.expected == QUIB_OK);
    }
    Store none;
    EXPECT_EQ(CastrelFile_Open("/nonexistent/vm.xml", &none.store, NULL), QUIB_E_FILE_NOT_FOUND);
}

TEST(CastrelFile, ParsesWithoutEntitiesOrNetwork)
{
    TempDir dir;
    std::string secret = dir.write("secret", "hidden-text");
    std::string text = "<!DOCTYPE Castrel [<!ENTITY e SYSTEM \"file://" + secret +
                       "\"><!ENTITY x \"expanded\">]><Castrel><VM><n type=\"string\">&e;&x;</n>"
                       "</VM></Castrel>";
    Store s;
    ASSERT_EQ(OpenText(text, &s), QUIB_OK);
    xmlNodePtr vm = NULL;
    CastrelFile_GetValueGroup(s.store, NULL, "VM", 0, &vm);
    char *value = NULL;
    CastrelFile_GetStringValueCopy(s.store, vm, "n", 0, &value);
    std::string read = TakeString(value);
    EXPECT_EQ(read.find("hidden-text"), std::string::npos);
    EXPECT_EQ(read.find("expanded"), std::string::npos);
}

TEST(CastrelFile, SettingAndDeletingValues)
{
    Store s;
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &s.store), QUIB_OK);
    CastrelFile_SetStringValue(s.store, NULL, "v", 0, "first");  // no element: appends
    CastrelFile_SetStringValue(s.store, NULL, "v", -1, "second");
    CastrelFile_SetStringValue(s.store, NULL, "v", 3, "third");   // past the end: appends
    CastrelFile_SetStringValue(s.store, NULL, "v", 1, "SECOND");  // replaces
    EXPECT_EQ(CastrelFile_GetNumValues(s.store, NULL, "v"), 3);
    char *name = NULL;
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetIndexedStringValueCopy(s.store, NULL, 1, &name, &value), QUIB_OK);
    EXPECT_EQ(TakeString(name), "v");
    EXPECT_EQ(TakeString(value), "SECOND");
    EXPECT_EQ(CastrelFile_SetIntegerValue(s.store, NULL, "v", 0, 1), QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(CastrelFile_GetIndexedStringValueCopy(s.store, NULL, -1, &name, &value),
              QUIB_E_INVALID_ARG);

    xmlNodePtr group = NULL;
    ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", -1, &group), QUIB_OK);
    xmlNodePtr before = NULL;
    ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", 0, &before), QUIB_OK);
    xmlNodePtr first = NULL;
    CastrelFile_GetValueGroup(s.store, NULL, "g", 0, &first);
    EXPECT_EQ(first, before);
    EXPECT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", 5, &before), QUIB_E_NOT_FOUND);
    xmlNodePtr value0 = NULL;
    CastrelFile_GetValueGroup(s.store, NULL, "v", 0, &value0);
    EXPECT_EQ(CastrelFile_GetValueGroup(s.store, NULL, "v", 0, &value0), QUIB_E_TYPE_MISMATCH);

    EXPECT_EQ(CastrelFile_DeleteNthValue(s.store, NULL, "v", 1), QUIB_OK);
    EXPECT_EQ(CastrelFile_DeleteNthValue(s.store, NULL, "v", 5), QUIB_E_NOT_FOUND);
    EXPECT_EQ(CastrelFile_DeleteAllValues(s.store, NULL, "v"), QUIB_OK);
    EXPECT_EQ(CastrelFile_GetNumValues(s.store, NULL, "v"), 0);
    xmlChar *text = NULL;
    int size = 0;
    xmlDocDumpMemory(s.store->document, &text, &size);
    std::string dumped((char *)text, size);
    xmlFree(text);
    EXPECT_EQ(dumped.find("\n\n"), std::string::npos) << dumped;  // one line feed per element
    EXPECT_EQ(CastrelFile_GetNumValues(NULL, NULL, "v"), 0);
}

TEST(CastrelFile, Locks)
{
    TempDir dir;
    std::string path = dir.file("vm.xml");
    Store s;
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &s.store), QUIB_OK);
    // Without a file only the state is recorded; giving the store a file takes the lock.
    ASSERT_EQ(CastrelFile_Lock(s.store, FALSE), QUIB_OK);
    EXPECT_EQ(CastrelFile_Lock(s.store, FALSE), QUIB_E_FILE_ALREADY_LOCKED);
    ASSERT_EQ(CastrelFile_MakePersistent(s.store, path.c_str()), QUIB_OK);
    {
        LockHeldElsewhere other(path);
        EXPECT_FALSE(other.held());
    }
    EXPECT_TRUE(CastrelFile_IsLocked(s.store, FALSE));
    ASSERT_EQ(CastrelFile_Unlock(s.store, FALSE), QUIB_OK);
    EXPECT_FALSE(CastrelFile_IsLocked(s.store, TRUE));

    ASSERT_EQ(CastrelFile_Lock(s.store, TRUE), QUIB_OK);
    EXPECT_EQ(CastrelFile_Lock(s.store, TRUE), QUIB_E_FILE_ALREADY_LOCKED);
    ASSERT_EQ(CastrelFile_Unlock(s.store, TRUE), QUIB_OK);

    LockHeldElsewhere other(path);
    ASSERT_TRUE(other.held());
    EXPECT_TRUE(CastrelFile_IsLocked(s.store, TRUE));
    EXPECT_EQ(CastrelFile_Lock(s.store, FALSE), QUIB_E_FILE_ALREADY_LOCKED);  // after 2,500 ms
    EXPECT_EQ(s.store->lockState, 0);
}

TEST(CastrelFile, SavingKeepsModeAndDocument)
{
    TempDir dir;
    std::string path = dir.file("team.vmtm");
    std::string templ = dir.write("template", "");
    chmod(templ.c_str(), 0640);
    Store s;
    ASSERT_EQ(CastrelFile_Create(path.c_str(), templ.c_str(), 4, &s.store), QUIB_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    Store again;
    EXPECT_EQ(CastrelFile_Create(path.c_str(), NULL, 4, &again.store), QUIB_E_FILE_ALREADY_EXISTS);

    CastrelFile_AddValueGroup(s.store, NULL, "VMTeam", -1, NULL);
    chmod(path.c_str(), 0600);
    ASSERT_EQ(CastrelFile_Save(s.store), QUIB_OK);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    unlink(path.c_str());
    CastrelFile_SetStringValue(s.store, NULL, "kept", 0, "yes");
    EXPECT_EQ(CastrelFile_Save(s.store), QUIB_E_FILE_NOT_FOUND);
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetStringValueCopy(s.store, NULL, "kept", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "yes");
    EXPECT_EQ(CastrelFile_Delete(s.store), QUIB_E_FAIL);
    EXPECT_STREQ(CastrelFile_GetFileName(s.store), path.c_str());
}

TEST(CastrelFile, CopyAndReferences)
{
    Store source;
    ASSERT_EQ(OpenText("<Quib><VMTeam><x type=\"integer\">5</x></VMTeam></Quib>", &source),
              QUIB_OK);
    Store copy;
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &copy.store), QUIB_OK);
    ASSERT_EQ(CastrelFile_CopyContents(copy.store, source.store), QUIB_OK);
    EXPECT_EQ(copy.store->objectType, 4);
    EXPECT_NE(CastrelFile_GetObjectNode(copy.store), CastrelFile_GetObjectNode(source.store));
    xmlNodePtr team = NULL;
    ASSERT_EQ(CastrelFile_GetValueGroup(copy.store, NULL, "VMTeam", 0, &team), QUIB_OK);
    int x = 0;
    EXPECT_EQ(CastrelFile_GetIntegerValue(copy.store, team, "x", 0, &x), QUIB_OK);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(CastrelFile_AddRef(copy.store), 2);
    EXPECT_EQ(CastrelFile_Release(copy.store), 1);
}
