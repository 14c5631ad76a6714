// The data cache of an open disk: repeated reads come from memory, writes pass through and
// keep cached pages current, and reads never overtake earlier overlapping writes. The "Test"
// I/O manager holds transfers back so that the asynchronous orders can be set up.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "aioMgrTest.h"
#include "chain.h"
#include "createHelper.h"
#include "createParam.h"
#include "dataCache.h"
#include "diskLibInt.h"
#include "logCapture.h"
#include "testSupport.h"

using namespace ombrix::test;

namespace {

struct Calls {
    std::vector<DiskLibError> results;
    static void Done(void *data, DiskLibError result)
    {
        ((Calls *)data)->results.push_back(result);
    }
};

std::string Sectors(char fill, size_t count)
{
    return std::string(count * 512, fill);
}

class DataCacheTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(DiskLib_Init());
        AIOMgrTest_Register();
    }
    void TearDown() override
    {
        if (handle_ != nullptr) {
            AIOMgrTest_Config()->defer = FALSE;
            AIOMgrTest_CompleteAll(FALSE);
            DiskLib_Close(handle_);
        }
        DiskLib_Tunables()->simpleAioMgr = "Simple";
        AIOMgrTest_Unregister();
        DiskLib_Exit();
    }
    // A flat disk filled with 'a', opened through the "Test" manager with the cache on.
    void OpenFlat(uint64 sectors)
    {
        path_ = dir_.file("flat.vmdk");
        DiskLibCreateParam p = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_FLAT, path_, sectors);
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        dir_.write("flat-flat.vmdk", Sectors('a', sectors));
        DiskLib_Tunables()->simpleAioMgr = "Test";
        ASSERT_EQ(DiskLib_Open(path_.c_str(), DISKLIB_OPEN_BUFFERED, NULL, &handle_),
                  (DiskLibError)DISKLIB_SUCCESS);
        ASSERT_NE(handle_->dataCache, nullptr);
    }
    std::string Read(uint64 start, uint64 count)
    {
        std::string data(count * 512, '\0');
        EXPECT_EQ(DiskLib_Read(handle_, start, count, &data[0], NULL, NULL),
                  (DiskLibError)DISKLIB_SUCCESS);
        return data;
    }
    std::string OnDisk(uint64 start, uint64 count)
    {
        return ReadFile(dir_.file("flat-flat.vmdk")).substr(start * 512, count * 512);
    }
    int Reads() { return AIOMgrTest_Config()->readCalls; }

    TempDir dir_;
    std::string path_;
    DiskHandle handle_ = nullptr;
};

TEST_F(DataCacheTest, BadParametersAreRefused)
{
    OpenFlat(64);
    DataCacheParams good;
    DataCacheParamsFromTunables(&good);
    struct Case {
        const char *name;
        uint32 pageSize;
        uint64 maxSize;
        uint32 maxReadAhead;
    } cases[] = {
        {"page 0", 0, 2048, 512},     {"page 6", 6, 2048, 512},
        {"page 256", 256, 2048, 512}, {"cache below a page", 8, 4, 0},
        {"read-ahead below a page", 8, 2048, 4}, {"read-ahead above the cache", 8, 64, 128},
    };
    DataCache_Exit(handle_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataCacheParams p = good;
        p.pageSize = c.pageSize;
        p.maxSize = c.maxSize;
        p.maxReadAhead = c.maxReadAhead;
        EXPECT_EQ(DataCache_Init(handle_, NULL, &p), (DiskLibError)DISKLIB_INVAL);
        EXPECT_EQ(handle_->dataCache, nullptr);
    }
    DataCacheParams p = good;
    p.maxRABusyCnt = 0;
    ASSERT_EQ(DataCache_Init(handle_, NULL, &p), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(p.maxRABusyCnt, 1u);
}

// Sparse disks get pages no larger than their smallest grain.
TEST_F(DataCacheTest, PagesFitTheGrains)
{
    struct Case {
        uint64 grain;
        uint32 page;
    } cases[] = {{16, 16}, {128, 32}};
    for (const Case &c : cases) {
        TempDir dir;
        std::string path = dir.file("s.vmdk");
        DiskLibCreateParam p = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_SPARSE, path, 4096);
        p.u.sparse.grainSize = c.grain;
        ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
        DiskHandle h = NULL;
        ASSERT_EQ(DiskLib_Open(path.c_str(), 0, NULL, &h), (DiskLibError)DISKLIB_SUCCESS);
        DataCache_Exit(h);
        DataCacheParams params;
        DataCacheParamsFromTunables(&params);
        params.pageSize = 32;
        ASSERT_EQ(DataCache_Init(h, NULL, &params), (DiskLibError)DISKLIB_SUCCESS);
        EXPECT_EQ(params.pageSize, c.page);
        DiskLib_Close(h);
    }
}

