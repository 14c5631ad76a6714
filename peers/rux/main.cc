// The VM process stand-in: started by the host services with a ready pipe and a socket path,
// it publishes "/vm/#_RUX/" (the VM tree with the configuration file loaded) and serves the
// power, configuration, job and migration requests written into it.
//
//   ombrix-rux [extra args] [-P] [-s key=value]... [-# state] -@ "pipe=PATH;readyEvent=FD" CFG
//
// Unknown "-x value" pairs are ignored. Test switches are "-s" settings "ombrix.test.*":
//   ombrix.test.argvLog=FILE   the argument vector, one argument per line
//   ombrix.test.envLog=FILE    the environment, one variable per line
//   ombrix.test.fault=exitBeforeReady | noListen (the byte, then leaves) | exit1 | garbage |
//                     dropMounting (hangs up on the host at once) | dropOnline | noAnswer |
//                     answerError
//   ombrix.test.question=TEXT  posts a question under msg/event/# once mounted
//   ombrix.test.snapshotHold=1 a snapshot command keeps reporting progress until it is
//                              cancelled
//   ombrix.test.noPublicKey=1  rux/security/publicKey stays empty
//   ombrix.test.passwordChangeHold=1  a password change is never answered
// rux/security: an RSA key pair made at start, its public half in "publicKey". An encrypted
// configuration is loaded once the host answers the key cache request that every power
// request makes while it is locked. A password change ("passwordChangeStart") carries both
// passwords sealed for the public key; the configuration is re-keyed with them and the
// outcome reported through "passwordChangeComplete".
// Snapshot commands written into rux/snapshot/cmd/## work on the configuration's files through
// the snapshot library (take, fork and startLogging take a snapshot, fork then clones it,
// consolidate merges) on a later turn of the loop, after a first progress report; a cancel
// that arrives before then ends them with -48.
// It leaves once no connection is left, unless it is fast-suspended: then it waits a minute
// for the host to connect again. Its log is "log.fileName"
// of the configuration, else "ombrix.log" beside it; power-off writes the NVRAM file and a
// suspend the file "<cfg base>.vmss".
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <chrono>
#include <string>
#include <vector>

#include "base64.h"
#include "crypto.h"
#include "cryptoHash.h"
#include "dudoSchema.h"
#include "dudovmcfg.h"
#include "keyLocator.h"
#include "keySafe.h"
#include "peerServe.h"
#include "pollDefault.h"
#include "productState.h"
#include "snapshotClone.h"
#include "snapshotCreate.h"
#include "snapshotDelete.h"
#include "vmEncryptor.h"

extern char **environ;

namespace {

const char kRoot[] = "/vm/#_RUX/";

struct Options {
    bool paused = false;
    std::map<std::string, std::string> settings;
    std::string pipePath;
    int readyFd = -1;
    std::string cfgPath;
};

struct Rux {
    PeerDb peer;
    int listener = -1;
    std::vector<std::string> connections;
    std::string fault;
    std::string logPath;
    bool dropNow = false;
    CryptoKey *privateKey = NULL;  // made at start, never stored
    KeyLocatorState *klState = NULL;
    bool cfgLocked = false;  // the configuration waits for the host's key cache
};

Options opts;
Rux rux;
// Snapshot commands written by the host and not yet finished: their elements.
std::vector<std::string> snapshotCmds;

void RequestKeyCache();

std::string Setting(const std::string &key, const std::string &fallback = "")
{
    auto it = opts.settings.find(key);
    return it == opts.settings.end() ? fallback : it->second;
}

void LogLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char *format, ...)
{
    FILE *f = fopen(rux.logPath.c_str(), "a");
    if (f == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fclose(f);
}

std::string Dir(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// "pipe=PATH;readyEvent=FD"
bool ParsePipeArgument(const std::string &text)
{
    size_t sep = text.rfind(";readyEvent=");
    if (text.compare(0, 5, "pipe=") != 0 || sep == std::string::npos) {
        return false;
    }
    opts.pipePath = text.substr(5, sep - 5);
    char *end = NULL;
    const char *number = text.c_str() + sep + strlen(";readyEvent=");
    long fd = strtol(number, &end, 10);
    if (*number == '\0' || *end != '\0' || fd < 0 || fd > 65535) {
        return false;
    }
    opts.readyFd = (int)fd;
    return !opts.pipePath.empty();
}

bool ParseOptions(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return false;
    }
    opts.cfgPath = args.back();
    args.pop_back();
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "-P") {
            opts.paused = true;
            continue;
        }
        if (a.size() != 2 || a[0] != '-' || i + 1 >= args.size()) {
            continue;
        }
        const std::string &value = args[++i];
        if (a == "-s") {
            size_t eq = value.find('=');
            opts.settings[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
        } else if (a == "-#") {
            ProductState_Deserialize(value.c_str());
        } else if (a == "-@" && !ParsePipeArgument(value)) {
            return false;
        }
    }
    return opts.readyFd >= 0 && fcntl(opts.readyFd, F_GETFD) != -1;
}

