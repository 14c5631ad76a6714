// Fixtures of the database tests: log capture, schema declaration in one call, and a
// database with one context.
#pragma once

#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "dudoCtx.h"
#include "dudoDb.h"
#include "log.h"
#include "testPools.h"

// Collects the Log and Warning lines written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        clear();
        Log_RegisterBasicFunctions(Capture, Capture);
    }
    ~LogCapture() { Log_RegisterBasicFunctions(NULL, NULL); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    bool contains(const std::string &text) const
    {
        std::lock_guard<std::mutex> hold(Mutex());
        for (const std::string &line : lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(Mutex());
        lines().clear();
    }

private:
    // Event-loop threads log while the test reads.
    static std::mutex &Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static void Capture(const char *fmt, va_list args)
    {
        char buf[1024];
        vsnprintf(buf, sizeof buf, fmt, args);
        std::lock_guard<std::mutex> hold(Mutex());
        lines().push_back(buf);
    }
};

// The keys of a tree of the store, in order, each as often as it is there.
inline std::vector<std::string> TreeKeys(const OffRBTree *tree)
{
    std::vector<std::string> keys;
    for (OffRBTreeNode *n = OffRBTree_First(tree); n != NULL; n = OffRBTree_Next(tree, n)) {
        keys.push_back(OffRBTree_Key(tree, n));
    }
    return keys;
}

inline DudoRet Declare(DudoDbH db, const char *path, DudoDataType type = DUDO_TYPE_NONE,
                       const char *defaultValue = NULL, uint32 flags = DUDO_FLAG_PEER_READ,
                       const char *xref = NULL)
{
    DudoSchemaInfo info = {};
    info.flags = flags;
    info.dataType = type;
    info.defaultValue = defaultValue;
    info.xrefPath = xref;
    return DudoAddSchemaNode(db, path, &info);
}

inline DudoRet DeclareEnum(DudoDbH db, const char *path, std::vector<const char *> tags,
                           const char *defaultValue, uint32 flags = DUDO_FLAG_PEER_READ)
{
    DudoSchemaInfo info = {};
    info.flags = flags;
    info.dataType = DUDO_TYPE_ENUM;
    info.defaultValue = defaultValue;
    info.enumTags = tags.data();
    info.enumTagsSize = (int32)tags.size();
    return DudoAddSchemaNode(db, path, &info);
}

class DudoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(ctx);
        EXPECT_EQ(0, Dudo_ReleaseDb(db));
    }

    // The value read back, "<unset>" for none, or "<error N>".
    std::string Get(const char *path, DudoCtxH from = NULL)
    {
        char *value = NULL;
        DudoRet ret = Dudo_AllocGet(from == NULL ? ctx : from, NULL, path, &value);
        if (ret < 0) {
            return "<error " + std::to_string(ret) + ">";
        }
        std::string text = value == NULL ? "<unset>" : value;
        free(value);
        return text;
    }

    // The stored tuple of an absolute path, or NULL.
    DudoTuple *Tuple(const char *path) { return DudoDbFindTuple(db, path); }

    // What read returns, read with the database lock held: event-loop threads change the
    // database's trees meanwhile.
    template <class Read>
    static auto UnderLock(DudoDbH from, Read read)
    {
        DudoDbLock(from);
        auto result = read();
        DudoDbUnlock(from);
        return result;
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
};
