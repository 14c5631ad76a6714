// A UI on the host services' database: the library's root context and RPC manager installed
// over it, as start-up installs them.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../../../../lib/vmhostsvcs/tests/vmhsFixture.h"
#include "cuiGlobal.h"
#include "cuiHostMgr.h"
#include "cuiLocalHost.h"
#include "dudoLayoutMgr.h"
#include "unicode.h"

inline std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline bool FileHasLine(const std::string &path, const std::string &line)
{
    for (const std::string &l : ReadLines(path)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

class CuiHostTest : public VMHSTest {
protected:
    void SetUp() override
    {
        Unicode_Init(0, NULL, NULL);
        StartHostServices();
        DudoCtxH raw = NULL;
        ASSERT_EQ(DUDO_S_OK, Dudo_AllocCtx(db, &raw));
        ASSERT_EQ(DUDO_S_OK, Dudo_PollRegister(raw, poll));
        root = dudo::Ctx(dudo::Context::Create(raw, true, DUDO_CLONE_USER | DUDO_CLONE_POLL));
        Dudo_FreeCtx(raw);
        cui::SetRootCtx(&root);
        rpc = std::make_unique<dudoLayout::rpc::Mgr>(cui::NewCtx(), nullptr);
        cui::SetRpcMgr(rpc.get());
    }
    // Sets db, poll, ctx, state and hostRoot.
    virtual void StartHostServices() { StartWith(VMHS_FLAG_SINGLE_USER); }
    // Returns once the main loop has made as many full passes, each over what was ready
    // before it: what the test's last step queued, and what that queued in turn, has run.
    void AwaitLoopPasses(int passes = 5)
    {
        for (int i = 0; i < passes; i++) {
            AwaitLoopPass();
        }
    }
    // Subclasses let their model objects go first.
    void TearDown() override
    {
        cui::SetRpcMgr(nullptr);
        rpc.reset();
        cui::SetRootCtx(nullptr);
        root = dudo::Ctx();
        VMHSTest::TearDown();
    }

    // The file the host services keep the user's preferences and hints in.
    std::string PrefsFile() const
    {
        return home.path() + "/Library/Preferences/Ombrix Halvar/preferences";
    }

    dudo::Ctx root;
    std::unique_ptr<dudoLayout::rpc::Mgr> rpc;
};

// The host model over the started host services: a host manager installed, its local host.
class CuiHostModelTest : public CuiHostTest {
protected:
    void SetUp() override
    {
        CuiHostTest::SetUp();
        hosts = std::make_unique<cui::HostMgr>();
        cui::SetHostMgr(hosts.get());
    }
    void TearDown() override
    {
        cui::SetHostMgr(nullptr);
        hosts.reset();
        CuiHostTest::TearDown();
    }
    cui::Host *Local() { return hosts->GetLocalHost(); }
    // Sets a node of the host tree as another client would.
    void SetHostNode(const std::string &rel, const std::string &value)
    {
        ASSERT_EQ(DUDO_S_OK, Dudo_Set(ctx, (hostRoot + rel).c_str(), value.c_str())) << rel;
    }
    // The host's settings file.
    std::string SettingsFile() const
    {
        return home.path() + "/Library/Application Support/Ombrix Halvar/config";
    }

    std::unique_ptr<cui::HostMgr> hosts;
};
