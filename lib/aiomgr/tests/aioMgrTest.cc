#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "aioMgr.h"
#include "aioMgrTest.h"
#include "fileIO.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

class AIOMgrFixture : public ::testing::Test {
protected:
    void SetUp() override { AIOMgr_Init(); }
    void TearDown() override
    {
        for (AIOMgrHandle *h : handles_) {
            AIOMgr_Close(h);
        }
        AIOMgr_Exit();
    }

    AIOMgrHandle *Open(const std::string &path, const char *mgr,
                       int access = FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       int action = FILEIO_OPEN_CREATE)
    {
        AIOMgrHandle *h = nullptr;
        AIOMgrResult r = AIOMgr_Open(&h, path.c_str(), access, action, mgr);
        EXPECT_EQ(r, 0u) << AIOMgr_Err2String(r);
        if (h != nullptr) {
            handles_.push_back(h);
        }
        return h;
    }

    TempDir dir_;
    std::vector<AIOMgrHandle *> handles_;
};

struct Callback {
    int calls = 0;
    uint64 bytes = 0;
    AIOMgrResult result = 0xFFFFFFFF;
    static void Done(void *data, void *, uint64 bytes, int, AIOMgrResult result)
    {
        Callback *c = (Callback *)data;
        c->calls++;
        c->bytes = bytes;
        c->result = result;
    }
};

TEST(AIOMgrResultTest, KindsAndCodesFoldAsTheFileAndSystemLayersSay)
{
    struct Case {
        uint32 kind;
        uint32 code;
        AIOMgrResult expected;
    } cases[] = {
        {AIOMGR_KIND_SYSTEM, 0, 0},
        {AIOMGR_KIND_SYSTEM, ENOSPC, ENOSPC << 8 | 2},
        {AIOMGR_KIND_FILEIO, FILEIO_SUCCESS, 0},
        {AIOMGR_KIND_FILEIO, FILEIO_READ_ERROR_EOF, AIOMGR_KIND_EOF},
        {AIOMGR_KIND_FILEIO, FILEIO_FILE_NOT_FOUND, FILEIO_FILE_NOT_FOUND << 4 | 3},
        {AIOMGR_KIND_CRYPTO, 0, 0},
        {AIOMGR_KIND_CRYPTO, 3, 3 << 4 | 4},
        {AIOMGR_KIND_HTTP, 5, 5 << 4 | 13},
        {AIOMGR_KIND_CORRUPT, 0, AIOMGR_KIND_CORRUPT},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AIOMgr_MakeResult(c.kind, c.code), c.expected) << c.kind << "/" << c.code;
    }
    errno = EACCES;
    EXPECT_EQ(AIOMgr_MakeResult(AIOMGR_KIND_FILEIO, FILEIO_ERROR), (uint32)EACCES << 8 | 2);
}