int Listen(const std::string &path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(path.c_str());
    if (fd == -1 || bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 4) != 0) {
        if (fd != -1) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

DudoRet At(const char *rel, char *path)
{
    return Dudo_JoinPath(kRoot, rel, path);
}

DudoRet SetAt(const char *rel, const char *value)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    return ret < 0 ? ret : Dudo_Set(rux.peer.ctx, path, value);
}

void WriteFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f != NULL) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

// The status of a request element, in one transaction with the state it changes.
DudoRet Finish(const char *element, const char *newRel, const char *stateRel,
               const char *stateValue)
{
    DudoCtxH ctx = rux.peer.ctx;
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    if (rux.fault == "answerError") {
        Dudo_JoinPath(element, "status", path);
        ret = Dudo_Set(ctx, path, "error");
        if (ret >= 0) {
            Dudo_JoinPath(element, "status/error/id", path);
            ret = Dudo_Set(ctx, path, "-43");
        }
        if (ret >= 0) {
            Dudo_JoinPath(element, "status/error/text", path);
            ret = Dudo_Set(ctx, path, "The stand-in refuses this request");
        }
    } else {
        if (stateRel != NULL) {
            ret = SetAt(stateRel, stateValue);
        }
        Dudo_JoinPath(element, "status", path);
        ret = ret < 0 ? ret : Dudo_Set(ctx, path, "done");
    }
    if (ret >= 0 && At(newRel, path) >= 0) {
        ret = Dudo_Unset(ctx, path);
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// The element a "new" node names; the database keeps the reference relative to the node.
bool ElementOf(const DudoUpdateInfo *u, const char *newRel, char *element)
{
    char newPath[DUDO_PATH_BUF_SIZE];
    if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
        At(newRel, newPath) < 0) {
        return false;
    }
    return Dudo_JoinPath(newPath, u->value, element) >= 0;
}

void OnPowerRequest(DudoUpdateInfo *updates)
{
    DudoCtxH ctx = rux.peer.ctx;
    char element[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, "rux/execState/new", element) || rux.fault == "noAnswer") {
        return;
    }
    char path[DUDO_PATH_BUF_SIZE];
    char val[64] = "";
    Bool reset = FALSE;
    Dudo_JoinPath(element, "val", path);
    Dudo_Get(ctx, path, val, sizeof val);
    Dudo_JoinPath(element, "param/reset", path);
    Dudo_GetBool(ctx, path, &reset);
    Dudo_JoinPath(element, "status", path);
    Dudo_Set(ctx, path, "progress");
    LogLine("power request %s%s\n", val, reset ? " (reset)" : "");
    if (rux.cfgLocked) {
        RequestKeyCache();
    }
    std::string state = val;
    if (state == "poweredOff" && reset) {
        state = "poweredOn";
    }
    if (Finish(element, "rux/execState/new", "rux/execState/val", state.c_str()) < 0 ||
        rux.fault == "answerError") {
        return;
    }
    if (state == "poweredOff") {
        WriteFile(Dir(opts.cfgPath) + "/" + BaseName(opts.cfgPath) + ".nvram", "nvram\n");
    } else if (state == "suspended") {
        WriteFile(Dir(opts.cfgPath) + "/" + BaseName(opts.cfgPath) + ".vmss", "suspended\n");
    }
}

