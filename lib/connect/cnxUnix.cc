// The local daemon, the server daemon's sockets and descriptor passing.

#include "cnxUnix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "cnx.h"
#include "cnxInt.h"
#include "dictionary.h"
#include "fdPass.h"
#include "fileLock.h"
#include "hostinfo.h"
#include "hostinfoDaemon.h"
#include "id.h"
#include "locations.h"
#include "log.h"
#include "md5.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "vm_assert.h"
#include "weblink.h"

// The socket path fits the smallest sockaddr_un of the platforms the protocol runs on.
#define CNXUNIX_SOCKET_PATH_MAX 104
#define CNXUNIX_CONFIG_LINK "configFile"

int cnxPassFdTimeoutMs = 20000;

/*
 * The daemon's path.
 */

static std::mutex cnxAuthdPathLock;
static char *cnxAuthdPath;
static char *cnxAuthdOverride;

void Cnx_SetAuthdPath(const char *path)
{
    std::lock_guard<std::mutex> guard(cnxAuthdPathLock);
    free(cnxAuthdOverride);
    cnxAuthdOverride = path != NULL ? Util_SafeStrdup(path) : NULL;
}

void CnxResetAuthdPath(void)
{
    std::lock_guard<std::mutex> guard(cnxAuthdPathLock);
    free(cnxAuthdPath);
    free(cnxAuthdOverride);
    cnxAuthdPath = cnxAuthdOverride = NULL;
}

static Bool CnxIsExecutable(const char *path)
{
    return path != NULL && Posix_Access(path, X_OK) == 0;
}

// Whether the process holds or may regain super-user rights, or runs with another identity
// than its user's: then nothing from the environment may choose what it executes.
static Bool CnxIsPrivileged(void)
{
    uid_t ruid, euid, suid;
    if (getresuid(&ruid, &euid, &suid) != 0) {
        return TRUE;
    }
    return ruid != euid || suid == 0 || euid == 0;
}

// The development tree's daemon named by VMTREE, VMBLD and VMPROD (new), or NULL.
static char *CnxAuthdDevelopmentPath(void)
{
    if (CnxIsPrivileged()) {
        return NULL;
    }
    const char *tree = secure_getenv("VMTREE");
    const char *build = secure_getenv("VMBLD");
    const char *product = secure_getenv("VMPROD");
    if (tree == NULL || build == NULL || product == NULL) {
        return NULL;
    }
    return Str_SafeAsprintf(NULL, "%s/build/%s/%s/%s", tree, build, product, CNX_AUTHD_NAME);
}

// The daemon beside the running program (new), or NULL.
static char *CnxAuthdModulePath(void)
{
    char *module = Hostinfo_GetModulePath(0);
    if (module == NULL) {
        return NULL;
    }
    char *slash = strrchr(module, '/');
    char *path = NULL;
    if (slash != NULL) {
        slash[1] = '\0';
        path = Str_SafeAsprintf(NULL, "%s%s", module, CNX_AUTHD_NAME);
    }
    free(module);
    return path;
}

// "authd.fullpath" of the host configuration (new), or NULL. The user's own settings cannot
// name the program, which may run with the rights of the process.
static char *CnxAuthdConfiguredPath(void)
{
    char *file = Location_HostPath(LOCATION_HOST_APP_SUPPORT "/config");
    Dictionary *dict = Dictionary_Create();
    char *path = NULL;
    if (Dictionary_Load(dict, file, 0)) {
        path = Dict_GetString(dict, NULL, "authd.fullpath");
    } else {
        Msg_Reset(FALSE);
    }
    Dictionary_Free(dict);
    free(file);
    return path;
}

// Takes path when it is executable.
static char *CnxKeepIfExecutable(char *path)
{
    if (CnxIsExecutable(path)) {
        return path;
    }
    free(path);
    return NULL;
}

const char *CnxAuthdPath(void)
{
    std::lock_guard<std::mutex> guard(cnxAuthdPathLock);
    if (cnxAuthdPath != NULL) {
        return cnxAuthdPath;
    }
    char *path = CnxKeepIfExecutable(CnxAuthdDevelopmentPath());
    if (path == NULL) {
        path = CnxKeepIfExecutable(CnxAuthdModulePath());
    }
    if (path == NULL) {
        path = CnxKeepIfExecutable(cnxAuthdOverride != NULL ? Util_SafeStrdup(cnxAuthdOverride)
                                                            : CnxAuthdConfiguredPath());
    }
    if (path == NULL) {
        path = Location_HostPath(LOCATION_HOST_APP_SUPPORT "/" CNX_AUTHD_NAME);
    }
    cnxAuthdPath = path;
    return path;
}

