/*
 * Exercises the XML store: creating, opening, editing, locking, copying and saving it, as plain
 * text and encrypted under a key. A Store holds the reference to each opened store and drops it on
 * any way out of a test. The encrypted tests build on three helpers: SaveVm writes through the
 * store code, NameIn reads the name back or turns the open's error into text, and WriteEncrypted
 * goes through the encryption layer alone, so that content the store would not save can be opened
 * too. The failure cases compare the file's bytes before and after, since a failed save or open
 * must leave the file as it was.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "castrelFile.h"
#include "crypto.h"
#include "encFile.h"
#include "fileLockHolder.h"
#include "logCapture.h"
#include "syscallTrace.h"
#include "testSupport.h"

using ombrix::test::CommandOutput;
using ombrix::test::LogCapture;
using ombrix::test::ReadFile;
using ombrix::test::SyscallRecorder;
using ombrix::test::TakeString;
using ombrix::test::TempDir;

namespace {

// A store released at the end of the test.
struct Store {
    // Owns one reference. NULL, as after a failed open, means there is nothing to release. A Store
    // must not be copied, or both copies would release the same reference.
    CastrelFile *store = NULL;
    ~Store()
    {
        if (store != NULL) {
            CastrelFile_Release(store);
        }
    }
};

// The text goes in by pointer and size, so it may be empty or hold arbitrary bytes. Callers that
// do not need the object type leave type out.
QuibError OpenText(const std::string &text, Store *s, int *type = NULL)
{
    return CastrelFile_OpenFromString("mem.xml", text.data(), text.size(), &s->store, type);
}

// An AES-128 key made of one repeated byte.
struct Key {
    CryptoKey *key = NULL;
    // Keys built from the same fill are interchangeable, while different fills such as 0x11 and
    // 0x22 give keys that do not open each other's files.
    explicit Key(uint8 fill)
    {
        uint8 bytes[16];
        memset(bytes, fill, sizeof bytes);
        const CryptoCipher *cipher = NULL;
        EXPECT_EQ(CryptoCipher_FromString("AES-128", &cipher), CRYPTO_ERROR_SUCCESS);
        EXPECT_EQ(CryptoKey_Create(cipher, bytes, sizeof bytes, &key), CRYPTO_ERROR_SUCCESS);
    }
    ~Key() { CryptoKey_Free(key); }
};

// A small complete store whose name reads "old", the value the tests look for.
const char kVmText[] = "<Castrel><VM><name type=\"string\">old</name></VM></Castrel>";

// A store file at path holding a VM whose "name" is name, saved under key.
void SaveVm(const std::string &path, const char *name, CryptoKey *key)
{
    Store s;
    // An existing file is opened with the key it will be saved under, so it must already be
    // encrypted with that key. A new file gets type 3 and one empty VM group to hold the name.
    if (access(path.c_str(), F_OK) == 0) {
        ASSERT_EQ(CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key), QUIB_OK);
    } else {
        ASSERT_EQ(CastrelFile_Create(path.c_str(), NULL, 3, &s.store), QUIB_OK);
        ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "VM", -1, NULL), QUIB_OK);
    }
    xmlNodePtr vm = NULL;
    ASSERT_EQ(CastrelFile_GetValueGroup(s.store, NULL, "VM", 0, &vm), QUIB_OK);
    ASSERT_EQ(CastrelFile_SetStringValue(s.store, vm, "name", 0, name), QUIB_OK);
    ASSERT_EQ(CastrelFile_SaveEx(s.store, key), QUIB_OK);
}

// The VM's "name" read back with key, or the open's error as text.
std::string NameIn(const std::string &path, CryptoKey *key)
{
    Store s;
    QuibError err = CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key);
    if (err != QUIB_OK) {
        // Returning the error as text lets a single EXPECT_EQ check name and success together, and
        // a mismatch then prints the error number.
        return "error " + std::to_string(err);
    }
    xmlNodePtr vm = NULL;
    char *name = NULL;
    if (CastrelFile_GetValueGroup(s.store, NULL, "VM", 0, &vm) != QUIB_OK ||
        CastrelFile_GetStringValueCopy(s.store, vm, "name", 0, &name) != QUIB_OK) {
        return "no name";
    }
    return TakeString(name);
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Empty bytes are fine: fwrite then returns 0, which equals the size, and the file is left
    // empty.
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
}

// Writes text as an encrypted file under key.
void WriteEncrypted(const std::string &path, const std::string &text, CryptoKey *key)
{
    EncFile *file = NULL;
    ASSERT_EQ(
        EncFile_Open(&file, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_OPEN_CREATE_EMPTY, key),
        FILEIO_SUCCESS);
    size_t written = 0;
    EXPECT_EQ(EncFile_Write(file, text.data(), text.size(), &written), FILEIO_SUCCESS);
    EXPECT_EQ(EncFile_Close(file), 0);
}

// Lists every name but the two dot entries, hidden ones included, so a temporary file left by a
// save shows up. The order is whatever readdir gives, so a caller expecting several names would
// have to sort them.
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened yields no names: e starts as NULL and readdir is not
    // called on a NULL d.
    for (struct dirent *e = d != NULL ? readdir(d) : NULL; e != NULL; e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    if (d != NULL) {
        closedir(d);
    }
    return names;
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
    // The store itself turns "<" into &#x3C;, and writing the XML escapes the ampersand again, so
    // the file holds a&amp;#x3C;b. A standard parser undoes only the outer layer, which is why
    // xmllint prints a&#x3C;b while the store's own reader gives back a<b.
    EXPECT_NE(text.find("a&amp;#x3C;b"), std::string::npos) << text;
    // The accented letter is the two UTF-8 bytes C3 and A9, and each byte is escaped on its own.
    EXPECT_NE(text.find("&amp;#xC3;&amp;#xA9;"), std::string::npos) << text;
    EXPECT_EQ(system(("xmllint --noout " + path).c_str()), 0);
    EXPECT_EQ(CommandOutput("xmllint --xpath 'string(//name)' " + path), "a&#x3C;b");

    Store back;
    int type = 0;
    ASSERT_EQ(CastrelFile_Open(path.c_str(), &back.store, &type), QUIB_OK);
    EXPECT_EQ(type, 3);
    xmlNodePtr group = NULL;
    // Lookups ignore case: the group was written as VM and the value as name, and they are found
    // as vm and NAME.
    ASSERT_EQ(CastrelFile_GetValueGroup(back.store, NULL, "vm", 0, &group), QUIB_OK);
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetStringValueCopy(back.store, group, "NAME", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "a<b");
    ASSERT_EQ(CastrelFile_GetStringValueCopy(back.store, group, "accent", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "\xc3\xa9");
    int count = 0;
    ASSERT_EQ(CastrelFile_GetIntegerValue(back.store, group, "count", 0, &count), QUIB_OK);
    EXPECT_EQ(count, -12);
    // A value keeps the type it was written with, so reading a string as an integer is refused and
    // not converted.
    EXPECT_EQ(CastrelFile_GetIntegerValue(back.store, group, "name", 0, &count),
              QUIB_E_TYPE_MISMATCH);
}

TEST(CastrelFile, OpeningDocuments)
{
    // A missing version, 0 and 1 are accepted, while 2 and x are refused. With VMTeam ahead of VM
    // the type is 4. Text that is cut off gives QUIB_E_FILE_ERROR; well-formed text with the wrong
    // content, and empty text, give QUIB_E_INVALID_XML.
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
        // type was set to 0 before the call and must still read 0 after a failed open.
        EXPECT_EQ(type, c.type);
        // A store is handed out exactly when the open succeeds. Otherwise the pointer stays NULL
        // and Store has nothing to release.
        EXPECT_EQ(s.store != NULL, c.expected == QUIB_OK);
    }
    Store none;
    EXPECT_EQ(CastrelFile_Open("/nonexistent/vm.xml", &none.store, NULL), QUIB_E_FILE_NOT_FOUND);
}

TEST(CastrelFile, ParsesWithoutEntitiesOrNetwork)
{
    TempDir dir;
    std::string secret = dir.write("secret", "hidden-text");
    // Entity e refers to the file written above and x is defined inside the document. If e were
    // replaced, opening a document could copy another file's content into a value.
    std::string text = "<!DOCTYPE Castrel [<!ENTITY e SYSTEM \"file://" + secret +
                       "\"><!ENTITY x \"expanded\">]><Castrel><VM><n type=\"string\">&e;&x;</n>"
                       "</VM></Castrel>";
    Store s;
    // The DOCTYPE does not make the open fail; the entities merely stay out of the value.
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
    // Without a path the store lives in memory only. The NULL group in the calls below stands for
    // the store's top level.
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &s.store), QUIB_OK);
    CastrelFile_SetStringValue(s.store, NULL, "v", 0, "first");  // no element: appends
    CastrelFile_SetStringValue(s.store, NULL, "v", -1, "second");
    CastrelFile_SetStringValue(s.store, NULL, "v", 3, "third");   // past the end: appends
    CastrelFile_SetStringValue(s.store, NULL, "v", 1, "SECOND");  // replaces
    // Three appends and one replacement leave three values: first, SECOND, third.
    EXPECT_EQ(CastrelFile_GetNumValues(s.store, NULL, "v"), 3);
    char *name = NULL;
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetIndexedStringValueCopy(s.store, NULL, 1, &name, &value), QUIB_OK);
    EXPECT_EQ(TakeString(name), "v");
    EXPECT_EQ(TakeString(value), "SECOND");
    // Index 0 holds a string, so writing an integer there is refused and the value keeps its type.
    EXPECT_EQ(CastrelFile_SetIntegerValue(s.store, NULL, "v", 0, 1), QUIB_E_TYPE_MISMATCH);
    EXPECT_EQ(CastrelFile_GetIndexedStringValueCopy(s.store, NULL, -1, &name, &value),
              QUIB_E_INVALID_ARG);

    xmlNodePtr group = NULL;
    ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", -1, &group), QUIB_OK);
    xmlNodePtr before = NULL;
    // Index 0 puts the new group in front of the existing g, so it becomes the first one. An index
    // past the end is refused for groups, whereas a value set there is appended.
    ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", 0, &before), QUIB_OK);
    xmlNodePtr first = NULL;
    CastrelFile_GetValueGroup(s.store, NULL, "g", 0, &first);
    EXPECT_EQ(first, before);
    EXPECT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "g", 5, &before), QUIB_E_NOT_FOUND);
    xmlNodePtr value0 = NULL;
    CastrelFile_GetValueGroup(s.store, NULL, "v", 0, &value0);
    // v names string values, and a value cannot be fetched as a group.
    EXPECT_EQ(CastrelFile_GetValueGroup(s.store, NULL, "v", 0, &value0), QUIB_E_TYPE_MISMATCH);

    EXPECT_EQ(CastrelFile_DeleteNthValue(s.store, NULL, "v", 1), QUIB_OK);
    // Two values are left after the delete above, so index 5 finds nothing. Deleting does not fall
    // back to another element.
    EXPECT_EQ(CastrelFile_DeleteNthValue(s.store, NULL, "v", 5), QUIB_E_NOT_FOUND);
    EXPECT_EQ(CastrelFile_DeleteAllValues(s.store, NULL, "v"), QUIB_OK);
    EXPECT_EQ(CastrelFile_GetNumValues(s.store, NULL, "v"), 0);
    xmlChar *text = NULL;
    int size = 0;
    xmlDocDumpMemory(s.store->document, &text, &size);
    // Copied by size first, because libxml2 allocated the buffer and it has to go back through
    // xmlFree.
    std::string dumped((char *)text, size);
    xmlFree(text);
    // A deleted element must take its line feed along, or blank lines would remain where the
    // values stood.
    EXPECT_EQ(dumped.find("\n\n"), std::string::npos) << dumped;  // one line feed per element
    // A NULL store counts as one without values and is not an error.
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
    // Locks are not counted: a second lock by the same store is refused, even though the store
    // holds the first itself.
    EXPECT_EQ(CastrelFile_Lock(s.store, FALSE), QUIB_E_FILE_ALREADY_LOCKED);
    ASSERT_EQ(CastrelFile_MakePersistent(s.store, path.c_str()), QUIB_OK);
    {
        // The lock recorded in memory is now on the real file, so another holder fails to get it.
        // The scope ends that attempt before the store unlocks.
        LockHeldElsewhere other(path);
        EXPECT_FALSE(other.held());
    }
    EXPECT_TRUE(CastrelFile_IsLocked(s.store, FALSE));
    ASSERT_EQ(CastrelFile_Unlock(s.store, FALSE), QUIB_OK);
    EXPECT_FALSE(CastrelFile_IsLocked(s.store, TRUE));

    // With the flag TRUE, as with FALSE above, the first lock succeeds and the second is refused.
    ASSERT_EQ(CastrelFile_Lock(s.store, TRUE), QUIB_OK);
    EXPECT_EQ(CastrelFile_Lock(s.store, TRUE), QUIB_E_FILE_ALREADY_LOCKED);
    ASSERT_EQ(CastrelFile_Unlock(s.store, TRUE), QUIB_OK);

    LockHeldElsewhere other(path);
    ASSERT_TRUE(other.held());
    // The store itself holds no lock any more, yet the query with TRUE reports the one held
    // elsewhere.
    EXPECT_TRUE(CastrelFile_IsLocked(s.store, TRUE));
    EXPECT_EQ(CastrelFile_Lock(s.store, FALSE), QUIB_E_FILE_ALREADY_LOCKED);  // after 2,500 ms
    // Giving up must leave the state at 0, or a later attempt would look like a second lock by the
    // same store.
    EXPECT_EQ(s.store->lockState, 0);
}

TEST(CastrelFile, SavingKeepsModeAndDocument)
{
    TempDir dir;
    std::string path = dir.file("team.vmtm");
    std::string templ = dir.write("template", "");
    chmod(templ.c_str(), 0640);
    Store s;
    // The template is empty, so what the new file visibly takes from it is the mode 0640.
    ASSERT_EQ(CastrelFile_Create(path.c_str(), templ.c_str(), 4, &s.store), QUIB_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    Store again;
    // Creating does not overwrite: the path is already taken by the first store's file.
    EXPECT_EQ(CastrelFile_Create(path.c_str(), NULL, 4, &again.store), QUIB_E_FILE_ALREADY_EXISTS);

    CastrelFile_AddValueGroup(s.store, NULL, "VMTeam", -1, NULL);
    // Changed after creation, so a 0600 after the save can only come from the file on disk and not
    // from the template.
    chmod(path.c_str(), 0600);
    ASSERT_EQ(CastrelFile_Save(s.store), QUIB_OK);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With the file gone, saving fails and does not create it anew. The unsaved value must still
    // be in memory, so the caller loses nothing.
    unlink(path.c_str());
    CastrelFile_SetStringValue(s.store, NULL, "kept", 0, "yes");
    EXPECT_EQ(CastrelFile_Save(s.store), QUIB_E_FILE_NOT_FOUND);
    char *value = NULL;
    ASSERT_EQ(CastrelFile_GetStringValueCopy(s.store, NULL, "kept", 0, &value), QUIB_OK);
    EXPECT_EQ(TakeString(value), "yes");
    // There is no file left to remove, so deleting fails as well, and the store keeps its file
    // name.
    EXPECT_EQ(CastrelFile_Delete(s.store), QUIB_E_FAIL);
    EXPECT_STREQ(CastrelFile_GetFileName(s.store), path.c_str());
}

TEST(CastrelFile, CopyAndReferences)
{
    Store source;
    ASSERT_EQ(OpenText("<Quib><VMTeam><x type=\"integer\">5</x></VMTeam></Quib>", &source),
              QUIB_OK);
    Store copy;
    // Created as type 3, so the 4 found after copying must have come from the source.
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &copy.store), QUIB_OK);
    ASSERT_EQ(CastrelFile_CopyContents(copy.store, source.store), QUIB_OK);
    EXPECT_EQ(copy.store->objectType, 4);
    // Different nodes show that the copy has a tree of its own, not a pointer into the source's
    // document.
    EXPECT_NE(CastrelFile_GetObjectNode(copy.store), CastrelFile_GetObjectNode(source.store));
    xmlNodePtr team = NULL;
    ASSERT_EQ(CastrelFile_GetValueGroup(copy.store, NULL, "VMTeam", 0, &team), QUIB_OK);
    int x = 0;
    EXPECT_EQ(CastrelFile_GetIntegerValue(copy.store, team, "x", 0, &x), QUIB_OK);
    EXPECT_EQ(x, 5);
    // The extra reference is given back on the next line, which leaves one for Store to drop.
    EXPECT_EQ(CastrelFile_AddRef(copy.store), 2);
    EXPECT_EQ(CastrelFile_Release(copy.store), 1);
}

TEST(CastrelFileEncrypted, SavedStoreOpensOnlyWithItsKey)
{
    TempDir dir;
    std::string path = dir.file("vm.xml");
    Key key(0x11);
    Key other(0x22);
    {
        // Lives in its own scope so that it is released before the file is read back; the checks
        // below then rest on the disk alone.
        Store s;
        ASSERT_EQ(CastrelFile_Create(path.c_str(), NULL, 3, &s.store), QUIB_OK);
        xmlNodePtr vm = NULL;
        ASSERT_EQ(CastrelFile_AddValueGroup(s.store, NULL, "VM", -1, &vm), QUIB_OK);
        ASSERT_EQ(CastrelFile_SetStringValue(s.store, vm, "name", 0, "a<b \xc3\xa9"), QUIB_OK);
        ASSERT_EQ(CastrelFile_SetIntegerValue(s.store, vm, "memory", 0, -512), QUIB_OK);
        chmod(path.c_str(), 0640);
        ASSERT_EQ(CastrelFile_SaveEx(s.store, key.key), QUIB_OK);
    }
    std::string onDisk = ReadFile(path);
    EXPECT_EQ(EncFile_IsEncrypted(path.c_str()), FILEIO_SUCCESS);
    // Neither the root element's name nor a value's name may be readable in the encrypted file.
    EXPECT_EQ(onDisk.find("Castrel"), std::string::npos);
    EXPECT_EQ(onDisk.find("memory"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Saving leaves no temporary file beside the store.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"vm.xml"});

    Store back;
    int type = 0;
    ASSERT_EQ(CastrelFile_OpenEx(path.c_str(), &back.store, &type, key.key), QUIB_OK);
    EXPECT_EQ(type, 3);
    xmlNodePtr vm = NULL;
    ASSERT_EQ(CastrelFile_GetValueGroup(back.store, NULL, "VM", 0, &vm), QUIB_OK);
    char *name = NULL;
    ASSERT_EQ(CastrelFile_GetStringValueCopy(back.store, vm, "name", 0, &name), QUIB_OK);
    EXPECT_EQ(TakeString(name), "a<b \xc3\xa9");
    int memory = 0;
    ASSERT_EQ(CastrelFile_GetIntegerValue(back.store, vm, "memory", 0, &memory), QUIB_OK);
    EXPECT_EQ(memory, -512);

    // The two wrong opens fail at different points. Without a key the encrypted bytes go to the
    // XML parser, which rejects them; with another key the file cannot be opened in the first
    // place.
    struct Case {
        const char *what;
        CryptoKey *key;
        const char *logged;
    } cases[] = {
        {"no key", NULL, "xmlParseMemory cannot create xml document"},
        {"another key", other.key, "Failed to open file '"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        Store wrong;
        EXPECT_EQ(CastrelFile_OpenEx(path.c_str(), &wrong.store, NULL, c.key), QUIB_E_FILE_ERROR)
            << c.what;
        EXPECT_EQ(wrong.store, nullptr) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
    }
}

TEST(CastrelFileEncrypted, SaveWithoutFileOrStore)
{
    Key key(0x11);
    Store memoryOnly;
    ASSERT_EQ(CastrelFile_Create(NULL, NULL, 3, &memoryOnly.store), QUIB_OK);
    // A store without a file has nothing to write, so saving it succeeds even with a key. A NULL
    // store is a failure.
    EXPECT_EQ(CastrelFile_SaveEx(memoryOnly.store, key.key), QUIB_OK);
    EXPECT_EQ(CastrelFile_SaveEx(NULL, key.key), QUIB_E_FAIL);
}

TEST(CastrelFileEncrypted, FailedSaveKeepsOldFile)
{
    // logged may be NULL, which skips the log check; the case whose save runs in a forked child
    // uses that.
    struct Case {
        const char *what;
        const char *logged;
        // Saves "new" over the file; the save must fail.
        std::function<void(const std::string &, CryptoKey *)> failingSave;
    } cases[] = {
        {"rename fails", "Failed to write file '",
         [](const std::string &path, CryptoKey *key) {
             SyscallRecorder recorder;
             // Makes the rename onto vm.xml fail, so the new content never takes the old file's
             // place.
             recorder.trace().failRenameOf = "vm.xml";
             Store s;
             ASSERT_EQ(CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key), QUIB_OK);
             CastrelFile_SetStringValue(s.store, NULL, "extra", 0, "new");
             EXPECT_EQ(CastrelFile_SaveEx(s.store, key), QUIB_E_FILE_ERROR);
         }},
        // A text the open would refuse is not written, so the store stays readable.
        {"too large to read back", "would be too large to read back",
         [](const std::string &path, CryptoKey *key) {
             Store s;
             ASSERT_EQ(CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key), QUIB_OK);
             // 110000 characters exceed the 102400 bytes a reader accepts, so the save must refuse
             // the text.
             std::string big(110000, 'x');
             CastrelFile_SetStringValue(s.store, NULL, "extra", 0, big.c_str());
             EXPECT_EQ(CastrelFile_SaveEx(s.store, key), QUIB_E_FILE_ERROR);
         }},
        // The file size limit stops the second record of the new file, as a full disk would.
        {"write fails", NULL,
         [](const std::string &path, CryptoKey *key) {
             Store s;
             ASSERT_EQ(CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key), QUIB_OK);
             std::string big(8000, 'x');
             CastrelFile_SetStringValue(s.store, NULL, "extra", 0, big.c_str());
             // The limit applies to a whole process, and a lowered hard limit cannot be raised
             // again without privilege, so only a child gets it.
             pid_t child = fork();
             if (child == 0) {
                 // By default this signal would end the child at the first write past the limit.
                 // Ignored, it lets the write fail with an error that the save can report.
                 signal(SIGXFSZ, SIG_IGN);
                 struct rlimit limit = {4096, 4096};
                 setrlimit(RLIMIT_FSIZE, &limit);
                 // Leaves without returning into the test or running the parent's exit handlers.
                 // Exit code 0 means that the save failed in the expected way.
                 _exit(CastrelFile_SaveEx(s.store, key) == QUIB_E_FILE_ERROR ? 0 : 1);
             }
             int status = -1;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
    };
    Key key(0x33);
    for (const Case &c : cases) {
        // A fresh directory for each case, so that a leftover file can only come from that case's
        // save.
        TempDir dir;
        std::string path = dir.file("vm.xml");
        SaveVm(path, "old", key.key);
        std::string before = ReadFile(path);
        {
            LogCapture log;
            c.failingSave(path, key.key);
            if (c.logged != NULL) {
                EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
            }
        }
        // Equal bytes show that the old file was not touched, reading it with the key shows that
        // it is still usable, and the listing shows that the failed save left no temporary file.
        EXPECT_EQ(ReadFile(path), before) << c.what;
        EXPECT_EQ(NameIn(path, key.key), "old") << c.what;
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"vm.xml"}) << c.what;
    }
}

TEST(CastrelFileEncrypted, BadEncryptedFilesFail)
{
    TempDir dir;
    Key key(0x44);
    std::string good = dir.file("good.xml");
    WriteEncrypted(good, kVmText, key.key);
    // Checks the undamaged file first, so that the failures below come from the damage and not
    // from the way the file was made.
    ASSERT_EQ(NameIn(good, key.key), "old");
    std::string goodBytes = ReadFile(good);
    ASSERT_EQ(goodBytes.size(), 8192u);  // header record and one data record
    std::string flipped = goodBytes;
    // The header record fills bytes 0 to 4095, so this flips the lowest bit of byte 40 in the data
    // record. A single changed bit must be noticed.
    flipped[4096 + 40] ^= 1;

    // The logged text tells how far a file got: refused at opening, while reading the data, or by
    // the parser after decryption. A cut at 20 bytes falls inside the header, while one at 5000
    // keeps the header and 904 bytes of data.
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
        QuibError expected;
        const char *logged;
    } cases[] = {
        // The layer would make an empty file a new encrypted one, which a reader cannot.
        {"empty", [](const std::string &p) { WriteFile(p, ""); }, QUIB_E_FILE_ERROR,
         "Failed to open file '"},
        {"plain text", [](const std::string &p) { WriteFile(p, kVmText); }, QUIB_E_FILE_ERROR,
         "Failed to open file '"},
        {"cut in the header", [&](const std::string &p) { WriteFile(p, goodBytes.substr(0, 20)); },
         QUIB_E_FILE_ERROR, "Failed to open file '"},
        {"cut in the data", [&](const std::string &p) { WriteFile(p, goodBytes.substr(0, 5000)); },
         QUIB_E_FILE_ERROR, "CastrelFileReadEncodedFile() failed, err=7"},
        {"a flipped bit", [&](const std::string &p) { WriteFile(p, flipped); }, QUIB_E_FILE_ERROR,
         "Failed to read file '"},
        {"not a store", [&](const std::string &p) { WriteEncrypted(p, "<a", key.key); },
         QUIB_E_FILE_ERROR, "xmlParseMemory cannot create xml document"},
        {"too big",
         [&](const std::string &p) {
             // The padding alone is 102400 bytes, so the text in front of it takes the size over
             // the limit.
             WriteEncrypted(p, std::string(kVmText) + std::string(102400, ' '), key.key);
         },
         QUIB_E_FILE_ERROR, "is too huge to read"},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("bad.xml");
        // Every case reuses the same path, so the previous case's file is removed before make
        // writes the next.
        unlink(path.c_str());
        c.make(path);
        std::string before = ReadFile(path);
        LogCapture log;
        Store s;
        EXPECT_EQ(CastrelFile_OpenEx(path.c_str(), &s.store, NULL, key.key), c.expected) << c.what;
        EXPECT_EQ(s.store, nullptr) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
        // Opening must not write, even when it fails. For the empty file this catches the
        // encryption layer turning it into a new encrypted one.
        EXPECT_EQ(ReadFile(path), before) << c.what << ": opening changed the file";
    }

    // Just at the limit still opens.
    std::string atLimit = dir.file("limit.xml");
    std::string text = kVmText;
    // Padded to exactly 102400 bytes in all. The line feeds come after the root element, where XML
    // allows white space, so the size is the only thing tested.
    WriteEncrypted(atLimit, text + std::string(102400 - text.size(), '\n'), key.key);
    EXPECT_EQ(NameIn(atLimit, key.key), "old");
}