// A configuration request: written into the file and loaded again.
void OnCfgRequest(DudoUpdateInfo *updates, const char *newRel)
{
    DudoCtxH ctx = rux.peer.ctx;
    char element[DUDO_PATH_BUF_SIZE];
    char newPath[DUDO_PATH_BUF_SIZE];
    if (!ElementOf(updates, newRel, element) || rux.fault == "noAnswer" || At(newRel, newPath) < 0) {
        return;
    }
    char *message = NULL;
    DudoRet ret = DudoVmCfg_WriteConfigState(ctx, kRoot, opts.cfgPath.c_str(), TRUE, NULL, NULL,
                                             newPath, &message);
    if (ret >= 0) {
        ret = DudoVmCfg_LoadConfigState(ctx, kRoot, opts.cfgPath.c_str(), NULL, NULL, &message);
    }
    LogLine("configuration request: %s\n", Dudo_GetErrorText(ret));
    free(message);
    Finish(element, newRel, NULL, NULL);
}

void OnUpgradeJob(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        if (u->action != DUDO_ACTION_SET || u->value == NULL || strcmp(u->value, "1") != 0) {
            continue;
        }
        char status[DUDO_PATH_BUF_SIZE];
        if (Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("upgrade job done\n");
        }
    }
}

void OnMigrateCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char status[DUDO_PATH_BUF_SIZE];
        if (u->action == DUDO_ACTION_SET && u->value != NULL && strcmp(u->value, "from") == 0 &&
            Dudo_JoinPath(u->path, "../status", status) >= 0) {
            Dudo_Set(rux.peer.ctx, status, "done");
            LogLine("migration from: done\n");
        }
    }
}

/*
 * Snapshot commands.
 */

std::string Text(const std::string &path)
{
    char value[1024] = "";
    Dudo_Get(rux.peer.ctx, path.c_str(), value, sizeof value);
    return value;
}

DudoRet SnapshotProgress(const std::string &element, int percent)
{
    // The status is set again after the percentage, so that its watchers hear of it.
    DudoCtxH ctx = rux.peer.ctx;
    std::string status = element + "status";
    DudoRet ret = Dudo_Set(ctx, status.c_str(), "inProgress");
    ret = ret < 0 ? ret : Dudo_SetInt(ctx, (status + "/inProgress/percentDone").c_str(), percent);
    return ret < 0 ? ret : Dudo_Set(ctx, status.c_str(), "inProgress");
}

DudoRet SnapshotEnd(const std::string &element, DudoRet code, const std::string &text)
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoRet ret = Dudo_BeginTransaction(ctx);
    if (ret < 0) {
        return ret;
    }
    if (code < 0) {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "error");
        ret = ret < 0 ? ret : Dudo_SetInt(ctx, (element + "status/error/errCode").c_str(), code);
        ret = ret < 0 ? ret : Dudo_Set(ctx, (element + "status/error/errMsg").c_str(), text.c_str());
    } else {
        ret = Dudo_Set(ctx, (element + "status").c_str(), "done");
    }
    DudoRet end = Dudo_EndTransaction(ctx, ret >= 0);
    return ret < 0 ? ret : end;
}

