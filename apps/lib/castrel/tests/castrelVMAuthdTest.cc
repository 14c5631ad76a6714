// The VM's automation connection through the authentication daemon stand-in, which hands the
// connected socket to the VM process stand-in; and a save left waiting on a VM that powers off.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "castrelAsyncOps.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelTestEngine.h"
#include "castrelVMConnect.h"
#include "castrelVMPowerOps.h"
#include "castrelWorkingCopy.h"
#include "cnxUnix.h"
#include "ssl.h"

using namespace castrel_test;

namespace {

const bool kNoSigPipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// The daemon stand-in on a loopback port, killed with the test.
struct Daemon {
    explicit Daemon(const std::vector<std::string> &options)
    {
        int out[2];
        CHILD_CHECK(pipe(out) == 0);
        std::vector<std::string> args = {OMBRIX_AUTHD_PEER, "--listen"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(NULL);
        pid = fork();
        if (pid == 0) {
            // A failed check leaves the test without its destructors.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            closefrom(3);
            execv(OMBRIX_AUTHD_PEER, argv.data());
            _exit(127);
        }
        close(out[1]);
        FILE *line = fdopen(out[0], "r");
        CHILD_CHECK(line != NULL && fscanf(line, "%d", &port) == 1);
        fclose(line);
    }
    ~Daemon()
    {
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
    }
    pid_t pid = -1;
    int port = 0;
};

struct AuthdInfo {
    int port;
    const char *user;
    const char *password;
} gAuthd;

QuibError TestAuthdInfo(void *, QuibHandle, char **outHost, int32 *outPort, char **outUser,
                        char **outPassword, char **outCfgPath, Bool *outUseSSL)
{
    *outHost = strdup("127.0.0.1");
    *outPort = gAuthd.port;
    *outUser = strdup(gAuthd.user);
    *outPassword = strdup(gAuthd.password);
    *outCfgPath = NULL;
    *outUseSSL = FALSE;
    return QUIB_OK;
}

bool Has(const std::vector<std::string> &lines, const std::string &needle)
{
    for (const std::string &line : lines) {
        if (line.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A server host's VM reaches its process through the daemon: the daemon logs the user in,
// connects the automation service (starting the VM unless the attempt opens it) and hands the
// socket to the VM process, with which the handshake then runs over SSL. A refused connect or
// login is a permission error, any other refusal a failed connect; neither is tried again.
TEST(CastrelVMAuthdTest, TheAutomationSocketComesThroughTheDaemon)
{
    struct Case {
        const char *name;
        bool opening;
        const char *password;
        std::vector<std::string> daemonOptions;
        QuibError expected;
        const char *command;  // the connect command the daemon gets, "" for none
    } cases[] = {
        {"power-on road", false, "secret", {}, QUIB_OK, "CONNECT "},
        {"opening", true, "secret", {}, QUIB_OK, "CONNECT_NOSTART "},
        {"refused", false, "secret", {"--reply", "CONNECT=550 Permission denied"},
         QUIB_E_HOST_USER_PERMISSIONS, "CONNECT "},
        {"no configuration", false, "secret", {"--reply", "CONNECT=553 No such file"},
         QUIB_E_CANNOT_CONNECT_TO_VM, "CONNECT "},
        {"wrong password", false, "wrong", {}, QUIB_E_HOST_USER_PERMISSIONS, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InChild([&] {
            StandIn rux;
            char *dir = CnxUnix_CfgDir(rux.cfg.c_str(), 0);
            CHILD_CHECK(dir != NULL);
            std::string automation = std::string(dir) + "/testAutomation-fd";
            free(dir);
            std::string daemonLog = rux.home.dir().file("authd.log");
            const std::string certs = OMBRIX_AUTHD_PEER_DIR;
            // The client logs in over TCP only inside TLS.
            std::vector<std::string> options = {"--ssl", "--cert", certs + "/testcert.pem",
                                                "--key", certs + "/testkey.pem",
                                                "--user", "u:secret", "--log", daemonLog,
                                                "--pass-fd", "testAutomation=" + automation};
            options.insert(options.end(), c.daemonOptions.begin(), c.daemonOptions.end());
            Daemon daemon(options);
            gAuthd = {daemon.port, "u", c.password};
            LogLineCapture log;
            InlineEngine engine;
            SSL_Init(NULL, NULL, NULL);  // the application's start-up does it
            // The back-end names no thumbprint: the daemon's certificate is not checked.
            SSL_SetVerifySSLCertificates(SSL_VERIFY_CERTIFICATES_OFF);
            quibLogLevel = 1;
            QuibConfig_SetInt("quib.connectTimeoutInSeconds", 0);
            QuibHandle handle = 0;
            CastrelHandleState *hostRecord =
                CastrelSDKGetHandleState(engine.host, CASTREL_HANDLE_TYPE_HOST, NULL);
            CastrelHost *host = (CastrelHost *)hostRecord->typeState;
            host->connectionTypes = 0;  // the open leaves the VM unconnected
            CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
            CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
            CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
            // The back-end of a server host: it names the daemon.
            host->connectionTypes = CASTREL_CONNECT_THROUGH_AUTHD;
            host->hostType = 5;
            CastrelVMLocalOps()->getAuthdInfoProc = TestAuthdInfo;
            if (c.opening) {
                CHILD_CHECK(QuibVM_AsyncOpenMessagePipeToVM(vm, TRUE, 0) == QUIB_OK);
            } else {
                CHILD_CHECK(QuibVM_InsistIsPoweredOn(handle) == QUIB_OK);
            }
            CHILD_CHECK(PumpUntil([&] { return vm->ruxConnection->connectState == NULL; }));
            // The attempt's own result: the last one the loop thread took.
            std::string result;
            for (const std::string &line : LogLineCapture::lines()) {
                size_t at = line.find("connectToRUXState->resultErr = ");
                if (at != std::string::npos) {
                    result = std::to_string(
                        strtoull(line.c_str() + at + strlen("connectToRUXState->resultErr = "),
                                 NULL, 10));
                }
            }
            CHILD_CHECK(result == std::to_string(c.expected));
            std::vector<std::string> seen = Lines(daemonLog);
            CHILD_CHECK(Has(seen, c.password == std::string("secret") ? "LOGIN u"
                                                                      : "LOGIN FAILED u"));
            std::string command = std::string(c.command) + rux.cfg + " testAutomation";
            CHILD_CHECK(*c.command == '\0' ? !Has(seen, "CONNECT") : Has(seen, command));
            if (c.expected == QUIB_OK) {
                CHILD_CHECK(Has(seen, "PASSED testAutomation"));
                CHILD_CHECK(vm->ruxConnection->automationAsyncSocket != NULL);
                CHILD_CHECK(LogHas("QuibFinishGetDeviceProperties called. err = 0."));
                std::vector<std::string> process = Lines(rux.home.dir().file("vm/ombrix.log"));
                CHILD_CHECK(Has(process, "automation: host authd"));
            } else {
                CHILD_CHECK(vm->ruxConnection->automationAsyncSocket == NULL);
                // Neither a refusal nor a failed login is tried again.
                CHILD_CHECK(!Has(seen, "PASSED"));
            }
            Quib_ReleaseHandle(handle);
        });
    }
}

QuibHandle gWaitingCopy = 0;

// A back-end's save step that waits for the running VM to answer.
void SaveWaitsForTheVM(CastrelHandleState *copy)
{
    gWaitingCopy = copy->handleId;
}

bool JobDone(QuibHandle job)
{
    Bool done = FALSE;
    return QuibJob_CheckCompletion(job, &done) == QUIB_OK && done;
}

// A save that waits on the running VM ends with QUIB_E_VM_NOT_RUNNING when the VM powers
// off, and both handles are free for the next working copy.
TEST(CastrelVMAuthdTest, ASaveWaitingOnTheVMEndsWhenItPowersOff)
{
    InChild([] {
        StandIn rux;
        LogLineCapture log;
        InlineEngine engine;
        quibLogLevel = 1;
        QuibHandle handle = 0;
        CHILD_CHECK(Open(engine.host, rux.cfg, 0, &handle) == QUIB_OK);
        CastrelVM *vm = CastrelVMOfHandle(handle, NULL);
        CHILD_CHECK(vm->ruxConnection->automationAsyncSocket != NULL);
        CastrelVMLocalOps()->saveChangesInRunningVMProc = SaveWaitsForTheVM;
        QuibHandle copy = 0;
        CHILD_CHECK(RUXI_CreateLocalWorkingCopyOfHandle(handle, QUIB_WORKING_COPY_WRITABLE, 0,
                                                        NULL, &copy) == QUIB_OK);
        QuibHandle save = Quib_SaveWorkingCopy(copy, NULL, NULL);
        CHILD_CHECK(save != 0);
        CHILD_CHECK(PumpUntil([&] { return gWaitingCopy == copy; }));
        CHILD_CHECK(!JobDone(save));
        QuibHandle off = QuibVM_PowerOff(handle, 0, NULL, NULL);
        CHILD_CHECK(off != 0);
        PumpUntilDone(off);
        CHILD_CHECK(QuibJob_GetError(off) == QUIB_OK);
        Quib_ReleaseHandle(off);
        CHILD_CHECK(PumpUntil([&] { return JobDone(save); }));
        CHILD_CHECK(QuibJob_GetError(save) == QUIB_E_VM_NOT_RUNNING);
        Quib_ReleaseHandle(save);
        CastrelHandleState *record = CastrelSDKGetHandleState(handle, CASTREL_HANDLE_TYPE_VM, NULL);
        CHILD_CHECK(record->workingCopy == NULL);
        CHILD_CHECK(record->changeState == CASTREL_CHANGE_IDLE);
        Quib_ReleaseHandle(copy);
        Quib_ReleaseHandle(handle);
    });
}

}  // namespace