TEST_F(DataCacheTest, RepeatedReadsComeFromMemoryAndWritesKeepThemCurrent)
{
    OpenFlat(256);
    EXPECT_EQ(Read(10, 20), Sectors('a', 20));
    int reads = Reads();
    AIOMgrTest_Config()->defer = TRUE;
    Calls calls;
    std::string again(20 * 512, '\0');
    EXPECT_EQ(DiskLib_Read(handle_, 10, 20, &again[0], Calls::Done, &calls),
              (DiskLibError)DISKLIB_ASYNC);
    ASSERT_EQ(calls.results.size(), 1u);  // every page was valid: done before the call returned
    EXPECT_EQ(again, Sectors('a', 20));
    EXPECT_EQ(Reads(), reads);
    AIOMgrTest_Config()->defer = FALSE;

    std::string b = Sectors('b', 3);
    ASSERT_EQ(DiskLib_Write(handle_, 14, 3, b.data(), NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(OnDisk(14, 3), b);
    reads = Reads();
    EXPECT_EQ(Read(10, 20), Sectors('a', 4) + b + Sectors('a', 13));
    EXPECT_EQ(Reads(), reads);
}

// The disk's last page is shorter than a page; reading and rereading it works.
TEST_F(DataCacheTest, ShortLastPage)
{
    OpenFlat(69);
    EXPECT_EQ(Read(68, 1), Sectors('a', 1));
    EXPECT_EQ(Read(64, 5), Sectors('a', 5));
    std::string tail(512, '\0');
    EXPECT_EQ(DiskLib_Read(handle_, 68, 2, &tail[0], NULL, NULL),
              DiskLib_MakeError(DISKLIB_OUTOFRANGE, 0));
}

// Overwrites the stack below the caller, where the frames of calls that returned were.
__attribute__((noinline)) void ClobberStack()
{
    volatile char bytes[16384];
    for (size_t i = 0; i < sizeof bytes; i++) {
        bytes[i] = (char)0x77;
    }
}

// A request finished after DiskLib_Write returned works on its own copy of the vector: the
// one the call made on its stack is gone by then. Its trace names its own sectors and buffer.
TEST_F(DataCacheTest, ARequestFinishedLaterKeepsItsOwnVector)
{
    OpenFlat(64);
    AIOMgrTest_Config()->defer = TRUE;
    Calls write;
    std::string b = Sectors('b', 2);
    ASSERT_EQ(DiskLib_Write(handle_, 5, 2, b.data(), Calls::Done, &write),
              (DiskLibError)DISKLIB_ASYNC);
    ClobberStack();
    DiskLib_Tunables()->traceLevel = 2;
    LogCapture log;
    AIOMgrTest_CompleteAll(FALSE);
    DiskLib_Tunables()->traceLevel = 0;
    ASSERT_EQ(write.results, std::vector<DiskLibError>{0});
    EXPECT_TRUE(log.contains("TRACE: write s: 5    n: 2 : 1\n")) << log.text();
    char entry[64];
    snprintf(entry, sizeof entry, "TRACE: [0]: %p:1024\n", (const void *)b.data());
    EXPECT_TRUE(log.contains(entry)) << log.text();
    EXPECT_EQ(OnDisk(5, 2), b);
}

TEST_F(DataCacheTest, ReadOfAnUncachedPageUnderAWriteGoesToTheDisk)
{
    OpenFlat(64);
    AIOMgrTest_Config()->defer = TRUE;
    Calls write, read;
    std::string b = Sectors('b', 1);
    ASSERT_EQ(DiskLib_Write(handle_, 3, 1, b.data(), Calls::Done, &write),
              (DiskLibError)DISKLIB_ASYNC);
    std::string data(8 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(handle_, 0, 8, &data[0], Calls::Done, &read),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_EQ(AIOMgrTest_Pending(), 2);
    AIOMgrTest_CompleteAll(FALSE);
    ASSERT_EQ(write.results, std::vector<DiskLibError>{0});
    ASSERT_EQ(read.results, std::vector<DiskLibError>{0});
    EXPECT_EQ(data.substr(3 * 512, 512), b);
}

// A write to a page being read reaches the disk at once; the page ends with the written
// data over what the read brought.
TEST_F(DataCacheTest, WriteOverAPageBeingRead)
{
    OpenFlat(64);
    AIOMgrTest_Config()->defer = TRUE;
    Calls read, write;
    std::string data(8 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(handle_, 0, 8, &data[0], Calls::Done, &read),
              (DiskLibError)DISKLIB_ASYNC);
    std::string b = Sectors('b', 2);
    ASSERT_EQ(DiskLib_Write(handle_, 2, 2, b.data(), Calls::Done, &write),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_EQ(AIOMgrTest_Pending(), 2);
    AIOMgrTest_Complete(0);  // the read, with the old data
    EXPECT_EQ(read.results.size(), 1u);
    AIOMgrTest_Complete(0);
    EXPECT_EQ(write.results, std::vector<DiskLibError>{0});
    AIOMgrTest_Config()->defer = FALSE;
    int reads = Reads();
    EXPECT_EQ(Read(0, 8), Sectors('a', 2) + b + Sectors('a', 4));
    EXPECT_EQ(Reads(), reads);
    EXPECT_EQ(OnDisk(2, 2), b);
}

// A read over a valid page with an overlapping write in flight completes after the write.
TEST_F(DataCacheTest, ReadWaitsForAnOverlappingWrite)
{
    OpenFlat(64);
    EXPECT_EQ(Read(0, 8), Sectors('a', 8));
    AIOMgrTest_Config()->defer = TRUE;
    Calls write, read;
    std::string b = Sectors('b', 1);
    ASSERT_EQ(DiskLib_Write(handle_, 5, 1, b.data(), Calls::Done, &write),
              (DiskLibError)DISKLIB_ASYNC);
    std::string data(8 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(handle_, 0, 8, &data[0], Calls::Done, &read),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_TRUE(read.results.empty());
    EXPECT_EQ(AIOMgrTest_Pending(), 1);
    AIOMgrTest_Complete(0);
    EXPECT_EQ(write.results, std::vector<DiskLibError>{0});
    ASSERT_EQ(read.results, std::vector<DiskLibError>{0});
    EXPECT_EQ(data, Sectors('a', 5) + b + Sectors('a', 2));
}

TEST_F(DataCacheTest, FailedReadFailsTheRequestAndCachesNothing)
{
    OpenFlat(64);
    AIOMgrTestConfig *cfg = AIOMgrTest_Config();
    cfg->failQueueCall = cfg->queueCalls + 1;
    cfg->failResult = AIOMgr_MakeResult(AIOMGR_KIND_SYSTEM, EIO);
    std::string data(8 * 512, '\0');
    EXPECT_FALSE(DISKLIB_IS_SUCCESS(DiskLib_Read(handle_, 0, 8, &data[0], NULL, NULL)));
    cfg->failQueueCall = 0;
    EXPECT_EQ(Read(0, 8), Sectors('a', 8));
}

// A sequential stream gets the next page read ahead: the read of that page waits on the
// read-ahead instead of reading it again.
TEST_F(DataCacheTest, SequentialReadsAreReadAhead)
{
    OpenFlat(256);
    EXPECT_EQ(Read(0, 8), Sectors('a', 8));
    AIOMgrTest_Config()->defer = TRUE;
    Calls first, second;
    std::string a(8 * 512, '\0'), b(8 * 512, '\0');
    ASSERT_EQ(DiskLib_Read(handle_, 8, 8, &a[0], Calls::Done, &first), (DiskLibError)DISKLIB_ASYNC);
    ASSERT_EQ(AIOMgrTest_Pending(), 1);
    AIOMgrTest_Complete(0);
    ASSERT_EQ(first.results.size(), 1u);
    EXPECT_EQ(AIOMgrTest_Pending(), 1);  // the page after it, read ahead
    ASSERT_EQ(DiskLib_Read(handle_, 16, 8, &b[0], Calls::Done, &second),
              (DiskLibError)DISKLIB_ASYNC);
    EXPECT_TRUE(second.results.empty());
    AIOMgrTest_Complete(0);
    ASSERT_EQ(second.results, std::vector<DiskLibError>{0});
    EXPECT_EQ(b, Sectors('a', 8));
    AIOMgrTest_Config()->defer = FALSE;
}

// A read wholly inside the previous one asks for nothing more.
TEST_F(DataCacheTest, ReadInsideThePreviousReadReadsNothingAhead)
{
    OpenFlat(256);
    EXPECT_EQ(Read(0, 16), Sectors('a', 16));
    EXPECT_EQ(Read(16, 16), Sectors('a', 16));
    AIOMgrTest_CompleteAll(FALSE);
    int reads = Reads();
    EXPECT_EQ(Read(20, 4), Sectors('a', 4));
    EXPECT_EQ(Reads(), reads);
}

// Long sequential streams with reads ahead, writes between them and a cache far smaller
// than the disk: every byte read is the disk's.
TEST_F(DataCacheTest, StreamsReadWhatTheDiskHolds)
{
    const uint64 sectors = 8192;
    OpenFlat(sectors);
    std::string image(sectors * 512, '\0');
    for (uint64 i = 0; i < sectors; i++) {
        memcpy(&image[i * 512], &i, sizeof i);
    }
    dir_.write("flat-flat.vmdk", image);
    for (uint64 chunk : {1ull, 8ull, 64ull, 200ull}) {
        SCOPED_TRACE(chunk);
        // Held-back transfers: each synchronous request waits for them in queue order.
        AIOMgrTest_Config()->defer = chunk % 2 == 0;
        for (uint64 start = 0; start < sectors; start += chunk) {
            uint64 n = start + chunk <= sectors ? chunk : sectors - start;
            if (start % 1000 < chunk) {
                std::string w(512, '\0');
                uint64 tag = start + 0x1000000;
                memcpy(&w[0], &tag, sizeof tag);
                ASSERT_EQ(DiskLib_Write(handle_, start, 1, w.data(), NULL, NULL),
                          (DiskLibError)DISKLIB_SUCCESS);
                image.replace(start * 512, 512, w);
            }
            ASSERT_EQ(Read(start, n), image.substr(start * 512, n * 512)) << start;
        }
    }
}

// A read of 64 KiB or more over pages the cache holds none of goes to the disk in one
// transfer and leaves no pages; one that meets a held page, or a shorter one, goes through
// pages that then serve a read of its first page.
TEST_F(DataCacheTest, LongReadsPastThePagesAreNotKept)
{
    const uint64 sectors = 1024;
    OpenFlat(sectors);
    std::string image(sectors * 512, '\0');
    for (uint64 i = 0; i < sectors; i++) {
        memcpy(&image[i * 512], &i, sizeof i);
    }
    dir_.write("flat-flat.vmdk", image);
    struct Case {
        uint64 held;  // sectors from 64 read before, 0: none
        uint64 start, count;
        int transfers;  // of the long read; -1: any
        bool kept;
    } cases[] = {
        {0, 0, 128, 1, false},
        {0, 128, 512, 1, false},
        {0, 4, 200, 1, false},  // neither end on a page boundary
        {8, 0, 256, -1, true},
        {0, 0, 120, -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        DataCacheParams params;
        ASSERT_TRUE(DataCacheGetParams(handle_, &params));
        DataCache_Exit(handle_);
        ASSERT_EQ(DataCache_Init(handle_, NULL, &params), (DiskLibError)DISKLIB_SUCCESS);
        if (c.held != 0) {
            EXPECT_EQ(Read(64, c.held), image.substr(64 * 512, c.held * 512));
        }
        int before = Reads();
        EXPECT_EQ(Read(c.start, c.count), image.substr(c.start * 512, c.count * 512));
        if (c.transfers >= 0) {
            EXPECT_EQ(Reads() - before, c.transfers);
        }
        uint64 page = c.start - c.start % 8;
        before = Reads();
        EXPECT_EQ(Read(page, 8), image.substr(page * 512, 8 * 512));
        EXPECT_EQ(Reads() == before, c.kept);
    }
}

TEST_F(DataCacheTest, NoCacheWithoutItsSize)
{
    DiskLib_Tunables()->dataCacheMaxSize = 0;
    path_ = dir_.file("n.vmdk");
    DiskLibCreateParam p = TestCreateParam(DISKLIB_CREATETYPE_MONOLITHIC_FLAT, path_, 64);
    ASSERT_EQ(DiskLib_Create(&p, NULL, NULL), (DiskLibError)DISKLIB_SUCCESS);
    ASSERT_EQ(DiskLib_Open(path_.c_str(), 0, NULL, &handle_), (DiskLibError)DISKLIB_SUCCESS);
    EXPECT_EQ(handle_->dataCache, nullptr);
    DiskLib_Tunables()->dataCacheMaxSize = 2048;
}

}  // namespace