// A new snapshot of the VM; its uid into the command's output.
SnapshotError TakeSnapshot(const std::string &element, const std::string &op, int *uid)
{
    std::string in = element + "op/" + op + "/in/";
    SnapshotError err =
        SnapshotCreate(opts.cfgPath.c_str(), NULL, NULL, Text(in + "displayName").c_str(),
                       Text(in + "description").c_str(), 0, FALSE, uid);
    if (SNAPSHOT_IS_SUCCESS(err)) {
        Dudo_SetInt(rux.peer.ctx, (element + "op/" + op + "/out/snapshotUID").c_str(), *uid);
    }
    return err;
}

SnapshotError ForkClones(const std::string &element, int uid)
{
    char clones[DUDO_PATH_BUF_SIZE];
    char child[DUDO_PATH_BUF_SIZE];
    SnapshotError err = SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
    Dudo_JoinPath(element.c_str(), "op/fork/in/clones/", clones);
    for (DudoRet r = Dudo_GetFirstChild(rux.peer.ctx, clones, child);
         r == DUDO_S_OK && SNAPSHOT_IS_SUCCESS(err);
         r = Dudo_GetNextSibling(rux.peer.ctx, child, child)) {
        char file[DUDO_PATH_BUF_SIZE];
        char name[DUDO_PATH_BUF_SIZE];
        Dudo_JoinPath(child, "cfgFile", file);
        Dudo_JoinPath(child, "displayName", name);
        err = Snapshot_CloneEx(opts.cfgPath.c_str(), NULL, NULL, uid, SNAPSHOT_CLONE_LINKED,
                               Text(file).c_str(), Text(name).c_str(), NULL, NULL, NULL);
    }
    return err;
}

SnapshotError RunSnapshotOp(const std::string &element, const std::string &op)
{
    int uid = 0;
    if (op == "take" || op == "startLogging") {
        return TakeSnapshot(element, op, &uid);
    }
    if (op == "fork") {
        SnapshotError err = TakeSnapshot(element, op, &uid);
        return SNAPSHOT_IS_SUCCESS(err) ? ForkClones(element, uid) : err;
    }
    if (op == "consolidate") {
        return Snapshot_Consolidate(opts.cfgPath.c_str(), NULL, NULL, NULL, NULL);
    }
    if (op == "stun" || op == "unstun") {
        SetAt("rux/snapshot/stunned", op == "stun" ? "1" : "0");
    }
    return SnapshotMakeError(SNAPSHOTERR_SUCCESS, 0);
}

// The commands whose first progress was reported: finished, cancelled or still held.
void RunSnapshotCmds()
{
    std::vector<std::string> held;
    for (const std::string &element : snapshotCmds) {
        Bool cancel = FALSE;
        Dudo_GetBool(rux.peer.ctx, (element + "cancel").c_str(), &cancel);
        std::string op = Text(element + "op");
        if (cancel) {
            LogLine("snapshot %s cancelled\n", op.c_str());
            SnapshotEnd(element, DUDO_E_CANCELLED, "Operation cancelled");
        } else if (Setting("ombrix.test.snapshotHold") == "1") {
            // Reported again, so that the host looks at its client's cancel.
            int32 percent = 50;
            Dudo_GetInt(rux.peer.ctx, (element + "status/inProgress/percentDone").c_str(), &percent);
            SnapshotProgress(element, percent < 99 ? percent + 1 : percent);
            held.push_back(element);
        } else {
            SnapshotError err = RunSnapshotOp(element, op);
            LogLine("snapshot %s: %s\n", op.c_str(), Snapshot_Err2String(err));
            SnapshotEnd(element, SNAPSHOT_IS_SUCCESS(err) ? DUDO_S_OK : DUDO_E_MESSAGE,
                        Snapshot_Err2MsgString(SNAPSHOT_ERROR_TYPE(err), SNAPSHOT_ERROR_CODE(err)));
        }
    }
    snapshotCmds = held;
}

