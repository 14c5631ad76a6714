// A VM object whose guest application manager records what it would open and may keep a
// disk cache in a folder of the test's, against the stand-in's scripted guest.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cuiGuestAppMgr.h"
#include "cuiVMGuest.h"
#include "cuiVMObjectFixture.h"
#include "testSupport.h"

// Records what it would open; counts every look at the disk cache.
class RecordingGuestAppMgr : public cui::GuestAppMgr {
public:
    using cui::GuestAppMgr::CreateAndAddGuestApp;
    using cui::GuestAppMgr::GuestAppMgr;

    void OpenURIOnHost(const utf::string &uri) override { opened.push_back(uri.c_str()); }
    void OpenFileOnHost(const utf::string &path) override
    {
        opened.push_back(std::string("file ") + path.c_str());
    }
    utf::string GetCacheDirectory(unsigned *mode) override
    {
        cacheLooks++;
        *mode = 0700;
        return cacheDir.c_str();
    }
    bool LaunchMenuIncludesFixedItems() override { return includesFixedItems; }
    utf::string GetDefaultPublishDirectoryName() override { return "Published Apps"; }
    cui::GuestApp *CreateDefaultGuestApp() override
    {
        defaultsMade++;
        return new cui::GuestApp(GetVM(), cui::GuestApp::GetDefaultURI(), "Default", {}, "", true,
                                 0);
    }

    std::vector<std::string> opened;
    std::string cacheDir;  // "" turns the disk cache off
    int cacheLooks = 0;
    int defaultsMade = 0;
    bool includesFixedItems = true;
    bool cacheMenus = false;
    bool ShouldCacheLaunchMenu(LaunchMenuType) override { return cacheMenus; }
};

class AppsVM : public cui::VM {
public:
    using cui::VM::VM;
    cui::GuestAppMgr *CreateGuestAppMgr() override { return new RecordingGuestAppMgr(this); }
};

class CuiGuestAppMgrTest : public CuiVMObjectTest {
protected:
    void TearDown() override
    {
        apps = nullptr;
        appsVM.reset();
        CuiVMObjectTest::TearDown();
    }
    // The VM object exists before the VM runs, so that its guest aspect hears the guest.
    void Start(const std::vector<std::string> &switches, const std::string &cfgLines = "",
               bool run = true)
    {
        ASSERT_NO_FATAL_FAILURE(ManageVM(switches, cfgLines));
        cui::VMConstructParams params;
        params.dudoPath = vmRoot.c_str();
        params.dlgMgr = &dialogs;
        appsVM = std::make_unique<AppsVM>(params);
        apps = static_cast<RecordingGuestAppMgr *>(appsVM->GetGuestAppMgr());
        if (run) {
            ASSERT_NO_FATAL_FAILURE(PowerOn());
            ASSERT_TRUE(RunUntil([&] { return appsVM->GetGuest()->GetCanSeamwork(); }));
        }
    }
    struct Answer {
        cui::GuestApp *app = nullptr;
        bool done = false;
        bool aborted = false;
        std::string error;
    };
    Answer Ask(const std::string &execPath, const std::string &key)
    {
        Answer a;
        apps->GetGuestApp(
            execPath.c_str(), key.c_str(),
            [&a](cui::GuestApp *app) {
                a.app = app;
                a.done = true;
            },
            [&a](bool, const cui::Error &e) {
                a.aborted = true;
                a.error = e.what();
            });
        EXPECT_TRUE(RunUntil([&] { return a.done || a.aborted; })) << key;
        return a;
    }
    // The commands op sent with every one of the inputs (in any order).
    size_t Sent(const std::string &op, const std::string &inputs)
    {
        size_t n = 0;
        for (const std::string &line : ReadLines(logPath)) {
            bool all = line.compare(0, op.size() + 5, "ghi " + op + " ") == 0;
            for (size_t at = 0; all && at < inputs.size();) {
                size_t end = inputs.find(' ', at);
                end = end == std::string::npos ? inputs.size() : end;
                all =
                    (line + " ").find(" " + inputs.substr(at, end - at) + " ") != std::string::npos;
                at = end + 1;
            }
            n += all;
        }
        return n;
    }
    // Issues a handler change; its outcome, "done" or the abort's text.
    std::string Change(
        const std::function<void(const cui::DoneSlot &, const cui::AbortSlot &)> &run)
    {
        std::string outcome;
        run([&] { outcome = "done"; }, [&](bool, const cui::Error &e) { outcome = e.what(); });
        EXPECT_TRUE(RunUntil([&] { return !outcome.empty(); }));
        return outcome;
    }

    std::unique_ptr<AppsVM> appsVM;
    RecordingGuestAppMgr *apps = nullptr;
};

inline const char kSeamwork[] = "ombrix.test.guestState1=guest/caps/seamworkFeatures/seamwork=1";