/*
 * The local daemon.
 */

NORETURN static void CnxAuthdExecChild(int childEnd, const char *path, char *const *argv)
{
    pid_t pid = fork();
    if (pid != 0) {
        _exit(pid == -1 ? 1 : 0);
    }
    if (dup2(childEnd, STDIN_FILENO) == -1) {
        Warning("dup of STDIN failed \n");
        _exit(1);
    }
    if (dup2(childEnd, STDOUT_FILENO) == -1) {
        Warning("dup of STDOUT failed \n");
        _exit(1);
    }
    Hostinfo_ResetProcessState(NULL, 0);
    close(STDERR_FILENO);
    execvp(path, argv);
    _exit(1);
}

Bool CnxAuthdConnectUnix(CnxAuthParams *params, CnxConnection *conn)
{
    if (params->socketPath != NULL) {
        NOT_IMPLEMENTED();
    }
    Bool noUser = params->userName == NULL || params->userName[0] == '\0';
    char *localArgv[] = {(char *)CNX_AUTHD_NAME, (char *)"-n", (char *)"-p", NULL};
    char *userArgv[] = {(char *)CNX_AUTHD_NAME, (char *)"-p", NULL};
    char *const *argv =
        noUser && params->connecteeType != CONNECTEE_TYPE_PROXY ? localArgv : userArgv;

    const char *path = CnxAuthdPath();
    if (!CnxIsExecutable(path)) {
        CnxSetError(conn, CNX_ERR_LOCAL_DAEMON,
                    "%s (" CNX_AUTHD_NAME ") does not exist or is not executable", path);
        return FALSE;
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        CnxSetError(conn, CNX_ERR_LOCAL_DAEMON, "Socketpair call failed. Reason %s",
                    strerror(errno));
        return FALSE;
    }
    pid_t child = fork();
    if (child == -1) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        CnxSetError(conn, CNX_ERR_LOCAL_DAEMON, "Could not fork: %s", strerror(err));
        return FALSE;
    }
    if (child == 0) {
        CnxAuthdExecChild(fds[1], path, argv);
    }
    int status;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    close(fds[1]);
    conn->sock = fds[0];
    return TRUE;
}

/*
 * Hashes and links of the run folder.
 */

void CnxUnixHashCfg(const char *cfgPath, char *out)
{
    out[0] = '\0';
    struct stat st;
    char *canonical = NULL;
    if (Posix_Stat(cfgPath, &st) == 0) {
        canonical = Posix_RealPath(cfgPath);
        if (canonical == NULL) {
            Warning("%s: CnxUnixHashCfg realpath failed: %s\n", cfgPath, strerror(errno));
            return;
        }
    }
    const char *text = canonical != NULL ? canonical : cfgPath;
    MD5Context ctx;
    unsigned char digest[MD5_HASH_LEN];
    MD5_Init(&ctx);
    MD5_Update(&ctx, (const unsigned char *)text, strlen(text));
    MD5_Final(digest, &ctx);
    for (int i = 0; i < MD5_HASH_LEN; i++) {
        Str_Sprintf(out + 2 * i, 3, "%02x", digest[i]);
    }
    free(canonical);
}

// The entry's path in the folder of the configuration's links and lock (new), or NULL. The
// system's server daemon keeps them in the shared run folder; a VM process of the user, whom
// that folder does not let in, in the user's scope.
static char *CnxUnixRunPath(const char *cfgPath, const char *name)
{
    char *run = strcmp(cfgPath, CNXUNIX_SERVERD_NAME) == 0 ? Location_HostPath(LOCATION_HOST_RUN)
                                                           : Location_UserScope(TRUE);
    if (run == NULL) {
        return NULL;
    }
    char *path = Str_SafeAsprintf(NULL, "%s/%s", run, name);
    free(run);
    return path;
}

char *CnxUnix_CfgDir(const char *cfgPath, int mode)
{
    if (mode != 0 && mode != 1) {
        return NULL;
    }
    char hash[CNXUNIX_HASH_LEN + 1];
    CnxUnixHashCfg(cfgPath, hash);
    if (hash[0] == '\0') {
        return NULL;
    }
    return CnxUnixRunPath(cfgPath, mode == 0 ? hash : (std::string(hash) + ".1").c_str());
}