void OnSnapshotCmd(DudoUpdateInfo *updates)
{
    for (DudoUpdateInfo *u = updates; u != NULL; u = u->next) {
        char element[DUDO_PATH_BUF_SIZE];
        if (u->action != DUDO_ACTION_SET || u->value == NULL || u->value[0] == '\0' ||
            Dudo_JoinPath(u->path, "..", element) < 0) {
            continue;
        }
        std::string cmd = element;
        if (cmd.back() != '/') {
            cmd += '/';
        }
        SnapshotProgress(cmd, 50);
        snapshotCmds.push_back(cmd);
    }
}

typedef void (*Handler)(DudoUpdateInfo *updates);

void Trampoline(void *, void *fn, DudoUpdateInfo *updates)
{
    reinterpret_cast<Handler>(fn)(updates);
}

void OnCfgState(DudoUpdateInfo *updates)
{
    OnCfgRequest(updates, "rux/cfgState/new");
}

void OnRawCfgState(DudoUpdateInfo *updates)
{
    OnCfgRequest(updates, "rux/rawCfgState/new");
}

DudoRet Watch(const char *rel, Handler fn)
{
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At(rel, path);
    return ret < 0 ? ret : Dudo_RegisterCallback(rux.peer.ctx, path, DUDO_CB_LIST, (void *)fn);
}

DudoRet PostQuestion(const std::string &text)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    char path[DUDO_PATH_BUF_SIZE];
    DudoRet ret = At("msg/event/#", path);
    ret = ret < 0 ? ret : Dudo_NewArrayIndex(rux.peer.ctx, path, rel);
    ret = ret < 0 ? ret : Dudo_GetAbsPath(rux.peer.ctx, rel, element);
    if (ret >= 0 && Dudo_JoinPath(element, "type", path) >= 0) {
        ret = Dudo_Set(rux.peer.ctx, path, "question");
    }
    if (ret >= 0 && Dudo_JoinPath(element, "text", path) >= 0) {
        ret = Dudo_Set(rux.peer.ctx, path, text.c_str());
    }
    return ret;
}

/*
 * rux/security.
 */

void WipeText(std::string &text)
{
    volatile char *p = &text[0];
    for (size_t i = 0; i < text.size(); i++) {
        p[i] = '\0';
    }
    text.clear();
}

