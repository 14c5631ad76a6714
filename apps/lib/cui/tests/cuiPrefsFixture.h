// A preferences object over the host services, which load the test's preferences file into
// the tree and carry out its requests; the test reads the file back.
#pragma once

#include <memory>
#include <string>

#include "cuiHostFixture.h"
#include "cuiLoopScheduler.h"
#include "cuiPrefs.h"

class CuiPrefsTest : public CuiHostTest {
protected:
    // The file the host services start with.
    virtual std::string InitialFile() { return ""; }

    void SetUp() override
    {
        home.dir().write("Library/Preferences/Ombrix Halvar/preferences", InitialFile());
        CuiHostTest::SetUp();
        scheduler = std::make_unique<ombrix::test::LoopScheduler>();
        prefs = std::make_unique<cui::Prefs>();
    }
    void TearDown() override
    {
        prefs.reset();
        scheduler.reset();
        CuiHostTest::TearDown();
    }

    bool FileHas(const std::string &line) { return FileHasLine(PrefsFile(), line); }
    // Every request of the preference and hint trees carried out.
    bool Idle()
    {
        return Get("/user/prefState/new").empty() && Get("/user/hintsState/new").empty();
    }
    bool SettleRequests()
    {
        return RunUntil([&] {
            AwaitLoopPasses(2);
            return Idle();
        });
    }
    DudoRet SetNode(const std::string &path, const std::string &value)
    {
        return Dudo_Set(ctx, path.c_str(), value.c_str());
    }

    std::unique_ptr<ombrix::test::LoopScheduler> scheduler;
    std::unique_ptr<cui::Prefs> prefs;
};