void CnxUnix_ConfigFilePath(const char *dir, char *out)
{
    strcpy(out, dir);
    strcat(out, "/" CNXUNIX_CONFIG_LINK);
}

// The link named by the percent-encoded configuration path (new).
static char *CnxUnixEncodedDir(const char *cfgPath)
{
    size_t size = 3 * strlen(cfgPath) + 5;
    char *encoded = (char *)Util_SafeMalloc(size);
    URL_EncodeURL(cfgPath, encoded, size);
    char *path = CnxUnixRunPath(cfgPath, encoded);
    free(encoded);
    return path;
}

// The directory a link points to (new), or NULL (logged). A relative target counts from the
// folder where the link lives.
static char *CnxUnixReadDirLink(const char *cfgPath, const char *link)
{
    char *target = Posix_ReadLink(link);
    if (target == NULL) {
        Log("%s: readlink %s: %s\n", cfgPath, link, strerror(errno));
        return NULL;
    }
    if (target[0] != '/') {
        char *absolute = CnxUnixRunPath(cfgPath, target);
        free(target);
        target = absolute;
    }
    return target;
}

// Connects a non-blocking stream socket to dir/name; the descriptor, -1 or -2.
static int CnxUnixConnectIn(const char *cfgPath, const char *dir, const char *name, int family)
{
    std::string path = std::string(dir) + "/" + name;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = family;
    if (path.size() >= CNXUNIX_SOCKET_PATH_MAX) {
        Warning("%s: %s: socket name - too long or encoding problem\n", cfgPath,
                "CnxUnixConnectToSocket");
        return -2;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock == -1) {
        return -2;
    }
    if (!Util_MakeNonBlocking(sock)) {
        close(sock);
        return -2;
    }
    if (connect(sock, (struct sockaddr *)&addr, sizeof addr) == 0 || errno == EINPROGRESS ||
        errno == EAGAIN) {
        return sock;
    }
    int err = errno;
    if (family != AF_UNIX) {
        Log("%s: connect to %s: %s\n", cfgPath, path.c_str(), strerror(err));
    } else if (err == ENOENT) {
        Log("%s: connect to %s: File not found\n", cfgPath, path.c_str());
    } else {
        Log("%s: error connecting: %s, %s\n", cfgPath, path.c_str(), strerror(err));
    }
    close(sock);
    return -1;
}

int CnxUnixConnectToSocket(const char *cfgPath, const char *name, int mode, int family)
{
    if (cfgPath == NULL || name == NULL || (mode != 0 && mode != 1)) {
        return -2;
    }
    char *links[2] = {CnxUnix_CfgDir(cfgPath, mode), mode == 0 ? CnxUnixEncodedDir(cfgPath) : NULL};
    int result = -1;
    for (char *link : links) {
        if (link == NULL) {
            continue;
        }
        char *dir = CnxUnixReadDirLink(cfgPath, link);
        if (dir != NULL) {
            result = CnxUnixConnectIn(cfgPath, dir, name, family);
            free(dir);
            break;
        }
    }
    free(links[0]);
    free(links[1]);
    return result;
}

Bool CnxUnix_PeerIsTrusted(int sock)
{
    struct ucred cred;
    socklen_t size = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
        Log("%s: no peer credentials: %s\n", "CnxUnix_PeerIsTrusted", strerror(errno));
        return FALSE;
    }
    if (cred.uid == 0 || cred.uid == getuid() || cred.uid == geteuid()) {
        return TRUE;
    }
    Log("%s: refusing a peer of user %u (process %d).\n", "CnxUnix_PeerIsTrusted",
        (unsigned)cred.uid, (int)cred.pid);
    return FALSE;
}

int CnxUnix_ConnectPathEx(const char *cfgPath, const char *name, int mode, int timeoutSec)
{
    int sock = CnxUnixConnectToSocket(cfgPath, name, mode, AF_UNIX);
    int32 pid;
    int got = 0;
    // Descriptors and credentials follow on this socket: its listener must be one of us.
    if (sock >= 0 && CnxUnix_PeerIsTrusted(sock) &&
        Util_ReadWithTimeout(sock, &pid, sizeof pid, &got, timeoutSec * 1000)) {
        Log("%s: Connected to %s, remote end sent pid: %d\n", "CnxUnix_ConnectPathEx", name, pid);
        return sock;
    }
    if (sock >= 0) {
        close(sock);
    }
    Log("%s: Failed to connect to path %s.\n", "CnxUnix_ConnectPathEx",
        cfgPath != NULL ? cfgPath : "(null)");
    return -2;
}