// Makes the key pair and publishes its public half.
DudoRet PublishPublicKey()
{
    const CryptoCipher *rsa = NULL;
    CryptoKey *publicKey = NULL;
    char *text = NULL;
    size_t size = 0;
    if (CryptoCipher_FromString("RSA-2048", &rsa) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Generate(rsa, &rux.privateKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_GetPublicKey(rux.privateKey, &publicKey) != CRYPTO_ERROR_SUCCESS ||
        CryptoKey_Export(publicKey, NULL, &text, &size) != CRYPTO_ERROR_SUCCESS) {
        CryptoKey_Free(publicKey);
        return DUDO_E_FAIL;
    }
    CryptoKey_Free(publicKey);
    DudoRet ret = Setting("ombrix.test.noPublicKey") == "1"
                      ? DUDO_S_OK
                      : SetAt("rux/security/publicKey", text);
    Crypto_FreeString(text);
    return ret;
}

// Base64 text sealed for our public key, opened; "" when it does not open. A text sealed
// with its terminating zero byte must end with it.
std::string Unseal(const std::string &sealed, bool terminated)
{
    const CryptoKeyedHash *mac = NULL;
    uint8 *bytes = NULL;
    size_t size = 0;
    uint8 *plain = NULL;
    size_t plainSize = 0;
    std::string text;
    if (Base64_EasyDecode(sealed.c_str(), &bytes, &size) &&
        CryptoKeyedHash_FromString("HMAC-SHA-1", &mac) == CRYPTO_ERROR_SUCCESS &&
        CryptoKey_DecryptWithMAC(rux.privateKey, mac, bytes, size, &plain, &plainSize) ==
            CRYPTO_ERROR_SUCCESS) {
        if (!terminated) {
            text.assign((const char *)plain, plainSize);
        } else if (plainSize > 0 && plain[plainSize - 1] == '\0') {
            text.assign((const char *)plain, plainSize - 1);
        }
    }
    if (plain != NULL) {
        memset(plain, 0, plainSize);
        free(plain);
    }
    free(bytes);
    return text;
}

std::string SecurityText(const char *rel)
{
    char path[DUDO_PATH_BUF_SIZE];
    char *value = NULL;
    std::string text;
    if (At(rel, path) >= 0 && Dudo_AllocGet(rux.peer.ctx, NULL, path, &value) >= 0 &&
        value != NULL) {
        text = value;
        memset(value, 0, text.size());
    }
    free(value);
    return text;
}

DudoRet LoadConfig()
{
    char *message = NULL;
    DudoRet ret = DudoVmCfg_LoadConfigState(rux.peer.ctx, kRoot, opts.cfgPath.c_str(),
                                            rux.klState, NULL, &message);
    free(message);
    rux.cfgLocked = ret == DUDO_E_KEY_MISSING;
    return ret;
}

// Asks the host for its key cache: a change of the toggle is the request.
void RequestKeyCache()
{
    char path[DUDO_PATH_BUF_SIZE];
    Bool toggle = FALSE;
    At("rux/security/keyLocatorCacheRequest/toggle", path);
    Dudo_GetBool(rux.peer.ctx, path, &toggle);
    Dudo_SetBool(rux.peer.ctx, path, !toggle);
    LogLine("key cache requested\n");
}

// The host's answer: the cache, sealed for our key, opens the configuration.
void OnKeyCacheData(DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        updates->value[0] == '\0') {
        return;
    }
    std::string cache = Unseal(updates->value, false);
    if (cache.empty() || KeyLocator_ImportKeyCache(rux.klState, cache.data(), cache.size()) !=
                             KEYLOC_SUCCESS) {
        LogLine("key cache: cannot be opened\n");
    } else {
        LogLine("key cache: imported\n");
        if (rux.cfgLocked) {
            LogLine("configuration: %s\n", Dudo_GetErrorText(LoadConfig()));
        }
    }
    WipeText(cache);
}

// A password change the host asked for: the configuration re-keyed from the old password
// to the new one, and the outcome reported.
void OnPasswordChangeStart(DudoUpdateInfo *updates)
{
    if (updates == NULL || updates->action != DUDO_ACTION_SET || updates->value == NULL ||
        strcmp(updates->value, "1") != 0 || Setting("ombrix.test.passwordChangeHold") == "1") {
        return;
    }
    std::string newPassword =
        Unseal(SecurityText("rux/security/passwordChangeStart/newPassword"), true);
    std::string oldPassword =
        Unseal(SecurityText("rux/security/passwordChangeStart/oldPassword"), true);
    bool succeeded = false;
    KeySafeUserRing *ring = NULL;
    if (!newPassword.empty() && !oldPassword.empty() &&
        KeySafeUserRing_Create(&ring) == KEYSAFE_SUCCESS &&
        KeySafeUserRing_AddPassphrase(ring, oldPassword.c_str(), "AES-128") == KEYSAFE_SUCCESS) {
        VMEncryptorError err = VMEncryptor_ChangePassword(
            opts.cfgPath.c_str(), rux.klState, ring, newPassword.c_str(), "AES-128");
        LogLine("password change: %s\n", VMEncryptor_Err2String(err));
        succeeded = err == VMENCRYPTOR_SUCCESS;
    } else {
        LogLine("password change: the passwords cannot be opened\n");
    }
    KeySafeUserRing_Destroy(ring);
    WipeText(newPassword);
    WipeText(oldPassword);
    DudoRet ret = Dudo_BeginTransaction(rux.peer.ctx);
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/toggle", "0");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/newPassword", "");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeStart/oldPassword", "");
    ret = ret < 0 ? ret
                  : SetAt("rux/security/passwordChangeComplete/succeeded", succeeded ? "1" : "0");
    ret = ret < 0 ? ret : SetAt("rux/security/passwordChangeComplete/toggle", "1");
    Dudo_EndTransaction(rux.peer.ctx, ret >= 0);
}

