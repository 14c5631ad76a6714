#include "cuiHttpDownload.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "config.h"
#include "cuiErrorSlots.h"
#include "cuiGlobal.h"
#include "cuiHost.h"
#include "cuiHostInfo.h"
#include "cuiHostMgr.h"
#include "cuiPrefs.h"
#include "cuiTeam.h"
#include "cuiText.h"
#include "cuiVM.h"
#include "dudoLayoutMgr.h"
#include "dudoLayoutRpc.h"
#include "file.h"
#include "http.h"
#include "log.h"
#include "utilSafeTmp.h"

namespace cui {

utf::string GetVMUIPrefsBranch(const Host &host)
{
    // The host information reads the live tree, so its getters are not const.
    HostInfo *info = const_cast<Host &>(host).GetHostInfo();
    return info != nullptr && info->GetProductType() != 0 ? "console" : "trq";
}

utf::string FindHelpURL(const Host &host, const utf::string &name, bool serial)
{
    if (host.GetDUDOPath().empty()) {
        return utf::string();
    }
    dudo::Ctx ctx = NewCtx();
    ctx->SetCurrentPath(host.GetDUDOPath());
    for (dudo::ChildIterator it(ctx, "setup/help/url/#/"); it.IsValid(); ++it) {
        if (ctx[*it + "name/"] == name) {
            return ctx[*it + (serial ? "addressSerialNb/" : "address/")];
        }
    }
    return utf::string();
}

void AddOpenedVM(Host *host, VM *vm)
{
    GetPrefs()->AddOpenedObject(host, Prefs::VM, vm->GetDUDOPath(), vm->GetCfgPath(),
                                vm->GetHost()->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void AddOpenedTeam(Host *host, Team *team)
{
    GetPrefs()->AddOpenedObject(host, Prefs::Team, "", team->GetPath(),
                                team->GetHost()->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void UpdateOpenedVM(Host *host, VM *vm)
{
    GetPrefs()->UpdateOpenedObject(host, Prefs::VM, vm->GetDUDOPath(), AbortSlot(), DoneSlot());
}

void UpdateOpenedTeam(Host *host, Team *team)
{
    GetPrefs()->UpdateOpenedObject(host, Prefs::Team, team->GetPath(), AbortSlot(), DoneSlot());
}

namespace {

// Nobody joins a download's thread: the process's exit ends and joins a running one.
CFThreadsID StartThread(std::function<void()> body, std::function<void()> stop)
{
    return CFThreads_StartUnjoined(std::move(body), std::move(stop), 0);
}

HttpDownloadThreadCreate sThreadCreate = StartThread;
std::atomic<uint64> sMaxBytes{0};

struct HttpDownloadJob {
    utf::string url;
    utf::string filePath;
    dudo::Ctx ctx;
    std::shared_ptr<HttpCancel> cancel;  // the thread's stop
};

// A stream over a descriptor that refuses to grow past a bound, so that a server cannot fill
// the disk.
struct BoundedFile {
    int fd;
    uint64 limit;
};

ssize_t BoundedRead(void *cookie, char *buf, size_t size)
{
    return read(static_cast<BoundedFile *>(cookie)->fd, buf, size);
}

ssize_t BoundedWrite(void *cookie, const char *buf, size_t size)
{
    BoundedFile *file = static_cast<BoundedFile *>(cookie);
    off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0 || uint64(at) + size > file->limit) {
        return -1;
    }
    return write(file->fd, buf, size);
}

int BoundedSeek(void *cookie, off64_t *offset, int whence)
{
    off_t at = lseek(static_cast<BoundedFile *>(cookie)->fd, *offset, whence);
    if (at < 0) {
        return -1;
    }
    *offset = at;
    return 0;
}

int BoundedClose(void *cookie)
{
    BoundedFile *file = static_cast<BoundedFile *>(cookie);
    int ret = close(file->fd);
    delete file;
    return ret;
}

FILE *OpenBounded(int fd)
{
    uint64 limit = sMaxBytes != 0
                       ? sMaxBytes.load()
                       : uint64(MAX(1, Config_GetLong(64, "httpDownload.maxSizeMB"))) << 20;
    BoundedFile *file = new BoundedFile{fd, limit};
    FILE *stream = fopencookie(file, "r+", {BoundedRead, BoundedWrite, BoundedSeek, BoundedClose});
    if (stream == NULL) {
        delete file;
    }
    return stream;
}

// Downloads into a temporary file and moves it into place; the error code 2 or 3 otherwise.
bool Fetch(const HttpDownloadJob &job, int *code)
{
    *code = HTTP_ERR_FILE_NOT_FOUND;
    bool ok = false;
    Unicode tempPath = NULL;
    int fd = Util_MakeSafeTemp(NULL, &tempPath);
    if (fd >= 0) {
        FILE *stream = OpenBounded(fd);
        if (stream == NULL) {
            close(fd);
        } else {
            bool fetched = Http_GetDataCancellable(job.url.c_str(), stream, code, job.cancel.get());
            fclose(stream);
            if (fetched) {
                ok = File_Rename(tempPath, job.filePath.c_str());
            }
        }
    }
    if (tempPath != NULL) {
        File_UnlinkNoFollowIfExists(tempPath);
        free(tempPath);
    }
    return ok;
}

void HttpDownloadThread(HttpDownloadJob *job)
{
    int code = 0;
    bool ok = Fetch(*job, &code);
    try {
        job->ctx->BeginTransaction();
        if (ok) {
            job->ctx["status/"] = dudo::Value("done");
        } else {
            const char *text =
                code == HTTP_ERR_CONNECT
                    ? "@&!*@*@(msg.httpDownload.error.connect)Unable to connect."
                    : "@&!*@*@(msg.httpDownload.error.file)Error writing output file.";
            job->ctx["status/"] = dudo::Value("error");
            job->ctx["status/error/errCode/"] = dudo::Value(code);
            job->ctx["status/error/errMsg/"] = dudo::Value(
                Format(GetLocalString("@&!*@*@(msg.httpDownload.error)Error downloading from "
                                      "URL \"%s\": %s\n")
                           .c_str(),
                       job->url.c_str(), GetLocalString(text).c_str()));
        }
        job->ctx->EndTransaction(true, {}, {});
    } catch (const dudo::Error &e) {
        // The command has gone: nobody is left to tell.
        Log("HttpDownloadThread: cannot write the status of %s: %s\n",
            job->ctx->GetCurrentPath().c_str(), e.what());
    }
    delete job;
}

}  // namespace

void HttpDownloadSetThreadCreate(HttpDownloadThreadCreate create)
{
    sThreadCreate = create != nullptr ? create : StartThread;
}

void HttpDownloadSetMaxBytes(uint64 bytes)
{
    sMaxBytes = bytes;
}

void HttpDownload(const utf::string &url, const utf::string &filePath, AbortSlot abort,
                  DoneSlot done)
{
    dudoLayout::rpc::Cmd cmd = GetRpcMgr()->NewCmd("/user/cmd/##/", "httpDownload");
    cmd.In("url") = dudo::Value(url);
    cmd.In("filePath") = dudo::Value(filePath);
    cmd->mDoneSignal.connect(sigc::hide(done));
    cmd->mErrorSignal.connect(MakeCmdErrorSlot(abort));
    cmd->Invoke();

    std::shared_ptr<HttpCancel> cancel(Http_NewCancel(), Http_FreeCancel);
    HttpDownloadJob *job = new HttpDownloadJob{url, filePath, NewCtx(), cancel};
    job->ctx->SetCurrentPath(cmd->GetPath());

    // The process's exit ends a download at once: its connection fails, and so does the
    // command.
    int err = 0;
    if (sThreadCreate([job] { HttpDownloadThread(job); },
                      [cancel] { Http_Cancel(cancel.get()); }) == 0) {
        err = errno != 0 ? errno : EAGAIN;
    }
    if (err != 0) {
        CallAbort(abort, false,
                  Error(Format(GetLocalString("@&!*@*@(msg.httpDownload.error.threadcreate)Unable "
                                              "to create worker thread. (%d)")
                                   .c_str(),
                               err)));
        cmd->Completed();
        delete job;
    }
}

}  // namespace cui