int CnxUnix_ConnectPath(const char *cfgPath, const char *name, int timeoutSec)
{
    return CnxUnix_ConnectPathEx(cfgPath, name, 0, timeoutSec);
}

int CnxUnix_ConnectSocket(const char *cfgPath, const char *name)
{
    return CnxUnixConnectToSocket(cfgPath, name, 0, AF_UNIX);
}

Bool CnxUnix_SocketPair(int *fd0, int *fd1)
{
    int fds[2];
    *fd0 = *fd1 = -1;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return FALSE;
    }
    if (!Util_MakeNonBlocking(fds[0]) || !Util_MakeNonBlocking(fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return FALSE;
    }
    *fd0 = fds[0];
    *fd1 = fds[1];
    return TRUE;
}

/*
 * Passing descriptors.
 */

// The five NUL-terminated strings that follow a passed descriptor; FALSE when they are more
// than the peer takes (nothing has been sent then).
static Bool CnxUnixConnectionData(const char *peer, Bool ssl, Bool proxy, const char *extra,
                                  std::string *data)
{
    char *user = Hostinfo_GetUser();
    if (user == NULL) {
        Log("CnxUnix_PassFd: Failed to get username\n");
        return FALSE;
    }
    const char *parts[] = {user, peer != NULL ? peer : "local", ssl ? "SSL" : "",
                           proxy ? "PROXY" : "", extra != NULL ? extra : ""};
    data->clear();
    for (const char *part : parts) {
        data->append(part);
        data->push_back('\0');
    }
    free(user);
    if (data->size() > CNXUNIX_CONNECTION_DATA_MAX) {
        Log("%s: Connection data of %zu bytes exceeds %d bytes.\n", "CnxUnix_PassFD", data->size(),
            CNXUNIX_CONNECTION_DATA_MAX);
        return FALSE;
    }
    return TRUE;
}

static Bool CnxUnixSendFd(int sock, int fd)
{
    char byte = 0;
    return FdPass_Send(sock, &byte, 1, fd, MSG_NOSIGNAL) == 1;
}

int CnxUnix_PassFD(int sock, int fd, const char *peer, Bool ssl, Bool proxy, const char *extra)
{
    std::string data;
    if (!CnxUnixConnectionData(peer, ssl, proxy, extra, &data)) {
        return -1;
    }
    if (!Util_WaitWritable(sock, cnxPassFdTimeoutMs)) {
        Log("Error waiting to sendmsg() on virtual machine socket.\n");
        return -1;
    }
    if (!CnxUnixSendFd(sock, fd)) {
        Log("sendmsg() on virtual machine socket: %s\n", strerror(errno));
        return -1;
    }
    if (!Util_WaitReadable(sock, cnxPassFdTimeoutMs)) {
        Log("%s: Timed out waiting to read() on virtual machine socket.\n", "CnxUnix_PassFD");
        return -1;
    }
    char ack;
    ssize_t n;
    do {
        n = read(sock, &ack, 1);
    } while (n == -1 && errno == EINTR);
    if (n != 1) {
        Log("%s: Failed to get ack for passed fd: %s\n", "CnxUnix_PassFD",
            n == 0 ? "end of stream" : strerror(errno));
        return -1;
    }
    int written = 0;
    if (!Util_WriteWithTimeout(sock, data.data(), (int)data.size(), &written, cnxPassFdTimeoutMs)) {
        Log("Failed to send connection data over virtual machine socket.  Error %d: %s\n", errno,
            strerror(errno));
        return -1;
    }
    return 0;
}

/*
 * The server daemon.
 */

Bool CnxServerdConnectDirect(CnxAuthParams *params, CnxConnection *conn)
{
    char *name = Str_SafeAsprintf(NULL, "%s-fd", params->service);
    uid_t uid = Id_BeginSuperUser();
    int serverd = CnxUnix_ConnectPath(CNXUNIX_SERVERD_NAME, name, 20);
    Id_EndSuperUser(uid);
    free(name);
    if (serverd < 0) {
        Log("Problems connecting to serverd.\n");
        CnxSetError(conn, CNX_ERR_NETWORK, "Failed to connect to serverd's socket.");
        return FALSE;
    }
    int passed, kept;
    Bool ok = CnxUnix_SocketPair(&passed, &kept) &&
              CnxUnix_PassFD(serverd, passed, NULL, FALSE, FALSE, NULL) == 0;
    if (ok) {
        conn->fd = kept;
        conn->mksDisplayProtocols = CNX_MKS_DISPLAY_VNC;
    } else {
        if (kept != -1) {
            close(kept);
        }
        CnxSetError(conn, CNX_ERR_PASS_FD, "Failed to pass socket to serverd.");
    }
    if (passed != -1) {
        close(passed);
    }
    close(serverd);
    return ok;
}

