// Fixtures of the network-detection tests: the module's log lines, a database declaring a
// host and a guest policy set, and the user preferences of a sandbox home.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "dudoSchema.h"
#include "dudoSchemaDecl.h"
#include "dudoSchemaTable.h"
#include "dudolib.h"
#include "netdetect.h"
#include "preference.h"
#include "testSupport.h"

namespace ndtest {

// The lines handed to the module's log function while it lives; all five logs are on.
class NdLog {
public:
    NdLog()
    {
        Lines().clear();
        NetDetect_SetLogFunction(Collect);
        SetAll(TRUE);
    }
    ~NdLog()
    {
        SetAll(FALSE);
        NetDetect_SetLogFunction(NULL);
    }
    NdLog(const NdLog &) = delete;
    NdLog &operator=(const NdLog &) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }
    size_t count(const std::string &line) const
    {
        size_t n = 0;
        for (const std::string &l : lines()) {
            n += l == line;
        }
        return n;
    }
    bool contains(const std::string &line) const { return count(line) > 0; }
    void clear()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
    }

    static void SetAll(Bool on)
    {
        NetDetect_SetErrorLogging(on);
        NetDetect_SetChangeLogging(on);
        NetDetect_SetZoneLogging(on);
        NetDetect_SetVerboseLogging(on);
    }

private:
    static std::vector<std::string> &Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::mutex &Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static void Collect(const char *line)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(line);
    }
};

// clang-format off
constexpr DudoSchemaRow kPolicyRows[] = {
    dudorow::Node(0, "host"),
      dudorow::Call(1, DudoSchema_DeclareHostPolicySet),
    dudorow::Node(0, "guest"),
      dudorow::Call(1, DudoSchema_DeclarePolicySet),
};
constexpr DudoSchemaTable kPolicyTree("PolicyTree", kPolicyRows);
// clang-format on

const char kHostQuarantine[] = "/host/policySet/hostQuarantine/";
const char kGuestQuarantine[] = "/guest/policySet/guestQuarantine/";

// A database with the policy sets declared and a context at the root.
class PolicyDbTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocDb(&db));
        DudoSchemaDeclState state;
        DudoSchemaStep_Init(&state, db);
        DudoSchemaTable_Declare(&state, &kPolicyTree);
        ASSERT_GE(state.ret, 0);
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &ctx));
    }
    void TearDown() override
    {
        Dudo_FreeCtx(ctx);
        Dudo_ReleaseDb(db);
    }

    // Sets the nodes, paths relative to base.
    void Set(const std::string &base,
             const std::vector<std::pair<std::string, std::string>> &values)
    {
        for (const auto &v : values) {
            ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (base + v.first).c_str(), v.second.c_str()))
                << v.first;
        }
    }

    NetDetectConfig *Config(const char *path = kHostQuarantine)
    {
        NetDetectConfig *config = NetDetect_LoadUsingDudo(ctx, path);
        EXPECT_NE(config, nullptr);
        return config;
    }

    DudoDbH db = NULL;
    DudoCtxH ctx = NULL;
};

// User preferences of a private home, set at run time.
class PreferencesTest : public testing::Test {
protected:
    void SetUp() override
    {
        Preference_IDontWantPoll();
        Preference_Init();
    }
    void TearDown() override { Preference_Exit(); }

    void Set(const std::vector<std::pair<std::string, std::string>> &values)
    {
        for (const auto &v : values) {
            Preference_SetFromString((v.first + "=" + v.second).c_str(), TRUE);
        }
    }

    ombrix::test::SandboxHome home;
};

}  // namespace ndtest