DudoRet BuildTree()
{
    DudoCtxH ctx = rux.peer.ctx;
    DudoSchemaDeclState decl;
    DudoSchemaStep_Init(&decl, rux.peer.db);
    DudoSchema_DeclareVM(&decl);
    if (decl.ret < 0) {
        return decl.ret;
    }
    DudoRet ret = Dudo_SetCtxParam(ctx, DUDO_P_CALLBACK_FN, (uintptr_t)Trampoline);
    ret = ret < 0 ? ret : Dudo_PollRegister(ctx, rux.peer.poll);
    ret = ret < 0 ? ret : SetAt("cfgPath", opts.cfgPath.c_str());
    if (ret >= 0 && !KeyLocator_AllocState(NULL, NULL, &rux.klState)) {
        ret = DUDO_E_NO_MEMORY;
    }
    if (ret >= 0) {
        KeyLocator_EnableKeyCache(rux.klState);
        ret = LoadConfig();
        ret = ret == DUDO_E_KEY_MISSING ? DUDO_S_OK : ret;  // opened by the host's key cache
    }
    ret = ret < 0 ? ret : PublishPublicKey();
    ret = ret < 0 ? ret : SetAt("rux/execState/val", "poweredOff");
    ret = ret < 0 ? ret : SetAt("status", "stopped");
    std::string question = Setting("ombrix.test.question");
    if (ret >= 0 && !question.empty()) {
        ret = PostQuestion(question);
    }
    ret = ret < 0 ? ret : Watch("rux/execState/new", OnPowerRequest);
    ret = ret < 0 ? ret : Watch("rux/cfgState/new", OnCfgState);
    ret = ret < 0 ? ret : Watch("rux/rawCfgState/new", OnRawCfgState);
    ret = ret < 0 ? ret : Watch("rux/upgradeJob/#/run", OnUpgradeJob);
    ret = ret < 0 ? ret : Watch("rux/migrateState/cmd/##/op", OnMigrateCmd);
    ret = ret < 0 ? ret : Watch("rux/snapshot/cmd/##/op", OnSnapshotCmd);
    ret = ret < 0 ? ret : Watch("rux/security/passwordChangeStart/toggle", OnPasswordChangeStart);
    ret = ret < 0 ? ret : Watch("rux/security/keyLocatorCacheRequest/data", OnKeyCacheData);
    return ret;
}

void OnAccept(void *)
{
    int fd = accept4(rux.listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd == -1) {
        return;
    }
    if (rux.fault == "garbage") {
        static const char kGarbage[] = "\xff\xfe this is no DUDO stream \x01\x02";
        ssize_t n = write(fd, kGarbage, sizeof kGarbage);
        (void)n;
        close(fd);
        _exit(0);
    }
    char cnxPath[DUDO_PATH_BUF_SIZE];
    DudoRet ret = PeerServe_Publish(&rux.peer, fd, cnxPath);
    LogLine("connection: %s\n", Dudo_GetErrorText(ret));
    if (ret >= 0) {
        rux.connections.push_back(cnxPath);
    }
    // The host mounts as soon as it is connected: the next turn of the loop breaks that.
    rux.dropNow = rux.fault == "dropMounting";
}

// Entries of connections that hung up are gone.
size_t LiveConnections()
{
    size_t live = 0;
    for (const std::string &path : rux.connections) {
        live += Dudo_IsUnset(rux.peer.ctx, path.c_str()) == 0;
    }
    return live;
}

std::string ExecState()
{
    char path[DUDO_PATH_BUF_SIZE];
    char value[32] = "";
    At("rux/execState/val", path);
    Dudo_Get(rux.peer.ctx, path, value, sizeof value);
    return value;
}