/*
 * The "configFile" link.
 */

// Opens the socket directory without following a link in its last component, and only when
// root or the calling user owns it; the descriptor or -1 with errno set.
static int CnxUnixOpenSocketDir(const char *dir)
{
    int dirFd = Posix_Open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd == -1) {
        return -1;
    }
    struct stat st;
    if (fstat(dirFd, &st) != 0) {
        int err = errno;
        close(dirFd);
        errno = err;
        return -1;
    }
    if (st.st_uid != 0 && st.st_uid != getuid()) {
        close(dirFd);
        errno = EPERM;
        return -1;
    }
    return dirFd;
}

// Creates or removes the link inside the directory; 0 or the error number.
static int CnxUnixChangeConfigLink(const char *cfgPath, const char *dir, Bool create)
{
    int dirFd = CnxUnixOpenSocketDir(dir);
    if (dirFd == -1) {
        return errno;
    }
    int err = 0;
    if (create) {
        if (symlinkat(cfgPath, dirFd, CNXUNIX_CONFIG_LINK) != 0) {
            err = errno;
        }
    } else {
        struct stat st;
        if (fstatat(dirFd, CNXUNIX_CONFIG_LINK, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
        } else if (!S_ISLNK(st.st_mode)) {
            err = EPERM;  // only the link is ours to remove
        } else if (unlinkat(dirFd, CNXUNIX_CONFIG_LINK, 0) != 0) {
            err = errno;
        }
    }
    close(dirFd);
    return err;
}

Bool CnxUnix_SetConfigLink(const char *cfgPath, Bool create)
{
    char *link = CnxUnix_CfgDir(cfgPath, 0);
    if (link == NULL) {
        return FALSE;
    }
    char *dir = CnxUnixReadDirLink(cfgPath, link);
    free(link);
    if (dir == NULL) {
        return FALSE;
    }
    uid_t uid = Id_BeginSuperUser();
    int err = CnxUnixChangeConfigLink(cfgPath, dir, create);
    Id_EndSuperUser(uid);
    if (err != 0) {
        std::string path = std::string(dir) + "/" CNXUNIX_CONFIG_LINK;
        Log(create ? "%s: Cannot make symlink %s: %s\n" : "%s: Cannot remove symlink %s: %s\n",
            cfgPath, path.c_str(), strerror(err));
    }
    free(dir);
    return err == 0;
}

/*
 * Locks.
 */

// The lock file of the configuration (new), or NULL.
static char *CnxUnixLockPath(const char *cfgPath)
{
    char hash[CNXUNIX_HASH_LEN + 1];
    CnxUnixHashCfg(cfgPath, hash);
    if (hash[0] == '\0') {
        return NULL;
    }
    return CnxUnixRunPath(cfgPath, (std::string("authd_") + hash).c_str());
}

void *CnxUnix_LockConfig(const char *cfgPath, int timeoutSec)
{
    char *lockPath = CnxUnixLockPath(cfgPath);
    if (lockPath == NULL) {
        return NULL;
    }
    int err = 0;
    void *token = FileLock_Lock(lockPath, FALSE, (uint32)timeoutSec * 1000, &err);
    if (token != NULL) {
        Log("Acquired lock for %s\n", cfgPath);
    } else {
        Log("Failed to get lock %s for %s (reason %s)\n", lockPath, cfgPath,
            err != 0 ? strerror(err) : "Lock timed out");
    }
    free(lockPath);
    return token;
}

Bool CnxUnix_UnlockConfig(const char *cfgPath, void *token)
{
    char *lockPath = CnxUnixLockPath(cfgPath);
    int err = lockPath != NULL ? FileLock_Unlock(lockPath, token) : EINVAL;
    free(lockPath);
    if (err != 0) {
        Log("Unable to release lock for %s (reason %s)\n", cfgPath, strerror(err));
        return FALSE;
    }
    Log("released lock for %s\n", cfgPath);
    return TRUE;
}