TEST(AIOMgrResultTest, MessagesByKind)
{
    struct Case {
        AIOMgrResult result;
        const char *msg;
    } cases[] = {
        {0, "@&!*@*@(msg.aiomgr.success)The command completed successfully"},
        {1, "@&!*@*@(msg.aiomgr.async)Command completes asynchronously"},
        {5, "@&!*@*@(msg.aiomgr.invalid)Invalid IO manager type"},
        {6, "@&!*@*@(msg.aiomgr.sectorcheck)Disk sector size check failed"},
        {9, "@&!*@*@(msg.aiomgr.endoffile)Read beyond the end of file"},
        {10, "@&!*@*@(msg.aiomgr.corrupt)Data corruption detected"},
        {11, "@&!*@*@(msg.aiomgr.rdonly)Cannot write read-only file"},
        {12, "@&!*@*@(msg.aiomgr.authd)Failed to open file using authd"},
        {7, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
        {8, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
        {15, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
        {FILEIO_FILE_NOT_FOUND << 4 | 3, FileIO_MsgError(FILEIO_FILE_NOT_FOUND)},
        // The file layer's end marker in the code field, as a peer's status may carry it.
        {FILEIO_ERROR_LAST << 4 | 3, "@&!*@*@(msg.aiomgr.unknown)Invalid IO Manager error"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(AIOMgr_Err2MsgString(c.result), c.msg) << c.result;
    }
    EXPECT_STREQ(AIOMgr_Err2String(9), "Read beyond the end of file");
    EXPECT_STREQ(AIOMgr_Err2String(ENOSPC << 8 | 2), strerror(ENOSPC));
}

TEST_F(AIOMgrFixture, NamesCompareIgnoringCaseAndUnknownNamesAreKind5)
{
    LogCapture log;
    std::string path = dir_.file("a.img");
    EXPECT_NE(Open(path, "unbuf"), nullptr);
    EXPECT_NE(Open(path, nullptr), nullptr);  // "Simple"
    AIOMgrHandle *h = (AIOMgrHandle *)0x1;
    EXPECT_EQ(AIOMgr_Open(&h, path.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN, "Http"), 5u);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(
        log.contains("AIOMGR: Failed to open \"" + path + "\": aiomgr \"Http\" not found.\n"));
}

TEST_F(AIOMgrFixture, DisabledManagersAreSkipped)
{
    AIOMgrTest_Register();
    AIOMgr_SetEnabled(FALSE, &aioMgrTestOps);
    AIOMgrHandle *h = nullptr;
    EXPECT_EQ(AIOMgr_Open(&h, dir_.file("x").c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN_CREATE,
                          "Test"),
              5u);
    AIOMgr_SetEnabled(TRUE, &aioMgrTestOps);
    EXPECT_NE(Open(dir_.file("x"), "Test"), nullptr);
}

TEST_F(AIOMgrFixture, OpenOfMissingFileIsNotFound)
{
    AIOMgrHandle *h = nullptr;
    AIOMgrResult r = AIOMgr_Open(&h, dir_.file("missing").c_str(), FILEIO_OPEN_ACCESS_READ,
                                 FILEIO_OPEN, "Simple");
    EXPECT_EQ(r, (uint32)FILEIO_FILE_NOT_FOUND << 4 | 3);
    EXPECT_EQ(h, nullptr);
}

TEST_F(AIOMgrFixture, QueueCompletesBeforeReturningWithOrWithoutCallback)
{
    for (const char *mgr : {"Simple", "Unbuf"}) {
        SCOPED_TRACE(mgr);
        AIOMgrHandle *h = Open(dir_.file(std::string(mgr) + ".img"), mgr);
        std::vector<uint8> out(4096, 0x5A), in(4096, 0);
        struct iovec w = {out.data(), out.size()};
        EXPECT_EQ(AIOMgr_Queue(h, &w, 1, TRUE, 8192, 4096, nullptr, nullptr, nullptr), 0u);

        Callback cb;
        struct iovec r = {in.data(), in.size()};
        EXPECT_EQ(AIOMgr_Queue(h, &r, 1, FALSE, 8192, 4096, (void *)7, Callback::Done, &cb),
                  AIOMGR_RESULT_ASYNC);
        EXPECT_EQ(cb.calls, 1);
        EXPECT_EQ(cb.bytes, 4096u);
        EXPECT_EQ(cb.result, 0u);
        EXPECT_EQ(in, out);
        EXPECT_FALSE(AIOMgr_IsBusy(h));
        uint64 size = 0;
        EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);
        EXPECT_EQ(size, 12288u);
    }
}

TEST_F(AIOMgrFixture, ReadPastTheEndIsKind9WithTheBytesThatWereThere)
{
    for (const char *mgr : {"Simple", "Unbuf"}) {
        SCOPED_TRACE(mgr);
        std::string path = dir_.write(std::string(mgr) + ".img", std::string(700, 'q'));
        AIOMgrHandle *h = Open(path, mgr);
        std::vector<uint8> in(1024, 0);
        struct iovec r = {in.data(), in.size()};
        Callback cb;
        AIOMgr_Queue(h, &r, 1, FALSE, 0, 1024, nullptr, Callback::Done, &cb);
        EXPECT_EQ(cb.result, (uint32)AIOMGR_KIND_EOF);
        EXPECT_EQ(cb.bytes, 700u);
        EXPECT_EQ(in[699], 'q');
        EXPECT_STREQ(AIOMgr_Err2String(cb.result), "Read beyond the end of file");
    }
}

// Direct transfers need aligned memory, offsets and lengths; the manager bounces the rest
// and must neither lose neighbouring bytes nor grow the file past the request.
TEST_F(AIOMgrFixture, UnbufHandlesMisalignedRequestsLikeSimple)
{
    struct Case {
        uint64 offset;
        size_t length;
        size_t memShift;
        std::vector<size_t> split;  // entry lengths; the last takes the rest
    } cases[] = {
        {0, 512, 1, {}},     {512, 4096, 3, {100, 412}},
        {1000, 24, 0, {}},   {3, 5000, 7, {300, 212, 1}},
        {9000, 1000, 0, {}},  // ends past the file's 8192 bytes
    };
    std::string seed(8192, '\0');
    for (size_t i = 0; i < seed.size(); i++) {
        seed[i] = (char)(i * 7 + 1);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::string direct = dir_.write("u.img", seed);
        std::string cached = dir_.write("s.img", seed);
        AIOMgrHandle *u = Open(direct, "Unbuf");
        AIOMgrHandle *s = Open(cached, "Simple");

        std::vector<uint8> raw(c.length + 4096 + c.memShift);
        uint8 *base = (uint8 *)(((uintptr_t)raw.data() + 4095) / 4096 * 4096) + c.memShift;
        for (size_t i = 0; i < c.length; i++) {
            base[i] = (uint8)(0xA0 + i % 31);
        }
        std::vector<struct iovec> entries;
        size_t used = 0;
        for (size_t len : c.split) {
            entries.push_back({base + used, len});
            used += len;
        }
        entries.push_back({base + used, c.length - used});

        for (AIOMgrHandle *h : {u, s}) {
            EXPECT_EQ(AIOMgr_Queue(h, entries.data(), (int)entries.size(), TRUE, c.offset, c.length,
                                   nullptr, nullptr, nullptr),
                      0u);
        }
        std::vector<uint8> back(c.length);
        memset(base, 0, c.length);
        EXPECT_EQ(AIOMgr_Queue(u, entries.data(), (int)entries.size(), FALSE, c.offset, c.length,
                               nullptr, nullptr, nullptr),
                  0u);
        for (size_t i = 0; i < c.length; i++) {
            ASSERT_EQ(base[i], (uint8)(0xA0 + i % 31)) << i;
        }
        AIOMgr_Close(u);
        AIOMgr_Close(s);
        handles_.clear();
        EXPECT_EQ(ReadFile(direct), ReadFile(cached));
    }
}

TEST_F(AIOMgrFixture, SizeSyncAndMissingOptionalSlots)
{
    AIOMgrHandle *h = Open(dir_.file("z.img"), "Simple");
    EXPECT_EQ(AIOMgr_SetSize(h, 1 << 20), 0u);
    uint64 size = 0;
    EXPECT_EQ(AIOMgr_GetSize(h, &size), 0u);
    EXPECT_EQ(size, 1u << 20);
    EXPECT_EQ(AIOMgr_Sync(h), 0u);
    EXPECT_TRUE(AIOMgr_SupportsFileSize(h, 1ull << 32));
    EXPECT_EQ(AIOMGR_KIND(AIOMgr_AdjustSize(h, 4096)), (uint32)AIOMGR_KIND_SYSTEM);
    EXPECT_EQ(AIOMGR_KIND(AIOMgr_GetAllocatedSize(h, &size)), (uint32)AIOMGR_KIND_SYSTEM);
}

TEST_F(AIOMgrFixture, IoctlReturnsItsValueOrTheSystemError)
{
    AIOMgrHandle *h = Open(dir_.write("i.img", "abc"), "Simple");
    int pending = -1;
    EXPECT_EQ(AIOMgr_Ioctl(h, FIONREAD, &pending), 0u);
    EXPECT_EQ(pending, 3);
    Callback cb;
    EXPECT_EQ(AIOMgr_QueueIoctl(h, 0x7FFF, nullptr, nullptr, Callback::Done, &cb),
              AIOMGR_RESULT_ASYNC);
    EXPECT_EQ(cb.calls, 1);
    EXPECT_EQ(AIOMGR_KIND(cb.result), (uint32)AIOMGR_KIND_SYSTEM);
    EXPECT_EQ(cb.result >> 8, (uint32)ENOTTY);
}

TEST(AIOMgrExitTest, StatisticsAreLoggedOnlyForManagersThatOpened)
{
    TempDir dir;
    LogCapture log;
    AIOMgr_Init();
    AIOMgrHandle *h = nullptr;
    ASSERT_EQ(AIOMgr_Open(&h, dir.file("a").c_str(), 3, FILEIO_OPEN_CREATE, "Simple"), 0u);
    uint8 buf[512] = {};
    struct iovec e = {buf, sizeof buf};
    AIOMgr_Queue(h, &e, 1, TRUE, 0, 512, nullptr, nullptr, nullptr);
    AIOMgr_Queue(h, &e, 1, FALSE, 0, 512, nullptr, nullptr, nullptr);
    AIOMgr_Close(h);
    AIOMgr_Exit();
    EXPECT_TRUE(log.contains("AIOMGR-S : stat o=1 r=1 w=1 i=0 br=512 bw=512\n"));
    EXPECT_FALSE(log.contains("AIOMGR-U : "));
}

TEST_F(AIOMgrFixture, TestManagerHoldsCompletionsUntilReleasedInAnyOrder)
{
    AIOMgrTest_Register();
    AIOMgrTest_Config()->defer = TRUE;
    AIOMgrHandle *h = Open(dir_.file("t.img"), "Test");
    std::vector<int> order;
    auto done = [](void *data, void *cookie, uint64, int, AIOMgrResult) {
        ((std::vector<int> *)data)->push_back((int)(intptr_t)cookie);
    };
    uint8 buf[3][512];
    for (int i = 0; i < 3; i++) {
        memset(buf[i], 'a' + i, 512);
        struct iovec e = {buf[i], 512};
        EXPECT_EQ(AIOMgr_Queue(h, &e, 1, TRUE, i * 512, 512, (void *)(intptr_t)i, done, &order),
                  AIOMGR_RESULT_ASYNC);
    }
    EXPECT_TRUE(AIOMgr_IsBusy(h));
    EXPECT_EQ(ReadFile(dir_.file("t.img")), "");  // nothing moved yet
    AIOMgrTest_Complete(1);
    AIOMgrTest_CompleteAll(TRUE);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(AIOMgr_IsBusy(h));
    EXPECT_EQ(ReadFile(dir_.file("t.img")),
              std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c'));
}

}  // namespace
