/*
 * Checks the plug-in layer with real shared libraries, compiled from the C source below when the
 * suite starts. The libraries alpha and beta differ only in the name of their valid record. The
 * tests load them by file, by directory or through a handle from dlopen, find a plug-in by the
 * prefix of a path, and use its disk. References matter throughout: a handle from Plugin_Find() is
 * released by the test, and one test holds it across DiskLib_Exit() on purpose.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "descriptorStorage.h"
#include "foreignHarness.h"
#include "logCapture.h"
#include "plugin.h"
#include "testSupport.h"

using namespace ombrix::test;
using namespace foreign_test;

namespace {

// A plug-in library built by the test: a version-2 record, a record without a name, one
// with a negative state, then the valid record NAME. Its disks hold 64 sectors in memory;
// sectors from 1000 on fail with the code 0x10005. Geometry 0/0/0 lets the layer choose.
const char kPluginSource[] = R"(
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
typedef uint64_t QuibError;
typedef struct { uint64_t capacity; int adapter, c, h, s, bc, bh, bs; uint32_t cid; uint16_t hw; } Info;
typedef struct {
    int version, state; const char *name;
    void *init; void *exit; void *open; void *close; void *rw; void *reserved; void *poll;
    void *getKeys; void *getValue; void *setValue; void *setGeometry;
} Record;
static Info info = {2097152, 3, 0, 0, 0, 0, 0, 0, 0x1234, 9};
static unsigned char store[64 * 512];
static char value[64] = "first";
static QuibError Open(const char *path, uint32_t flags, Info **out) {
    if (strcmp(path, "missing") == 0) return 0x20007;
    *out = &info; return 0;
}
static QuibError Close(Info *i) { return 0; }
static QuibError RW(Info *i, int read, uint64_t sector, uint64_t count, void *buf) {
    if (sector + count > 1000) return 0x10005;
    if (sector + count > 64) return 0;
    if (read) memcpy(buf, store + sector * 512, count * 512);
    else memcpy(store + sector * 512, buf, count * 512);
    return 0;
}
static QuibError GetValue(Info *i, const char *key, char *buf, size_t size, size_t *needed) {
    if (strcmp(key, "k") != 0) return 16052;
    *needed = strlen(value) + 1;
    if (buf == NULL || size < *needed) return 24;
    strcpy(buf, value); return 0;
}
static QuibError SetValue(Info *i, const char *key, const char *v) {
    strncpy(value, v, sizeof value - 1); return 0;
}
static QuibError GetKeys(Info *i, char *buf, size_t size, size_t *needed) {
    static const char keys[] = "k\0other\0";
    *needed = sizeof keys;
    if (buf == NULL || size < sizeof keys) return 24;
    memcpy(buf, keys, sizeof keys); return 0;
}
static Record v2 = {2, 0, "old", 0, 0, (void *)Open, (void *)Close, (void *)RW};
static Record anonymous = {1, 0, 0, 0, 0, (void *)Open, (void *)Close, (void *)RW};
static Record sleeping = {1, -1, "sleeping", 0, 0, (void *)Open, (void *)Close, (void *)RW};
static Record valid = {1, 0, NAME, 0, 0, (void *)Open, (void *)Close, (void *)RW, 0, 0,
                       (void *)GetKeys, (void *)GetValue, (void *)SetValue, 0};
static Record *records[] = {&v2, &anonymous, &sleeping, &valid, 0};
Record **QuibDiskLibPlugin_EntryPoint = records;
)";

// The libraries are built once for the suite, while DiskLib_Init() and DiskLib_Exit() surround
// each test, so plug-ins registered by one test are gone in the next.
class PluginTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        std::string source = dir_->write("plugin.c", kPluginSource);
        for (const char *name : {"alpha", "beta"}) {
            // The single quotes are for the shell: they keep the double quotes inside, so that
            // NAME expands to a C string literal in the source.
            RunTool(std::string("cc -shared -fPIC -DNAME='\"") + name + "\"' -o " +
                    dir_->file(std::string("lib") + name + ".so") + " " + source);
        }
    }
    static void TearDownTestSuite() { delete dir_; }

    void SetUp() override { ASSERT_TRUE(DiskLib_Init()); }
    void TearDown() override { DiskLib_Exit(); }

    std::string Lib(const char *name) { return dir_->file(std::string("lib") + name + ".so"); }

    static TempDir *dir_;
};

TempDir *PluginTest::dir_;

TEST_F(PluginTest, LibrariesRegisterTheirValidRecords)
{
    LogCapture log;
    // The source file exists but is no shared library, so the error is about the kind of file and
    // not about a missing one.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Plugin_LoadFile(dir_->file("plugin.c").c_str())),
              (uint32)DISKLIB_INVAL);
    EXPECT_TRUE(log.contains("DISKLIB-PLUGIN : Not loading plugin " + dir_->file("plugin.c") +
                             ": Not a shared library.\n"));
    // Loading succeeds as long as a valid record is found. The three others are skipped, the first
    // two with the messages checked next.
    ASSERT_EQ(Plugin_LoadFile(Lib("alpha").c_str()), 0u);
    EXPECT_TRUE(log.contains("only supports plugins of version 1, but plugin " + Lib("alpha") +
                             " is version 2.\n"));
    EXPECT_TRUE(log.contains("Plugin " + Lib("alpha") + " does not specify a name."));
    ASSERT_EQ(Plugin_LoadFile(Lib("beta").c_str()), 0u);
    // Plug-ins stand after the built-in modes with the latest first: alpha was loaded before beta
    // and comes last.
    EXPECT_EQ(TakeString(Plugin_GetTransportModes()), "file:nbdssl:nbd:beta:alpha");
    // The same name twice is refused.
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(Plugin_LoadFile(Lib("alpha").c_str())), (uint32)DISKLIB_INVAL);
    // The refused second load has left the list as it was, without a second alpha.
    EXPECT_EQ(TakeString(DiskLib_ListTransportModes()), "file:nbdssl:nbd:beta:alpha");

    // The name must be followed by ://, so alpha alone is not found. Neither are old and sleeping,
    // the names of the records skipped for version 2 and for the negative state.
    struct {
        const char *path;
        bool found;
    } paths[] = {{"alpha://disk", true}, {"sleeping://disk", false}, {"gamma://disk", false},
                 {"alpha", false},       {"old://disk", false}};
    for (const auto &p : paths) {
        PluginHandle *handle = Plugin_Find(p.path);
        EXPECT_EQ(handle != NULL, p.found) << p.path;
        // Also runs with NULL for the paths that were not found.
        Plugin_Release(handle);
    }
}

// A library the caller loaded registers under the internal name; one without plug-ins is
// refused, and a missing path is refused.
TEST_F(PluginTest, CallerLoadedLibrariesRegisterTheirRecords)
{
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_PluginLoad(NULL)), (uint32)DISKLIB_INVAL);
    // A NULL name gives the handle of the test program itself, a valid library handle without a
    // list of plug-in records.
    void *self = dlopen(NULL, RTLD_LAZY);
    EXPECT_EQ(DISKLIB_ERR_CATEGORY(DiskLib_PluginLoadLibrary(self)), (uint32)DISKLIB_INVAL);
    void *beta = dlopen(Lib("beta").c_str(), RTLD_LAZY);
    ASSERT_NE(beta, nullptr);
    ASSERT_EQ(DiskLib_PluginLoadLibrary(beta), 0u);
    EXPECT_EQ(TakeString(DiskLib_ListTransportModes()), "file:nbdssl:nbd:beta");
    PluginHandle *handle = Plugin_Find("beta://disk");
    EXPECT_NE(handle, nullptr);
    Plugin_Release(handle);
    // Shut down before dlclose(), while the records and code in beta are still mapped. The
    // DiskLib_Init() after it gives TearDown() something to end.
    DiskLib_Exit();
    ASSERT_TRUE(DiskLib_Init());
    dlclose(beta);
    dlclose(self);
}

TEST_F(PluginTest, DisksServedByAPlugin)
{
    // Takes a directory here. It also contains plugin.c, which is no library and does not make the
    // load fail.
    ASSERT_EQ(DiskLib_PluginLoad(dir_->path().c_str()), 0u);
    DiskLibDescriptor *desc = DescriptorAlloc("alpha://disk");
    // The descriptor keeps this reference for as long as the disk is open; it is released by hand
    // at the end of the test.
    desc->plugin = Plugin_Find("alpha://disk");
    ASSERT_NE(desc->plugin, nullptr);
    DiskLibExtent *e;
    ASSERT_EQ(Plugin_OpenDisk(desc, 0, sizeof(DiskLibExtentNode), &e), 0u);
    EXPECT_EQ(desc->createType, DISKLIB_CREATETYPE_PLUGIN);
    EXPECT_EQ(desc->cid, 0x1234u);
    EXPECT_EQ(desc->parentCid, DESCRIPTOR_NO_PARENT_CID);
    ASSERT_EQ(desc->extentCount, 1);
    EXPECT_EQ(desc->extents[0].size, 2097152u);
    // Adapter number 3 becomes lsilogic. The plug-in reports geometry 0/0/0, so the layer picks
    // one that matches the capacity: 4096 * 8 * 64 = 2097152 sectors. The BIOS geometry gets the
    // same values.
    struct {
        const char *key, *value;
    } keys[] = {{"adapterType", "lsilogic"},     {"virtualHWVersion", "9"},
                {"geometry.cylinders", "4096"},  {"geometry.heads", "8"},
                {"geometry.sectors", "64"},      {"geometry.biosCylinders", "4096"},
                {"geometry.biosHeads", "8"},     {"geometry.biosSectors", "64"}};
    for (const auto &k : keys) {
        EXPECT_EQ(TakeString(DiskLibDB_Get(desc->ddb, k.key)), k.value) << k.key;
    }

    // Sectors 8 to 11 lie within the 64 that the plug-in really stores; writes beyond those
    // succeed there without keeping the data.
    std::string data(4 * 512, 'p');
    ASSERT_EQ(Transfer(e, false, 8, &data), 0u);
    std::string back(4 * 512, 'x');
    ASSERT_EQ(Transfer(e, true, 8, &back), 0u);
    EXPECT_EQ(back, data);
    // 998 + 4 = 1002 is past the plug-in's limit of 1000, so it returns 0x10005. The 5 ends up
    // above the low byte, 0x53E, and the higher part of the code is dropped.
    EXPECT_EQ(Transfer(e, true, 998, &back), 0x53Eu);

    DiskLibExtentInfo *info;
    ASSERT_EQ(pluginExtentOps.GetInfo(e, &info), 0u);
    EXPECT_STREQ(info->fileName, "disk");
    EXPECT_EQ(info->type, DISKLIB_EXTENT_INFO_PLUGIN);
    DiskLibExtentInfoFree(info);

    PluginHandle *handle = Plugin_GetHandle(e);
    char *value;
    // The plug-in answers 24 and the size it needs when the buffer is missing or too small, 6
    // bytes for "first". The caller gets a string of its own.
    ASSERT_EQ(Plugin_DBGet(handle, "k", &value), 0u);
    EXPECT_EQ(TakeString(value), "first");
    // The plug-in's code 16052 for an unknown key is no error at this level: the call succeeds and
    // the value is NULL.
    ASSERT_EQ(Plugin_DBGet(handle, "absent", &value), 0u);
    EXPECT_EQ(value, nullptr);
    ASSERT_EQ(Plugin_DBSet(handle, "k", "second"), 0u);
    ASSERT_EQ(Plugin_DBGet(handle, "k", &value), 0u);
    EXPECT_EQ(TakeString(value), "second");
    // The plug-in packs its keys into one buffer, each ended by a zero byte. Here they arrive as
    // an array ended by NULL, in which the strings and the array are freed separately.
    char **list = Plugin_DBGetKeys(handle);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "k");
    EXPECT_STREQ(list[1], "other");
    EXPECT_EQ(list[2], nullptr);
    for (char **k = list; *k != NULL; k++) {
        free(*k);
    }
    free(list);
    // Without a geometry routine the database is only normalised again.
    ASSERT_EQ(Plugin_SetGeometryFromDB(handle, desc->ddb), 0u);

    // The extent still calls into the plug-in when it closes, so the reference is released after
    // it. The field is then cleared, so the descriptor does not point at a released handle when it
    // is freed.
    EXPECT_EQ(pluginExtentOps.Close(e), 0u);
    Plugin_Release((PluginHandle *)desc->plugin);
    desc->plugin = NULL;
    DescriptorFree(desc);
}

TEST_F(PluginTest, FailedOpenReportsThePluginsCode)
{
    ASSERT_EQ(Plugin_LoadFile(Lib("alpha").c_str()), 0u);
    DiskLibDescriptor *desc = DescriptorAlloc("alpha://missing");
    desc->plugin = Plugin_Find("alpha://missing");
    DiskLibExtent *e = NULL;
    // The prefix alone finds the plug-in; the name missing is refused only by its open routine,
    // with 0x20007. The 7 is kept above the low byte, giving 0x73E.
    EXPECT_EQ(Plugin_OpenDisk(desc, 0, sizeof(DiskLibExtentNode), &e), 0x73Eu);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(desc->extentCount, 0);
    Plugin_Release((PluginHandle *)desc->plugin);
    desc->plugin = NULL;
    DescriptorFree(desc);
}

TEST_F(PluginTest, PluginPathsOpenThroughTheDescriptorLayer)
{
    ASSERT_EQ(Plugin_LoadFile(Lib("beta").c_str()), 0u);
    DiskLibDescriptor *desc;
    DiskLibExtent *first;
    // No plug-in is set up by hand here: the descriptor layer recognises the beta prefix and opens
    // the disk through it.
    ASSERT_EQ(DescriptorOpen("beta://disk", &desc, DISKLIB_OPEN_READ_ONLY, NULL, NULL, &first, NULL),
              0u);
    EXPECT_EQ(desc->type, DESCRIPTOR_TYPE_PLUGIN);
    EXPECT_EQ(desc->extents[0].access, DESCRIPTOR_ACCESS_RDONLY);
    // Nothing is written back for a plug-in disk.
    desc->dirty = TRUE;
    EXPECT_EQ(DescriptorWrite(desc, first), 0u);
    DescriptorCloseExtents(first);
    DescriptorRelease(desc);
    // An unknown prefix is a local file name.
    EXPECT_NE(DescriptorOpen("gamma://disk", &desc, DISKLIB_OPEN_READ_ONLY, NULL, NULL, &first, NULL),
              0u);
}

TEST_F(PluginTest, UnloadingWhileInUseKeepsTheLibrary)
{
    LogCapture log;
    ASSERT_EQ(Plugin_LoadFile(Lib("beta").c_str()), 0u);
    PluginHandle *handle = Plugin_Find("beta://disk");
    ASSERT_NE(handle, nullptr);
    // Ends the library while the handle is still held, which must produce a warning and leave the
    // shared library mapped.
    DiskLib_Exit();
    EXPECT_TRUE(log.contains("DISKLIB-PLUGIN : Warning: plugin beta is still in use when unloading.\n"));
    // RTLD_NOLOAD maps nothing new and returns a handle only if the library is still loaded. It
    // does add a reference, which the dlclose() below gives back.
    void *loaded = dlopen(Lib("beta").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(loaded, nullptr);
    if (loaded != NULL) {
        dlclose(loaded);
    }
    ASSERT_TRUE(DiskLib_Init());
    // The old handle outlives the restart and can still be released; the list after it shows that
    // beta was not carried over.
    Plugin_Release(handle);
    EXPECT_EQ(TakeString(Plugin_GetTransportModes()), "file:nbdssl:nbd");
}

}  // namespace