int Serve()
{
    if (!PeerServe_OpenDb(&rux.peer)) {
        LogLine("cannot create the database\n");
        return 1;
    }
    DudoRet ret = BuildTree();
    if (ret < 0) {
        LogLine("cannot build the tree: %s\n", Dudo_GetErrorText(ret));
        return 1;
    }
    rux.peer.poll->Register(rux.peer.poll, DUDO_POLL_READ, OnAccept, NULL, rux.listener);
    bool served = false;
    std::chrono::steady_clock::time_point poweredOnSince{};
    std::chrono::steady_clock::time_point aloneSince{};
    for (;;) {
        Bool exit = FALSE;
        Poll_LoopTimeout(FALSE, &exit, POLL_CLASS_MAIN, snapshotCmds.empty() ? 100000 : 10000);
        if (rux.dropNow) {
            LogLine("dropping the connection while mounting\n");
            return 0;
        }
        RunSnapshotCmds();
        size_t live = LiveConnections();
        served |= live > 0;
        // The break comes two seconds after the power-on, so that the host has finished
        // mounting and sees the VM online first.
        bool on = live > 0 && ExecState() == "poweredOn";
        if (!on) {
            poweredOnSince = {};
        } else if (poweredOnSince == std::chrono::steady_clock::time_point{}) {
            poweredOnSince = std::chrono::steady_clock::now();
        }
        if (rux.fault == "dropOnline" && on &&
            std::chrono::steady_clock::now() - poweredOnSince > std::chrono::seconds(2)) {
            LogLine("dropping the connection while online\n");
            return 0;
        }
        // A fast-suspended VM waits for the host to connect again; otherwise a VM process
        // without host has nothing left to serve.
        bool alone = served && live == 0;
        if (!alone) {
            aloneSince = {};
        } else if (aloneSince == std::chrono::steady_clock::time_point{}) {
            aloneSince = std::chrono::steady_clock::now();
        }
        bool waited = std::chrono::steady_clock::now() - aloneSince > std::chrono::minutes(1);
        if (alone && (ExecState() != "fastSuspended" || waited)) {
            LogLine("no connection left; leaving\n");
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (!ParseOptions(argc, argv)) {
        fprintf(stderr, "ombrix-rux: usage: ombrix-rux [-s key=value]... -@ "
                        "\"pipe=PATH;readyEvent=FD\" CONFIG\n");
        return 1;
    }
    std::string argvLog = Setting("ombrix.test.argvLog");
    if (!argvLog.empty()) {
        PeerServe_WriteArgv(argvLog.c_str(), argc, argv);
    }
    std::string envLog = Setting("ombrix.test.envLog");
    if (!envLog.empty()) {
        int count = 0;
        while (environ[count] != NULL) {
            count++;
        }
        PeerServe_WriteArgv(envLog.c_str(), count, environ);
    }
    rux.fault = Setting("ombrix.test.fault");
    rux.logPath = Dir(opts.cfgPath) + "/ombrix.log";
    LogLine("started for %s%s\n", opts.cfgPath.c_str(), opts.paused ? " (paused)" : "");
    LogLine("process %d parent %d session %d\n", (int)getpid(), (int)getppid(), (int)getsid(0));
    if (rux.fault == "exit1") {
        return 1;
    }
    if (rux.fault == "exitBeforeReady") {
        return 0;
    }
    if (rux.fault != "noListen") {
        rux.listener = Listen(opts.pipePath);
        if (rux.listener == -1) {
            LogLine("cannot listen at %s: %s\n", opts.pipePath.c_str(), strerror(errno));
            return 1;
        }
    }
    // The byte only once the socket listens: the host connects as soon as it reads it.
    char byte = 1;
    ssize_t n = write(opts.readyFd, &byte, 1);
    close(opts.readyFd);
    if (n != 1) {
        return 1;
    }
    if (rux.fault == "noListen") {
        return 0;
    }
    int status = Serve();
    unlink(opts.pipePath.c_str());
    CryptoKey_Free(rux.privateKey);
    KeyLocator_FreeState(rux.klState);
    return status;
}
