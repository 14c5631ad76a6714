// Opening a VM whose process runs: the headless mount over the process's own DUDO service,
// reached through the authentication daemon, with the engine's own host services.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "castrelTestEngine.h"
#include "castrelLog.h"
#include "castrelTrestleHost.h"
#include "cnx.h"
#include "dudoCnx.h"
#include "ssl.h"

using namespace castrel_test;

namespace {

// Without 0x400 the open sets 0x1 and mounts nothing.
constexpr uint32 kHeadlessMount = QUIB_VMOPEN_MOUNT_VM_IN_DUDO | QUIB_VMOPEN_HEADLESS;

// The daemon stand-in with the given options becomes the library's authentication daemon.
void UseDaemon(const StandIn &rux, const std::vector<std::string> &options)
{
    std::string script = "#!/bin/sh\nexec '" OMBRIX_AUTHD_PEER "'";
    for (const std::string &o : options) {
        script += " '" + o + "'";
    }
    std::string path = rux.home.dir().write("bin/ombrix-authd", script + " \"$@\"\n");
    CHILD_CHECK(chmod(path.c_str(), 0755) == 0);
    Cnx_SetAuthdPath(path.c_str());
    SSL_Init(NULL, NULL, NULL);
}

// Waits (bounded) for the daemon's log to hold line; false when it did not come.
bool WaitForLine(const std::string &logPath, const std::string &line)
{
    for (int i = 0; i < 500; i++) {
        std::ifstream log(logPath);
        for (std::string got; std::getline(log, got);) {
            if (got == line) {
                return true;
            }
        }
        usleep(10000);
    }
    return false;
}

// The open's VM state, NULL when the open failed.
CastrelVM *StateOf(QuibHandle vm)
{
    return vm != 0 ? CastrelVMOfHandle(vm, NULL) : NULL;
}

// A running VM whose DUDO service greets with SSL gets no byte in the clear: the connection is
// closed unused, and the VM is mounted as one that is off, or the open fails when it needs
// the VM's own DUDO.
TEST(CastrelVMHeadlessTest, ADudoServiceThatWantsSSLIsNotSpokenToInTheClear)
{
    struct Case {
        const char *name;
        uint32 options;
        QuibError expected;
    } cases[] = {
        {"mounted as off", kHeadlessMount, QUIB_OK},
        {"needs DUDO", kHeadlessMount | QUIB_VMOPEN_REQUIRES_DUDO, QUIB_E_CANNOT_MOUNT_VM_IN_DUDO},
    };
    const std::string certs = OMBRIX_AUTHD_PEER_DIR;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            StandIn rux;
            std::string daemonLog = rux.home.dir().file("authd.log");
            UseDaemon(rux,
                      {"--ssl", "--cert", certs + "/testcert.pem", "--key", certs + "/testkey.pem",
                       "--log", daemonLog, "--relay", "rux-dudo=" + rux.DudoSocket()});
            LogLineCapture log;
            InlineEngine engine(kMountingHost);
            quibLogLevel = 1;
            CHILD_CHECK(QuibVM_IsRunning(0, rux.cfg.c_str()));
            QuibHandle handle = 0;
            CHILD_CHECK(Open(engine.host, rux.cfg, c.options, &handle) == c.expected);
            CastrelVM *vm = StateOf(handle);
            CHILD_CHECK(LogHas("sslRequired = 1"));
            // The daemon sees the session end where the client's TLS should begin.
            CHILD_CHECK(WaitForLine(daemonLog, "TLS peer closed unused"));
            if (vm != NULL) {
                CHILD_CHECK(vm->mountFlags & CASTREL_VM_MOUNT_NO_DUDO);
                CHILD_CHECK(!(vm->mountFlags & CASTREL_VM_MOUNT_PIPE_ATTACHED));
                Quib_ReleaseHandle(handle);
            }
        });
    }
}

// Through a daemon that relays "rux-dudo" in the clear, the host services mount the VM
// process's five subtrees over one connection, and the open ends once the VM is mounted.
TEST(CastrelVMHeadlessTest, ARunningVMIsMountedOverItsOwnDudoService)
{
    InChild([] {
        StandIn rux;
        UseDaemon(rux, {"--relay", "rux-dudo=" + rux.DudoSocket()});
        InlineEngine engine(kMountingHost);
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, kHeadlessMount, &handle) == QUIB_OK);
        CastrelVM *vm = StateOf(handle);
        CHILD_CHECK(vm->mountFlags & CASTREL_VM_MOUNT_PIPE_ATTACHED);
        CHILD_CHECK(vm->mountFlags & CASTREL_VM_MOUNT_BY_HOST_SERVICES);
        CHILD_CHECK(!(vm->mountFlags & CASTREL_VM_MOUNT_NO_DUDO));
        const std::string root = vm->vmHandleState->dudoPath;
        std::string connection;
        for (const char *name : {"rux", "mks", "guest", "msg", "led", "status"}) {
            char cnx[DUDO_PATH_BUF_SIZE] = "";
            std::string subtree = root + name + "/";
            CHILD_CHECK(DudoCnx_GetMountConnection(engine.app.db, subtree.c_str(), cnx) ==
                        DUDO_S_OK);
            CHILD_CHECK(connection.empty() || connection == cnx);
            connection = cnx;
        }
        Quib_ReleaseHandle(handle);
    });
}

}  // namespace
