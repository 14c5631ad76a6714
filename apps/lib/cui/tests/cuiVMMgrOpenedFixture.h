// Opens that reach the automation library: the application's connect on the test's loop,
// database and host services. The library keeps its first connection for the life of the
// process, so each case runs in a child process of its own (castrel_test::InChild).
#pragma once

#include <signal.h>

#include <string>

#include "../../castrel/tests/castrelTestEngine.h"
#include "castrelWrappers.h"
#include "cuiVMMgrFixture.h"

class CuiVMMgrOpenedTest : public CuiVMMgrTest {
protected:
    // The application's connect, in-line on the test's loop, database and host services. As
    // in the application, a VM process that hangs up does not end the process.
    void ConnectAutomation()
    {
        signal(SIGPIPE, SIG_IGN);
        QuibHandle job = QuibHost_ConnectEx(0, 3, NULL, 0, NULL, NULL, castrel_test::kMountingHost,
                                            0, poll, db, 0, state, NULL, NULL);
        CHILD_CHECK(job != 0);
        castrel::SetHostHandle(castrel_test::HostOf(job));
        CHILD_CHECK(castrel::GetHostHandle() != 0);
    }
    void OpenAndWait(Outcome &outcome)
    {
        Open(outcome);
        CHILD_CHECK(RunUntil([&] { return outcome.heard() > 0; }));
        CHILD_CHECK(outcome.done == 1 && outcome.aborted == 0 && outcome.vm != nullptr);
    }
    // Whether a "connect" command of the VM at root has been answered, either way: host services
    // that started the VM themselves refuse it as already powered on.
    bool ConnectAnswered(const std::string &root)
    {
        utf::string array = utf::string(root.c_str()) + "cmd/";
        for (utf::string e = watcher->GetFirstChild(array); !e.empty();
             e = watcher->GetNextSibling(e)) {
            utf::string element = (e[0] == '/' ? e : "/" + e);
            element = element[element.size() - 1] == '/' ? element : element + "/";
            utf::string status = watcher[element + "status/"];
            if (watcher[element + "op/"] == "connect" && (status == "done" || status == "error")) {
                return true;
            }
        }
        return false;
    }
};

// The host services read the VM process's path when they start.
class CuiVMMgrRunningTest : public CuiVMMgrOpenedTest {
    ombrix::test::ScopedEnv rux{"OMBRIX_RUX_FULLPATH", OMBRIX_RUX};

protected:
    // Has the host services manage and power on the VM; its root, once it is online.
    std::string PowerOnManaged()
    {
        char root[DUDO_PATH_BUF_SIZE];
        CHILD_CHECK(VMHS_ManageVM(state, cfgPath.c_str(), 0, 0, NULL, root) == DUDO_S_OK);
        std::string vmRoot = root;
        std::string powerOn = Command(vmRoot, "powerOn");
        CHILD_CHECK(RunUntil([&] { return Finished(powerOn); }));
        CHILD_CHECK(Get(powerOn + "status") == "done");
        CHILD_CHECK(RunUntil([&] { return Get(vmRoot + "vmstate") == "online"; }));
        return vmRoot;
    }
};
