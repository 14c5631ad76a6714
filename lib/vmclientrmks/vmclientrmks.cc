/*
 * Starts a console program as a detached process and leaves the caller holding two socket ends,
 * one wrapped as a DUDO pipe and one for passing descriptors. VMClientRMKS_Exec checks its input,
 * makes both socket pairs and builds the argument list, then forks twice so that the console is
 * not the caller's child. The parent then closes the child's ends, reaps the short-lived first
 * child and hands over the connection's socket if there is one. The pipe is allocated after that,
 * and the outputs are written last, so an error return leaves *pipeOut and *socketOut untouched.
 */
#include "vmclientrmks.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dudoPipe_Streams.h"
#include "fdPass.h"
#include "hostinfoDaemon.h"
#include "log.h"
#include "productState.h"
#include "str.h"
#include "vm_assert.h"

namespace {

void SetErrorText(char **errorText, const char *fmt, ...) PRINTF_DECL(2, 3);

void SetErrorText(char **errorText, const char *fmt, ...)
{
    if (errorText == NULL) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    // Formatting comes before the free, so the old *errorText may itself be one of the arguments.
    // *errorText must be NULL or a heap string on entry.
    char *text = Str_SafeVasprintf(NULL, fmt, args);
    va_end(args);
    free(*errorText);
    *errorText = text;
}

// The VM id goes into the "key=value; ..." text of the pipe argument: a ";" or a control
// character would let it add or change keys.
bool IsSafeVMId(const char *vmId)
{
    if (vmId == NULL || *vmId == '\0') {
        return false;
    }
    // Read as unsigned: with a signed char the bytes of UTF-8 text from 0x80 up would be negative,
    // fall below 0x20 and be refused.
    for (const unsigned char *c = (const unsigned char *)vmId; *c != '\0'; c++) {
        if (*c == ';' || *c < 0x20 || *c == 0x7f) {
            return false;
        }
    }
    return true;
}

void CloseBoth(const int fds[2])
{
    close(fds[0]);
    close(fds[1]);
}

bool MakeNonBlocking(int fd)
{
    // Reads the flags first so that O_NONBLOCK is added to them instead of replacing them. The
    // flag belongs to the open socket, not to the descriptor, so the console inherits a
    // non-blocking end.
    int flags = fcntl(fd, F_GETFL);
    return flags != -1 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The console's arguments; [0] is the parent's end, [1] the child's end of each pair.
std::vector<std::string> BuildArgs(const char *program, const char *vmId,
                                   const VMClientCnxInfo *cnxInfo, int childPipe, int childSocket,
                                   Bool optionM, const char *extraArgs)
{
    std::vector<std::string> args = {program, "-@"};
    // Descriptor numbers survive fork and exec, so the console can be told its end as text: pipe 6
    // and id "12" give "dudoPipeHandle=6; vm=12; gui=true".
    args.push_back(std::string("dudoPipeHandle=") + std::to_string(childPipe) + "; vm=" + vmId +
                   "; gui=true");
    // Without a connection the console is not told the number of its control socket, although the
    // pair is still created.
    if (cnxInfo != NULL) {
        args.insert(args.end(), {"-H", std::to_string(childSocket), "-R"});
        if (!cnxInfo->usesSSL) {
            args.push_back("-I");
        }
    }
    if (optionM) {
        args.push_back("-M");
    }
    args.push_back("-P");
    // With no connection record both protocol bits are offered, 1 | 2 = 3.
    args.push_back(std::to_string(cnxInfo != NULL ? cnxInfo->displayProtocol
                                                  : VMCLIENT_DISPLAY_IPC | VMCLIENT_DISPLAY_VNC));
    args.push_back("-#");
    char *state = ProductState_Serialize(PRODUCTSTATE_FLAG_PRODUCT | PRODUCTSTATE_FLAG_NAME |
                                         PRODUCTSTATE_FLAG_VERSION | PRODUCTSTATE_FLAG_BUILDNUMBER);
    // An empty argument stands in for a failed serialization, so that "-#" still has a value and
    // does not swallow the next option.
    args.push_back(state != NULL ? state : "");
    free(state);

    const char *pos = extraArgs != NULL ? extraArgs : "";
    // Splits at spaces with no quoting: a "b c" becomes three arguments, quotes included. The
    // limit counts the arguments added above as well, and what goes beyond it is dropped.
    while (args.size() < VMCLIENTRMKS_MAX_ARGS) {
        pos += strspn(pos, " ");
        size_t len = strcspn(pos, " ");
        if (len == 0) {
            break;
        }
        args.emplace_back(pos, len);
        pos += len;
    }
    return args;
}

// The first child: starts the console as its own child and leaves at once, so that the
// console is nobody's child in the caller.
[[noreturn]] void RunFirstChild(char *const *argv, int childPipe, int childSocket)
{
    const int keep[] = {childPipe, childSocket};
    Hostinfo_ResetProcessState(keep, ARRAYSIZE(keep));
    pid_t pid = fork();
    if (pid == -1) {
        Warning("VMClientRMKS_Exec: second fork() failed: %s", strerror(errno));
        _exit(1);
    }
    if (pid != 0) {
        // _exit() skips the exit handlers and stdio buffers copied from the caller, which would
        // otherwise run or be flushed twice. Once this process is gone the console is an orphan
        // and the system reaps it.
        _exit(0);
    }
    // Returns only on failure. By then the first child has left with 0, so the caller learns of it
    // from the log or from its closed pipe, not from the result of VMClientRMKS_Exec.
    int ret = execvp(argv[0], argv);
    if (ret == -1) {
        Warning("VMClientRMKS_Exec: execv(\"%s\") failed: %s\n", argv[0], strerror(errno));
    } else {
        Warning("VMClientRMKS_Exec: execv(\"%s\") returned: %d\n", argv[0], ret);
    }
    _exit(1);
}

void WaitForChild(pid_t pid)
{
    int status;
    // A signal may interrupt the wait; giving up then would leave a zombie. The exit status is not
    // evaluated.
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
}

}  // namespace

DudoRet VMClientRMKS_Exec(const char *program, const char *vmId, const VMClientCnxInfo *cnxInfo,
                          IDudoPipe **pipeOut, int *, int *, int *socketOut, Bool optionM, int,
                          const char *extraArgs, char **errorText)
{
    if (program == NULL || *program == '\0' || pipeOut == NULL) {
        SetErrorText(errorText, "No remote console program given");
        return DUDO_E_MESSAGE;
    }
    if (!IsSafeVMId(vmId)) {
        SetErrorText(errorText, "Invalid virtual machine id for the remote console");
        return DUDO_E_MESSAGE;
    }

    int pipeFds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pipeFds) != 0) {
        SetErrorText(errorText, "socketpair() failed: %s", strerror(errno));
        return DUDO_E_MESSAGE;
    }
    if (!MakeNonBlocking(pipeFds[0]) || !MakeNonBlocking(pipeFds[1])) {
        SetErrorText(errorText, "socketpair() failed: %s", strerror(errno));
        CloseBoth(pipeFds);
        return DUDO_E_MESSAGE;
    }
    int socketFds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, socketFds) != 0) {
        SetErrorText(errorText, "socketpair() failed: %s", strerror(errno));
        CloseBoth(pipeFds);
        return DUDO_E_MESSAGE;
    }

    // Everything the children need is prepared before the fork.
    std::vector<std::string> args =
        BuildArgs(program, vmId, cnxInfo, pipeFds[1], socketFds[1], optionM, extraArgs);
    // These pointers lead into the strings of args, so args must not change or go away before the
    // exec.
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(NULL);

    pid_t pid = fork();
    if (pid == -1) {
        SetErrorText(errorText, "fork() failed: %s", strerror(errno));
        CloseBoth(pipeFds);
        CloseBoth(socketFds);
        return DUDO_E_MESSAGE;
    }
    if (pid == 0) {
        RunFirstChild(argv.data(), pipeFds[1], socketFds[1]);
    }
    // If the parent kept the child's ends open, it would see no end of file when the console
    // exits.
    close(pipeFds[1]);
    close(socketFds[1]);
    WaitForChild(pid);

    DudoRet ret = DUDO_S_OK;
    IDudoPipe *pipe = NULL;
    // The message waits in the socket's buffer, so the console need not be running yet. If the
    // hand-over fails, no pipe is allocated and *errorText stays as it was.
    if (cnxInfo != NULL && !VMClientRMKS_SendSocket(cnxInfo, -1, socketFds[0])) {
        ret = DUDO_E_FAIL;
    } else if ((pipe = DudoPipe_AllocOnStreams(pipeFds[0], FALSE)) == NULL) {
        SetErrorText(errorText, "DudoPipe_AllocOnStreams(%d, FALSE) failed", pipeFds[0]);
        ret = DUDO_E_MESSAGE;
    }
    if (ret != DUDO_S_OK) {
        close(pipeFds[0]);
        close(socketFds[0]);
        return ret;
    }

    pipe->AddRef(pipe);
    if (fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC) != 0) {
        NOT_IMPLEMENTED();
    }
    *pipeOut = pipe;
    // A caller that did not ask for the control socket gets it closed here, after the descriptor
    // has been sent.
    if (socketOut != NULL) {
        *socketOut = socketFds[0];
    } else {
        close(socketFds[0]);
    }
    return DUDO_S_OK;
}

// The data byte is needed because a stream socket carries a descriptor only along with ordinary
// data. cnxInfo->socket is not closed here and stays with its holder.
Bool VMClientRMKS_SendSocket(const VMClientCnxInfo *cnxInfo, int, int controlSocket)
{
    char byte = 0;
    int fd = cnxInfo != NULL ? cnxInfo->socket : -1;
    if (fd < 0) {
        errno = EBADF;  // there is no socket to hand over
    }
    if (fd < 0 || FdPass_Send(controlSocket, &byte, 1, fd, 0) != 1) {
        // Saved first, since the logging call may overwrite errno.
        int err = errno;
        Warning("Failed to send socket: %d %s\n", err, strerror(err));
        return FALSE;
    }
    return TRUE;
}

Bool VMClientRMKS_KeyboardFilterAvailable(void)
{
    return TRUE;
}
