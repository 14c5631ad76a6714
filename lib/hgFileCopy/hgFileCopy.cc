// The host-guest file copy: a chain of request/reply steps, one request outstanding. A reply
// that arrives while its request is still being handed over is kept and handled once the
// send function has returned, so a server that answers at once does not deepen the stack.
#include "hgFileCopy.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "config.h"
#include "cpName.h"
#include "cpNameUtil.h"
#include "dnd.h"
#include "hgFileCopyRequests.h"
#include "hgfsEscape.h"
#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "unicode.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

namespace {

// Bounds the guest names and local paths built while listing guest items for a copy to the host.
// It is one byte below kMaxCPName, the limit for names that come out of the path and
// precomposition conversions.
const size_t kMaxName = 6143;
const size_t kMaxCPName = 6144;
// Added to POSIX seconds by NtTime and taken off again by PosixTime, so the two conversions must
// keep using the same constant.
const uint64 kNtEpochOffset = 11644473600ull;  // seconds from 1601 to 1970

// The id is glued to the text by literal concatenation, so MSGID("noGuestRead") followed by its
// text starts with "@&!*@*@(msg.HGFileCopy.noGuestRead)". These strings are later used as
// printf-style formats, so a literal percent sign in a text has to be doubled.
#define MSGID(id) "@&!*@*@(msg.HGFileCopy." id ")"
const char kMsgCantConvert[] = MSGID("fileNameCantConvert")
    "The name of the file in the virtual machine could not be converted to native format.\n"
    "Aborting the file copy operation.\n";
const char kMsgCantConvertDnD[] = MSGID("fileNameCantConvertDnD")
    "The name of the file in the virtual machine could not be converted to native format.\n"
    "Aborting the file copy operation.\n";
const char kMsgTooLong[] = MSGID("fileNameTooLong")
    "The name of the file in the virtual machine is too long.\nAborting the file copy operation.\n";
const char kMsgTooLongRemote[] = MSGID("nameTooLongRemote")
    "Remote file name is too long.\nAborting the file copy operation.\n";
const char kMsgTooLongLocal[] = MSGID("nameTooLongLocal")
    "Local file name is too long.\nAborting the file copy operation.\n";
const char kMsgNoGetAttr[] = MSGID("noGuestGetAttr")
    "Cannot get attributes of file on virtual machine.\nAborting the file copy operation.\n";
const char kMsgTargetTooLong[] = MSGID("fileNameTooLongCopy")
    "The target name of the symlink in the virtual machine is too long.\n"
    "Aborting the file copy operation.\n";
const char kMsgNoSearchOpen[] = MSGID("noGuestOpenSearch")
    "Cannot copy files from virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoSearchRead[] = MSGID("noGuestSearchRead")
    "Cannot copy files from virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoSearchClose[] = MSGID("noGuestSearchClose")
    "Cannot copy files from virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoOpen[] = MSGID("noGuestOpen")
    "Cannot open file on virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoRead[] = MSGID("noGuestRead")
    "Cannot read file on virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoWrite[] = MSGID("noGuestWrite")
    "Cannot write file to virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoClose[] = MSGID("noGuestClose")
    "Cannot close file on virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoGetType[] = MSGID("noGetType")
    "Cannot determine local file type. You may not have permission to perform the operation.\n"
    "Aborting the file copy operation.\n";
const char kMsgNoScanDir[] = MSGID("noScanDir")
    "Cannot scan local directory. You may not have permission to perform the operation.\n"
    "Aborting the file copy operation.\n";
const char kMsgNoHostDir[] = MSGID("noCreateHostDir")
    "Cannot create directory on host machine.\nAborting the file copy operation.\n";
const char kMsgNoLinkCopy[] = MSGID("noCreateSymLink.copy")
    "Cannot create symlink on host machine.\nAborting the copy operation.\n";
const char kMsgNoLinkFileCopy[] = MSGID("noCreateSymLink.fileCopy")
    "Cannot create symlink on host machine.\nAborting the file copy operation.\n";
const char kMsgNoLocalWriteOpen[] = MSGID("noOpenLocalFileWrite")
    "Cannot open local file for write.\nAborting the file copy operation.\n";
const char kMsgNoLocalWrite[] = MSGID("noWriteLocalFile")
    "Cannot write to local file.\nAborting the file copy operation.\n";
const char kMsgNoGuestDir[] = MSGID("noCreateDir")
    "Cannot create directory on virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoLocalLink[] = MSGID("noOpenLocalSymlink")
    "Cannot open local symlink for read.\nAborting the file copy operation.\n";
const char kMsgLinkTooLong[] = MSGID("symlinkNameTooLong")
    "The name of the symlink in the virtual machine is too long.\nAborting the file copy operation.\n";
const char kMsgLinkNotSupported[] = MSGID("symLinkNotSupported")
    "You have attempted to copy one or more symbolic links to a guest OS that can not accept it. "
    "This may be because the guest's file system does not support symbolic links or because you "
    "have not updated Ombrix Tools. Aborting the copy operation.";
const char kMsgNoGuestLink[] = MSGID("noSymlinkCreate")
    "Cannot create symlink on virtual machine.\nAborting the file copy operation.\n";
const char kMsgNoLocalReadOpen[] = MSGID("noOpenLocalFileRead")
    "Cannot open local file for read.\nAborting the file copy operation.\n";
const char kMsgLocalRead[] = MSGID("errReadLocalFile")
    "Cannot read file on host machine: \"%s\"\nAborting the file copy operation.\n";
const char kMsgDndNoWrite[] = "@&!*@*@(msg.dnd.noGuestWrite)"
    "Cannot write file to virtual machine.\nAborting the file copy operation.\n";
const char kMsgPrepareWrite[] = MSGID("preparewrite") "Preparing to copy files to virtual machine";
const char kMsgPrepareRead[] = MSGID("prepareread") "Preparing to copy files from virtual machine";
const char kMsgReadFile[] = MSGID("ReadFile") "Copying file \"%s\" from virtual machine";
const char kMsgRead[] = MSGID("Read") "Copying file from virtual machine";
const char kMsgWriteFile[] = MSGID("WriteFile") "Copying file \"%s\" to virtual machine";
const char kMsgOverwrite[] = MSGID("overwriteQuestion2")
    "An item named \"%s\" already exists in this location. Do you want to replace it with the "
    "one from this virtual machine?";
#undef MSGID

// The order matters: the position of a button is the answer that GuestToHostItem switches on, 0
// for "Yes" up to 3 for "Stop". The null entry ends the list, and a button added before it needs
// its own case there.
const Msg_String kOverwriteButtons[] = {
    {"@&!*@*@(button.dnd.overwrite.yes)Yes"},
    {"@&!*@*@(button.dnd.overwrite.yes.all)Yes to all"},
    {"@&!*@*@(button.dnd.overwrite.no)No"},
    {"@&!*@*@(button.dnd.overwrite.stop)Stop"},
    {nullptr},
};

enum Direction { HOST_TO_GUEST = 0, GUEST_TO_HOST = 1 };

// Turns an errno into the code handed to the completion callback. Both permission errors share one
// code with a local directory failure, and anything not listed becomes the internal error. Callers
// must save errno before a close or other call can change it.
int StatusOfErrno(int err)
{
    switch (err) {
    case EEXIST:
        return HGFC_E_EXISTS;
    case ENOENT:
        return HGFC_E_NOT_FOUND;
    case EACCES:
    case EPERM:
        return HGFC_E_LOCAL_DIR;
    case ENOSPC:
        return HGFC_E_NO_SPACE;
    default:
        return HGFC_E_INTERNAL;
    }
}

// The components of a guest name are separated by NUL bytes, so "C\0dir\0a.txt" gives "a.txt". A
// name without a NUL is returned whole, and an empty name gives an empty string.
std::string LastComponent(const std::string &cp)
{
    size_t nul = cp.rfind('\0');
    return nul == std::string::npos ? cp : cp.substr(nul + 1);
}

// Trailing slashes are dropped first, so "/a/b//" gives "b" and not an empty string. A lone "/" is
// kept by the loop and then yields an empty name.
std::string BaseName(const std::string &path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Text for the progress display: valid UTF-8 passes unchanged and other bytes are escaped. The
// escaped buffer is owned here and must be freed; when none is returned the text is empty.
std::string Printable(const std::string &s)
{
    if (Unicode_IsBufferValid(s.data(), (ssize_t)s.size(), STRING_ENCODING_UTF8)) {
        return s;
    }
    char *escaped = Unicode_EscapeBuffer(s.data(), (ssize_t)s.size(), STRING_ENCODING_UTF8);
    std::string out = escaped != nullptr ? escaped : "";
    free(escaped);
    return out;
}

// One component converted between the guest's precomposed and the host's decomposed form;
// FALSE when it is not valid UTF-8.
bool ConvertComponent(const std::string &in, bool toHost, std::string *out)
{
    // The converters are given the terminating NUL as part of the input, and strnlen cuts it off
    // the result again. The buffer they hand back belongs to this function. *out is left alone
    // when the conversion fails.
    std::string withNul = in + '\0';
    char *conv = nullptr;
    size_t convLen = 0;
    Bool ok = toHost ? CPNameUtil_ConvertToFormD(withNul.data(), withNul.size(), &conv, &convLen)
                     : CPNameUtil_ConvertToFormC(withNul.data(), withNul.size(), &conv, &convLen);
    if (!ok) {
        return false;
    }
    out->assign(conv, strnlen(conv, convLen));
    free(conv);
    return true;
}

// A guest name component as a local one: decomposed, with "/" escaped. FALSE when it cannot
// stand for an item inside the destination (NUL inside, ".", "..", or not UTF-8).
bool LocalComponent(const std::string &name, std::string *out)
{
    if (name.empty() || name.find('\0') != std::string::npos || name == "." || name == "..") {
        return false;
    }
    std::string decomposed;
    if (!ConvertComponent(name, true, &decomposed)) {
        return false;
    }
    int escapedLen = HgfsNameEscapedSize(decomposed.data(), decomposed.size());
    if (escapedLen <= 0) {
        *out = decomposed;
        return true;
    }
    std::vector<char> buf((size_t)escapedLen + 2);
    int n = HgfsNameEscape(decomposed.data(), decomposed.size(), buf.size(), buf.data());
    if (n < 0) {
        return false;
    }
    out->assign(buf.data(), strnlen(buf.data(), (size_t)n));
    // Checked a second time because the conversion and the escaping have produced a new string:
    // the result must still be a single path component and must not name the directory itself or
    // its parent.
    return out->find('/') == std::string::npos && *out != "." && *out != "..";
}

uint64 NtTime(const struct timespec &ts)
{
    // Counts 100-nanosecond units since 1601. One second and 250 ns after the 1970 epoch gives (1
    // + 11644473600) * 10000000 + 2 = 116444736010000002; the last 50 ns are lost. A time before
    // 1970 works as well, since the unsigned addition wraps back into range.
    return ((uint64)ts.tv_sec + kNtEpochOffset) * 10000000ull + (uint64)ts.tv_nsec / 100;
}

struct timespec PosixTime(uint64 nt)
{
    struct timespec ts;
    uint64 secs = nt / 10000000ull;
    // The inverse of NtTime: 116444736015000000 splits into 11644473601 seconds and 5000000 units,
    // giving 1 second and 500000000 ns. Seconds before 1970 are clamped to 0 so that the unsigned
    // subtraction cannot wrap to a huge value.
    ts.tv_sec = secs >= kNtEpochOffset ? (time_t)(secs - kNtEpochOffset) : 0;
    ts.tv_nsec = (long)(nt % 10000000ull) * 100;
    return ts;
}

/*
 * Local paths below a trusted root, opened component by component without following links.
 */

class LocalTree {
public:
    void SetRoot(const std::string &root)
    {
        root_ = root;
        // Trailing slashes go because OpenParent compares the root as a string prefix and expects
        // the next character of a longer path to be "/". A root of "/" alone is kept.
        while (root_.size() > 1 && root_.back() == '/') {
            root_.pop_back();
        }
    }

    // The directory holding path's last component, opened without following any link below
    // the root; -1 with errno set on failure. *leaf gets the last component.
    int OpenParent(const std::string &path, std::string *leaf) const
    {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        size_t slash = p.rfind('/');
        *leaf = slash == std::string::npos ? p : p.substr(slash + 1);
        std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        // A path counts as below the root only at a component boundary: with root "/tmp/in", the
        // parent "/tmp/in/d" matches but "/tmp/inbox" does not, because the character after the
        // prefix is not "/".
        bool below = parent.size() >= root_.size() &&
                     parent.compare(0, root_.size(), root_) == 0 &&
                     (parent.size() == root_.size() || parent[root_.size()] == '/');
        if (root_.empty() || !below) {
            return open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The walk starts at the slash behind the root. With root "/home/u/in" and path
        // "/home/u/in/d/e/f.txt" the parent is "/home/u/in/d/e": at goes from 10 to 12 to 14,
        // opening "d" and then "e", and f.txt is left as the leaf.
        size_t at = root_.size();
        while (fd >= 0 && at < parent.size()) {
            size_t next = parent.find('/', at + 1);
            if (next == std::string::npos) {
                next = parent.size();
            }
            std::string comp = parent.substr(at + 1, next - at - 1);
            at = next;
            if (comp.empty() || comp == ".") {
                continue;
            }
            // Each level is opened relative to the descriptor of the one before, so a directory
            // swapped for a link makes this step fail instead of leading elsewhere. The walk does
            // not filter "..", so names from the guest must pass LocalComponent before they become
            // part of a path.
            int child = openat(fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The close must not disturb the errno of a failed openat, because ReceiveFile turns
            // it into the failure code. Only one descriptor is held at a time, and the final one
            // belongs to the caller.
            int saved = errno;
            close(fd);
            errno = saved;
            fd = child;
        }
        return fd;
    }

    // lstat of the path through its parent; FALSE when nothing is there.
    bool Stat(const std::string &path, struct stat *st) const
    {
        std::string leaf;
        int dir = OpenParent(path, &leaf);
        if (dir < 0) {
            return false;
        }
        // The link itself is examined, not what it points to, so a dangling link at the
        // destination still counts as an existing item. Every failure gives the same result as a
        // missing item, and *st is then not to be used.
        bool found = fstatat(dir, leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
        close(dir);
        return found;
    }

    // Removes a file or link, or a directory with everything in it, without following links.
    static bool RemoveAt(int dir, const char *name)
    {
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An item that is already gone counts as removed, which lets MakeLocalLink call
            // RemoveTree without first looking whether anything exists.
            return errno == ENOENT;
        }
        if (!S_ISDIR(st.st_mode)) {
            return unlinkat(dir, name, 0) == 0;
        }
        int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *d = sub >= 0 ? fdopendir(sub) : nullptr;
        // After a successful fdopendir the stream owns the descriptor and closedir releases it.
        // When fdopendir fails, the descriptor is still owned here and has to be closed by hand.
        if (d == nullptr) {
            if (sub >= 0) {
                close(sub);
            }
            return false;
        }
        bool ok = true;
        for (struct dirent *e; (e = readdir(d)) != nullptr;) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                // The recursive call stands on the left of && so that it runs even after an
                // earlier failure. The remaining entries are still removed, but one failure is
                // enough to keep the directory and report false.
                ok = RemoveAt(dirfd(d), e->d_name) && ok;
            }
        }
        closedir(d);
        return ok && unlinkat(dir, name, AT_REMOVEDIR) == 0;
    }

    bool RemoveTree(const std::string &path) const
    {
        std::string leaf;
        int dir = OpenParent(path, &leaf);
        if (dir < 0) {
            return false;
        }
        bool ok = RemoveAt(dir, leaf.c_str());
        close(dir);
        return ok;
    }

    // Unlinks a file or removes an empty directory; links are never removed.
    void RemoveCreated(const std::string &path, uint32 type) const
    {
        std::string leaf;
        int dir = OpenParent(path, &leaf);
        if (dir < 0) {
            return;
        }
        if (type == HGFC_TYPE_DIRECTORY) {
            // AT_REMOVEDIR fails on a directory that still has entries, so anything else that was
            // put into it survives the cleanup.
            unlinkat(dir, leaf.c_str(), AT_REMOVEDIR);  // only when empty
        } else if (type == HGFC_TYPE_FILE) {
            unlinkat(dir, leaf.c_str(), 0);
        }
        close(dir);
    }

private:
    std::string root_;
};

// One file, directory or link to copy. Queue order is parent before children, so a directory
// exists on the receiving side before anything is created in it.
struct Item {
    std::string local;
    // NUL-separated components, as LastComponent expects them.
    std::string cp;  // without a trailing NUL
    std::string target;
    // False for links found in a directory listing, whose target has to be requested when their
    // turn comes. An empty target alone would not tell "not asked yet" from "asked and empty".
    bool targetKnown = false;
    HGFileCopyAttr attr = {};
    // Set only after this copy has made the item locally. An existing directory that was merely
    // reused keeps false and so is left out of the removal after a failure.
    bool created = false;
};

// One guest directory whose search is open. The frames form a stack: its top is the directory
// being read, and the ones below wait with their index at the next entry to ask for.
struct DirFrame {
    std::string cp;
    uint32 handle = 0;
    uint32 index = 0;
};

using ReplyFn = std::function<void(uint32 status, const char *reply, size_t len)>;

// Runs one copy. The start functions begin by looking up guest items or by walking the local tree,
// which fills queue_; DoNextItem then takes one item after the other through its chain of
// requests. Each step ends by sending a request, asking for the next item, succeeding or failing.
// All four public functions create the object on the heap and it deletes itself in Pump, so it
// must not be touched after Pump returns.
class Copy {
public:
    Copy(Direction dir, uint32 options, HGFileCopySendFn send, void *sendData,
         HGFileCopyDoneFn done, void *completionData)
        : direction_(dir), options_(options), send_(send), sendData_(sendData), done_(done),
          completionData_(completionData), buf_(HGFC_REQUEST_BUF_SIZE)
    {
    }

    void GetFile(const char *localPath, const char *guestPath);
    void PutFile(const char *localPath, const char *guestPath);
    void PutList(const char *localList, size_t localLen, const char *guestList, size_t guestLen,
                 const char *guestDir, size_t guestDirLen);
    void GetList(const char *localDir, const DynBufArray *names);

    // Runs kept replies until none is left; frees the copy once it has ended.
    void Pump()
    {
        // Every step sets at most a flag and returns here, so a server that answers inside the
        // send function costs a loop turn and not a stack level. With neither flag set, the copy
        // is waiting and the next OnReply resumes it.
        while (!ended_ && (pending_ || wantNext_)) {
            if (pending_) {
                pending_ = false;
                std::string reply;
                // The reply is moved into a local string because the handler may send the next
                // request, and an immediate answer to that overwrites pendingReply_. Handlers keep
                // pointers into the reply while they work, as ReadChunk does with its data.
                reply.swap(pendingReply_);
                Deliver(pendingOk_, reply.data(), reply.size());
            } else {
                wantNext_ = false;
                DoNextItem();
            }
        }
        // The object may be deleted here, so nothing may follow this block. The inSend_ test keeps
        // the object alive while Send is still on the stack, as Send writes inSend_ after the
        // callback returns.
        if (ended_ && !inSend_) {
            delete this;
        }
    }

    static void OnReply(Bool ok, void *context, const char *reply, size_t len)
    {
        Copy *copy = static_cast<Copy *>(context);
        // Only records the answer. The bytes are copied because they may be handled after this
        // callback has returned. A null reply counts as a failure even when ok is set.
        copy->pending_ = true;
        copy->pendingOk_ = ok && reply != nullptr;
        copy->pendingReply_.assign(reply != nullptr ? reply : "", reply != nullptr ? len : 0);
        // During a send, the Pump further up the stack, or the one called by the public function,
        // picks the reply up. Otherwise nobody else is running and the copy is driven from here.
        if (!copy->inSend_) {
            copy->Pump();
        }
    }

private:
    /*
     * Requests.
     */

    void Send(size_t len, uint32 timeout, ReplyFn onReply, bool rawTransport = false)
    {
        // The handler has to be in place before send_ is called, since the answer can arrive
        // within that call. There is a single slot, which is why at most one request may be
        // outstanding. The request itself must already be built in buf_.
        onReply_ = std::move(onReply);
        rawTransport_ = rawTransport;
        inSend_ = true;
        send_(buf_.data(), len, sendData_, OnReply, this, timeout);
        inSend_ = false;
    }

    void Deliver(bool ok, const char *reply, size_t len)
    {
        uint32 status = 0;
        bool valid = ok && HGFC_ParseHeader(reply, len, &status);
        // Moved out before the call because the handler normally sends another request, which
        // stores a new function in onReply_. Running it in place would destroy its captured values
        // while they are in use.
        ReplyFn fn = std::move(onReply_);
        // Handlers normally see only replies with a valid header, and transport errors end the
        // copy here. With rawTransport_ the handler runs regardless and gets the transport code
        // and a length of 0; the close sent by Fail relies on this to finish in every case.
        if (!valid && !rawTransport_) {
            Fail(HGFC_E_TRANSPORT);
            return;
        }
        fn(valid ? status : HGFC_E_TRANSPORT, reply, valid ? len : 0);
    }

    // Status 7 to a newer request: the older one from now on; TRUE when op changed.
    static bool FallBack(uint32 *op, uint32 status)
    {
        if (status != HGFC_STATUS_PROTOCOL_ERROR) {
            return false;
        }
        // The caller repeats its request when this returns true. The older op is not a case of its
        // own, so a second protocol error is reported as an ordinary failure and there is no
        // endless retry. The choice is stored in the op field and holds for the rest of the copy.
        switch (*op) {
        case HGFC_OP_GETATTR_V2: *op = HGFC_OP_GETATTR; return true;
        case HGFC_OP_SETATTR_V2: *op = HGFC_OP_SETATTR; return true;
        case HGFC_OP_SEARCH_READ_V2: *op = HGFC_OP_SEARCH_READ; return true;
        case HGFC_OP_READ_V3: *op = HGFC_OP_READ; return true;
        case HGFC_OP_WRITE_V3: *op = HGFC_OP_WRITE; return true;
        default: return false;
        }
    }

    // Get attributes of cp; done(attr, target, targetKnown) on success.
    void GetAttr(const std::string &cp, std::function<void(const HGFileCopyAttr &, std::string, bool)> done)
    {
        // A length of 0 means that the name did not fit into a request; nothing has been sent in
        // that case.
        size_t len = HGFC_BuildGetAttr(buf_.data(), getAttrOp_, cp.data(), cp.size());
        if (len == 0) {
            return Fail(HGFC_E_NAME, kMsgTooLongRemote);
        }
        Send(len, HGFC_TIMEOUT, [this, cp, done](uint32 status, const char *reply, size_t rlen) {
            if (FallBack(&getAttrOp_, status)) {
                return GetAttr(cp, done);
            }
            if (status != 0) {
                return Fail((int)status, kMsgNoGetAttr, BaseName(cp), status);
            }
            HGFileCopyAttr attr;
            const char *target;
            uint32 targetLen;
            if (!HGFC_ParseGetAttr(getAttrOp_, reply, rlen, &attr, &target, &targetLen)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoGetAttr);
            }
            if (targetLen > HGFC_MAX_LINK_TARGET) {
                return Fail(HGFC_E_NAME, kMsgTargetTooLong);
            }
            // The target arrives as NUL-separated components and becomes a local path:
            // "usr\0lib\0" turns into "usr/lib/" and, after the loop, into "usr/lib".
            std::string t(target != nullptr ? target : "", targetLen);
            CPNameUtil_NulToChar(t.data(), t.size(), '/');
            while (!t.empty() && t.back() == '/') {
                t.pop_back();  // a trailing NUL of the target
            }
            // Only the newer reply counts as carrying a link target. After a fallback the flag
            // stays false, and the link asks again when it is its turn.
            done(attr, t, getAttrOp_ == HGFC_OP_GETATTR_V2 && attr.type == HGFC_TYPE_SYMLINK);
        });
    }

    /*
     * Failure and completion.
     */

    void Record(const char *msg, const std::string &arg = "")
    {
        // A failure without text leaves an earlier message in place. Silent copies store nothing,
        // so they report only through the completion callback.
        if (!(options_ & HGFC_OPT_SILENT) && msg != nullptr) {
            errorMsg_ = msg;
            errorArg_ = arg;
        }
    }

    // Ends the copy, possibly only after one more request, so callers must return at once and
    // start nothing else. The file name belongs in arg and not in msg, because msg is used as a
    // format string.
    void Fail(int status, const char *msg = nullptr, const std::string &arg = "", uint32 serverStatus = 0)
    {
        if (serverStatus != 0) {
            Log("HGFileCopy: the guest answered status %u\n", serverStatus);
        }
        Record(msg, arg);
        failStatus_ = status;
        // Only copies to the host clean up, as the removal works on local items.
        if (direction_ == GUEST_TO_HOST && (options_ & (HGFC_OPT_REMOVE_ALL | HGFC_OPT_REMOVE_CURRENT))) {
            removeOnFailure_ = true;
        }
        // An open guest file is closed before the failure is reported. The handle is cleared
        // first, so that no second close can be sent for it, and FinishFailure runs whatever the
        // guest answers.
        if (remoteHandle_ >= 0) {
            size_t len = HGFC_BuildClose(buf_.data(), HGFC_OP_CLOSE, (uint32)remoteHandle_);
            remoteHandle_ = -1;
            Send(len, 0, [this](uint32, const char *, size_t) { FinishFailure(); }, true);
            return;
        }
        FinishFailure();
    }

    void FinishFailure()
    {
        // Closed before the cleanup and before the callback, so the file is no longer held open
        // when either of them works on it.
        CloseLocal();
        if (removeOnFailure_) {
            if (haveCurrent_ && current_.created) {
                local_.RemoveCreated(current_.local, current_.attr.type);
            }
            if (options_ & HGFC_OPT_REMOVE_ALL) {
                for (const Item &item : finished_) {
                    local_.RemoveCreated(item.local, item.attr.type);
                }
            }
        }
        // Guards the one call of done_. When Succeed has already called it and it refused the
        // result, the cleanup and the progress end still happen here but the callback is not
        // repeated.
        if (!completionCalled_) {
            completionCalled_ = true;
            done_(FALSE, failStatus_, sendData_, completionData_);
        }
        if (!(options_ & HGFC_OPT_SILENT)) {
            EndProgress();
            // A cancelled copy fails without a message and therefore shows no error box. The
            // stored text is the format, and texts without a "%s" simply ignore the extra
            // argument.
            if (!errorMsg_.empty()) {
                Msg_Post(MSG_ERROR, errorMsg_.c_str(), errorArg_.c_str());
            }
        }
        ended_ = true;
    }

    void Succeed()
    {
        if (!(options_ & HGFC_OPT_SILENT)) {
            EndProgress();
        }
        // Set before the call, because a false return goes through Fail and FinishFailure would
        // otherwise call done_ again. That path still removes the local items when the options ask
        // for it.
        completionCalled_ = true;
        if (!done_(TRUE, 0, sendData_, completionData_)) {
            return Fail(HGFC_E_TRANSPORT);
        }
        ended_ = true;
    }

    void CloseLocal()
    {
        if (localFd_ >= 0) {
            close(localFd_);
            localFd_ = -1;
        }
    }

    /*
     * Progress.
     */

    void StartProgress(const char *msg)
    {
        if (options_ & HGFC_OPT_SILENT) {
            return;
        }
        modal_ = Config_GetBool(FALSE, "dnd.modalui");
        if (modal_) {
            Msg_Progress(-1, TRUE, msg);
        } else {
            lazy_ = Msg_LazyProgressStart(TRUE, msg);
        }
        lastPercent_ = -1;
        // These values make the first update pass the throttle in UpdateProgress, since no real
        // percentage equals -1.
        lastCancellable_ = true;
        lastUpdate_ = Hostinfo_SystemTimerUS();
    }

    // FALSE when the user cancelled.
    bool UpdateProgress(const char *msg, const std::string &arg, bool cancellable = true)
    {
        if (options_ & HGFC_OPT_SILENT) {
            return true;
        }
        // With 50 of 200 bytes done this gives 25. An empty total shows 100 instead of dividing by
        // zero, and the cap covers files that have grown since their size was added up.
        int percent = total_ == 0 ? 100 : (int)std::min<uint64>(copied_ * 100 / total_, 100);
        VmTimeType now = Hostinfo_SystemTimerUS();
        // Called for each chunk, so an update is dropped when it comes within 200 ms of the last
        // one and changes nothing. A new text, a new percentage or a change of the cancel button
        // goes through at once. A dropped update cannot notice a cancel and reports "go on".
        if (now - lastUpdate_ <= 200000 && percent == lastPercent_ &&
            cancellable == lastCancellable_ && msg == nullptr) {
            return true;
        }
        lastUpdate_ = now;
        lastPercent_ = percent;
        lastCancellable_ = cancellable;
        std::string shown = Printable(arg);
        bool cancelled;
        if (modal_) {
            cancelled = Msg_Progress(percent, cancellable, msg, shown.c_str()) != 0;
            if (cancelled) {
                Log("%s: got cancel\n", "HGFileCopyUpdateProgress");
            }
        } else {
            cancelled = Msg_LazyProgress(lazy_, cancellable, percent, msg, shown.c_str());
        }
        return !cancelled;
    }

    void EndProgress()
    {
        // Both branches reset their state, so a second call does nothing. That happens when
        // Succeed has ended the progress and the completion callback then turns the result into a
        // failure.
        if (modal_) {
            Msg_Progress(101, FALSE, nullptr);
            modal_ = false;
        } else if (lazy_ != nullptr) {
            Msg_LazyProgressEnd(lazy_);
            lazy_ = nullptr;
        }
    }

    /*
     * Names.
     */

    bool GuestPathToCP(const char *guestPath, std::string *cp)
    {
        std::vector<char> out(kMaxCPName + 1);
        int n = -1;
        if (guestPath == nullptr) {
            return false;
        }
        if (options_ & HGFC_OPT_WINDOWS_PATHS) {
            // A share path needs a non-empty server, a non-empty share and a separator after it:
            // "\\srv\docs\a.txt" is accepted, while "\\srv\docs" and "\\\docs\a" are not.
            bool unc = strncmp(guestPath, "\\\\", 2) == 0 && strlen(guestPath) > 2;
            if (unc) {
                const char *server = guestPath + 2;
                const char *share = strchr(server, '\\');
                unc = share != nullptr && share > server && share[1] != '\0' &&
                      strchr(share + 1, '\\') != nullptr && strchr(share + 1, '\\') > share + 1;
            }
            // The tests run from left to right and stop at the first mismatch, so a path of one or
            // two characters is not read past its terminating NUL.
            bool drive = isalpha((unsigned char)guestPath[0]) && guestPath[1] == ':' && guestPath[2] == '\\';
            if (unc || drive) {
                n = CPNameUtil_WindowsPathToRootName(guestPath, out.size(), out.data());
            }
        } else if (guestPath[0] == '/') {
            n = CPNameUtil_PosixPathToRootName(guestPath, out.size(), out.data());
        }
        if (n <= 0) {
            return false;
        }
        return ToFormC(std::string(out.data(), (size_t)n), cp);
    }

    static bool ToFormC(const std::string &in, std::string *out)
    {
        // The copy also allows in and out to be the same string, which PutList makes use of.
        std::string withNul = in + '\0';
        char *conv = nullptr;
        size_t convLen = 0;
        if (!CPNameUtil_ConvertToFormC(withNul.data(), withNul.size(), &conv, &convLen)) {
            return false;
        }
        out->assign(conv, convLen);
        free(conv);
        // Guest names are kept without trailing NULs, because another component is appended with a
        // NUL of its own and a leftover one would create an empty component between them.
        while (!out->empty() && out->back() == '\0') {
            out->pop_back();
        }
        return out->size() <= kMaxCPName;
    }

    /*
     * Guest to host: listing.
     */

    // Phase 0: the named guest item; then() once it and everything below it is queued.
    void LookUp(const std::string &cp, const std::string &localName, std::function<void()> then)
    {
        // Kept in a member because a directory needs many further requests before it is fully
        // queued; SearchClose runs the step once the outermost search has ended.
        nextStep_ = std::move(then);
        GetAttr(cp, [this, cp, localName](const HGFileCopyAttr &attr, std::string target, bool known) {
            Item item;
            item.local = localName;
            item.cp = cp;
            item.attr = attr;
            item.target = target;
            item.targetKnown = known;
            queue_.push_back(item);
            if (attr.type == HGFC_TYPE_DIRECTORY) {
                // prefix_ is the local path, with a trailing slash, under which entries are
                // placed. A single-item copy starts with none, so "/tmp/d" gives "/tmp/d/". A list
                // copy already has its destination "/tmp/in/" there, and only "d/" is appended.
                if (prefix_.empty()) {
                    prefix_ = localName + "/";
                } else {
                    prefix_ += BaseName(localName) + "/";
                }
                return SearchOpen(cp);
            }
            if (attr.type != HGFC_TYPE_FILE && attr.type != HGFC_TYPE_SYMLINK) {
                return Fail(HGFC_E_INTERNAL);
            }
            total_ += attr.size;
            // Moved out before it runs, since the step may start the next LookUp, which stores a
            // new function in nextStep_.
            auto step = std::move(nextStep_);
            step();
        });
    }

    void SearchOpen(const std::string &cp)
    {
        size_t len = HGFC_BuildSearchOpen(buf_.data(), cp.data(), cp.size());
        if (len == 0) {
            return Fail(HGFC_E_NAME, kMsgTooLongRemote);
        }
        Send(len, 0, [this, cp](uint32 status, const char *reply, size_t rlen) {
            if (status != 0) {
                return Fail((int)status, kMsgNoSearchOpen, "", status);
            }
            DirFrame frame;
            frame.cp = cp;
            if (!HGFC_ParseHandle(reply, rlen, &frame.handle)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoSearchOpen);
            }
            // From here on the new directory is the one being read. Its parent's frame stays below
            // it with the index already advanced.
            stack_.push_back(frame);
            SearchRead();
        });
    }

    void SearchRead()
    {
        DirFrame &top = stack_.back();
        size_t len = HGFC_BuildSearchRead(buf_.data(), searchReadOp_, top.handle, top.index);
        Send(len, 0, [this](uint32 status, const char *reply, size_t rlen) {
            if (FallBack(&searchReadOp_, status)) {
                return SearchRead();
            }
            if (status != 0) {
                return Fail((int)status, kMsgNoSearchRead, "", status);
            }
            HGFileCopyAttr attr;
            const char *name;
            uint32 nameLen;
            if (!HGFC_ParseSearchRead(searchReadOp_, reply, rlen, &attr, &name, &nameLen)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoSearchRead);
            }
            // An empty name marks the end of the listing. It is tested before the index moves and
            // before the name can be taken for an entry.
            if (nameLen == 0) {
                return SearchClose();
            }
            // Advanced before the entry is handled, because a subdirectory pushes its own frame
            // and back() would then be a different directory. Entries that are passed over, such
            // as ".", use up an index too.
            stack_.back().index++;
            OnEntry(attr, std::string(name, nameLen));
        });
    }

    void OnEntry(const HGFileCopyAttr &attr, const std::string &name)
    {
        if (name == "." || name == "..") {
            return SearchRead();
        }
        // The NUL is the component separator, so "C\0dir" and "a.txt" give "C\0dir\0a.txt". The
        // guest's own spelling is kept in cp for later requests, while the local path uses the
        // converted component.
        std::string cp = stack_.back().cp + '\0' + name;
        if (cp.size() > kMaxName) {
            return Fail(HGFC_E_NAME, kMsgTooLongRemote);
        }
        std::string component;
        if (!LocalComponent(name, &component)) {
            return Fail(HGFC_E_NAME, kMsgCantConvertDnD);
        }
        std::string local = prefix_ + component;
        if (local.size() > kMaxName) {
            return Fail(HGFC_E_NAME, kMsgTooLongLocal);
        }
        Item item;
        item.local = local;
        item.cp = cp;
        item.attr = attr;
        // Queued before its contents are read, which gives the parent-first order that the
        // creation of directories and the skipping of subtrees depend on.
        queue_.push_back(item);
        if (attr.type == HGFC_TYPE_DIRECTORY) {
            prefix_ += component + "/";
            return SearchOpen(cp);
        }
        if (attr.type != HGFC_TYPE_FILE && attr.type != HGFC_TYPE_SYMLINK) {
            return Fail(HGFC_E_INTERNAL);
        }
        // Sizes are added while listing, so the total is complete before the first item is copied.
        // Directories do not count.
        total_ += attr.size;
        SearchRead();
    }

    void SearchClose()
    {
        size_t len = HGFC_BuildClose(buf_.data(), HGFC_OP_SEARCH_CLOSE, stack_.back().handle);
        Send(len, 0, [this](uint32 status, const char *, size_t) {
            if (status != 0) {
                return Fail((int)status, kMsgNoSearchClose, "", status);
            }
            stack_.pop_back();
            // Drop the directory's own component; the prefix keeps its trailing "/".
            prefix_.pop_back();
            // Together with the line above this turns "/tmp/in/d/" into "/tmp/in/", so the next
            // entry or listed item lands beside the directory. Without a remaining slash, rfind
            // gives npos, npos + 1 is 0 and the prefix becomes empty.
            prefix_.erase(prefix_.rfind('/') + 1);
            // More frames mean that this was a subdirectory, and reading goes on in its parent. An
            // empty stack means that the named item and everything below it has been queued.
            if (!stack_.empty()) {
                return SearchRead();
            }
            auto step = std::move(nextStep_);
            step();
        });
    }

    // Looks the listed names up one after the other, since only one request may be outstanding.
    // Copying starts after the last one, so a name that cannot be looked up fails the copy before
    // anything is written to the destination.
    void LookUpListed(size_t i)
    {
        if (i == listNames_.size()) {
            return NextItem();
        }
        const std::string &cp = listNames_[i];
        std::string component;
        if (!LocalComponent(LastComponent(cp), &component)) {
            return Fail(HGFC_E_NAME, kMsgCantConvert);
        }
        std::string local = prefix_ + component;
        if (local.size() > kMaxName) {
            return Fail(HGFC_E_NAME, kMsgTooLong);
        }
        LookUp(cp, local, [this, i] { LookUpListed(i + 1); });
    }

    /*
     * The queue.
     */

    // Taken by Pump, so that items handled without a request do not nest.
    void NextItem() { wantNext_ = true; }

    // Finishes the bookkeeping for the previous item and starts the next. An empty queue is the
    // one way to success.
    void DoNextItem()
    {
        if (haveCurrent_ && current_.created) {
            finished_.push_back(current_);
        }
        haveCurrent_ = false;
        while (!queue_.empty()) {
            Item item = queue_.front();
            queue_.pop_front();
            // After a skipped directory "/tmp/in/d", skipPrefix_ is "/tmp/in/d/" and its queued
            // contents are passed over. They follow it directly in the queue, so the prefix can be
            // cleared at the first item that does not match.
            if (!skipPrefix_.empty() && item.local.compare(0, skipPrefix_.size(), skipPrefix_) == 0) {
                continue;
            }
            skipPrefix_.clear();
            current_ = item;
            haveCurrent_ = true;
            break;
        }
        if (!haveCurrent_) {
            return Succeed();
        }
        bool goOn;
        if (direction_ == GUEST_TO_HOST) {
            std::string last = LastComponent(current_.cp);
            goOn = last.empty() ? UpdateProgress(kMsgRead, "") : UpdateProgress(kMsgReadFile, last);
        } else {
            goOn = UpdateProgress(kMsgWriteFile, current_.local);
        }
        // The user has cancelled. Without a message text, Fail shows no error box.
        if (!goOn) {
            return Fail(HGFC_E_INTERNAL);
        }
        if (direction_ == GUEST_TO_HOST) {
            return GuestToHostItem();
        }
        HostToGuestItem();
    }

    /*
     * Guest to host: items.
     */

    void GuestToHostItem()
    {
        // An item already at the destination is settled here by option or by question, before
        // anything local is changed. Falling out of this block means that it may be replaced.
        struct stat st;
        if (local_.Stat(current_.local, &st) && !(options_ & HGFC_OPT_REPLACE)) {
            if (options_ & HGFC_OPT_SKIP) {
                return Skip(S_ISDIR(st.st_mode));
            }
            // A silent copy may not ask, so a conflict that neither option settles ends it.
            if (options_ & HGFC_OPT_SILENT) {
                return Fail(HGFC_E_EXISTS);
            }
            // Takes the cancel button away while the question is open. The changed flag gets both
            // this update and the one after the question past the throttle.
            UpdateProgress(nullptr, "", false);
            int answer = Msg_Question(kOverwriteButtons, 0, kMsgOverwrite, BaseName(current_.local).c_str());
            UpdateProgress(nullptr, "", true);
            switch (answer) {
            case 0:
                break;
            case 1:
                // "Yes to all" is kept as an option, so the later items of this copy no longer
                // ask.
                options_ |= HGFC_OPT_REPLACE;
                break;
            case 2:
                return Skip(S_ISDIR(st.st_mode));
            case 3:
                return Fail(HGFC_E_EXISTS);
            default:
                Log("%s: Msg_Question got unknown answer.\n", "HGFileCopyIfReplaceExistingFile");
                return Fail(HGFC_E_EXISTS);
            }
        }
        switch (current_.attr.type) {
        case HGFC_TYPE_DIRECTORY:
            return MakeLocalDir();
        case HGFC_TYPE_SYMLINK:
            if (current_.targetKnown) {
                return MakeLocalLink(kMsgNoLinkCopy);
            }
            // A link from a directory listing has no target yet. It is requested here, with the
            // current item staying in place until the answer arrives.
            return GetAttr(current_.cp, [this](const HGFileCopyAttr &, std::string target, bool) {
                current_.target = target;
                MakeLocalLink(kMsgNoLinkFileCopy);
            });
        default:
            return ReceiveFile();
        }
    }

    void Skip(bool isDir)
    {
        if (isDir) {
            skipPrefix_ = current_.local + "/";
        }
        // Clearing this keeps DoNextItem from treating the skipped item as one that was finished.
        haveCurrent_ = false;
        NextItem();
    }

    void MakeLocalDir()
    {
        std::string leaf;
        int dir = local_.OpenParent(current_.local, &leaf);
        if (dir < 0) {
            return Fail(HGFC_E_LOCAL_DIR, kMsgNoHostDir);
        }
        if (mkdirat(dir, leaf.c_str(), 0777) != 0) {
            int err = errno;
            struct stat st;
            bool isDir = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            // An existing directory is merged into, but a file or link of the same name is an
            // error. errno was saved above because fstatat may overwrite it.
            if (!(err == EEXIST && isDir)) {
                close(dir);
                return Fail(err == EEXIST ? HGFC_E_EXISTS : HGFC_E_LOCAL_DIR, kMsgNoHostDir);
            }
        } else {
            current_.created = true;
        }
        // Opened again without following links, so the attributes go to this directory and not to
        // a link's target. If it cannot be opened, the attributes are left as they are and the
        // copy continues.
        int fd = openat(dir, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (fd >= 0) {
            SetLocalAttr(fd, true);
            close(fd);
        }
        NextItem();
    }

    void MakeLocalLink(const char *failMsg)
    {
        // symlinkat fails when the name is taken, so whatever is there goes first, including a
        // directory with all its contents. GuestToHostItem has already settled that it may be
        // replaced.
        if (!local_.RemoveTree(current_.local)) {
            return Fail(HGFC_E_SYMLINK, failMsg);
        }
        std::string leaf;
        int dir = local_.OpenParent(current_.local, &leaf);
        if (dir < 0 || symlinkat(current_.target.c_str(), dir, leaf.c_str()) != 0) {
            if (dir >= 0) {
                close(dir);
            }
            return Fail(HGFC_E_SYMLINK, failMsg);
        }
        close(dir);
        current_.created = true;
        Log("%s: can not set some attributes for symlink.\n", "HGFileCopySetLocalAttr");
        NextItem();
    }

    void ReceiveFile()
    {
        std::string leaf;
        int dir = local_.OpenParent(current_.local, &leaf);
        if (dir < 0) {
            return Fail(StatusOfErrno(errno), kMsgNoLocalWriteOpen);
        }
        struct stat st;
        // A link (or anything but a file) at the target is replaced, never written through.
        if (fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            unlinkat(dir, leaf.c_str(), 0);
        }
        // O_NOFOLLOW makes the open fail if a link appears after the check above. Mode 0666,
        // reduced by the umask, applies until SetLocalAttr sets the guest's permissions at the
        // end.
        localFd_ = openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        int err = errno;
        close(dir);
        if (localFd_ < 0) {
            return Fail(StatusOfErrno(err), kMsgNoLocalWriteOpen);
        }
        // Also set when an existing file was truncated: its old contents are gone, so a failed
        // copy treats the partial file like a new one.
        current_.created = true;
        OpenRemote((options_ & HGFC_OPT_MODE_EXTRA) ? 4 : 0, 0, [this] { ReadChunk(); });
    }

    // Opens the current item's guest file (mode, flags) and runs then with its handle kept.
    void OpenRemote(uint32 mode, uint32 flags, std::function<void()> then)
    {
        size_t len = HGFC_BuildOpen(buf_.data(), mode, flags, current_.cp.data(), current_.cp.size());
        if (len == 0) {
            return Fail(HGFC_E_NAME, kMsgTooLongRemote);
        }
        // Each file starts at its beginning. Reads and writes carry this offset themselves, so it
        // has to be reset before the first chunk.
        offset_ = 0;
        Send(len, HGFC_TIMEOUT, [this, then](uint32 status, const char *reply, size_t rlen) {
            uint32 handle;
            if (status != 0) {
                return Fail((int)status, kMsgNoOpen, "", status);
            }
            if (!HGFC_ParseHandle(reply, rlen, &handle)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoOpen);
            }
            // Kept from here until CloseRemote or Fail, and a non-negative value is what makes
            // Fail send a close.
            remoteHandle_ = handle;
            then();
        });
    }

    void ReadChunk()
    {
        // One chunk per call: the reply is written to the local file, the offset advances by the
        // bytes received, and the next request follows. After a fallback the same offset is asked
        // for again with the older request.
        size_t len = HGFC_BuildRead(buf_.data(), readOp_, (uint32)remoteHandle_, offset_);
        Send(len, 0, [this](uint32 status, const char *reply, size_t rlen) {
            if (FallBack(&readOp_, status)) {
                return ReadChunk();
            }
            if (status != 0) {
                return Fail((int)status, kMsgNoRead, "", status);
            }
            const char *data;
            uint32 n;
            if (!HGFC_ParseRead(readOp_, reply, rlen, &data, &n)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoRead);
            }
            // The end of the file is an empty read, not the size from the listing, so a file that
            // changed its length since then is copied as it is now.
            if (n == 0) {
                return CloseRemote([this] {
                    // The attributes are set after the last write, which would otherwise change
                    // the modification time again, and before CloseLocal, because they need the
                    // descriptor.
                    SetLocalAttr(localFd_, false);
                    CloseLocal();
                    NextItem();
                });
            }
            // write may take only part of the data, so the rest is offered again. A result of 0
            // sets no errno and would loop forever, hence its own failure code.
            for (uint32 done = 0; done < n;) {
                ssize_t w = write(localFd_, data + done, n - done);
                if (w <= 0) {
                    return Fail(w < 0 ? StatusOfErrno(errno) : HGFC_E_INTERNAL, kMsgNoLocalWrite);
                }
                done += (uint32)w;
            }
            offset_ += n;
            copied_ += n;
            if (!UpdateProgress(nullptr, "")) {
                return Fail(HGFC_E_INTERNAL);
            }
            ReadChunk();
        });
    }

    void CloseRemote(std::function<void()> then)
    {
        size_t len = HGFC_BuildClose(buf_.data(), HGFC_OP_CLOSE, (uint32)remoteHandle_);
        Send(len, 0, [this, then](uint32 status, const char *, size_t) {
            // Cleared before the status is looked at, so that a refused close does not make Fail
            // send another one for the same handle.
            remoteHandle_ = -1;
            if (status != 0) {
                return Fail((int)status, kMsgNoClose, "", status);
            }
            then();
        });
    }

    // Guest attributes onto a local file or directory (failures are logged, never fatal).
    void SetLocalAttr(int fd, bool isDir)
    {
        const HGFileCopyAttr &a = current_.attr;
        const char *name = current_.local.c_str();
        struct timespec times[2];
        // Times that the guest did not supply are passed as UTIME_OMIT, which leaves that time of
        // the file unchanged.
        times[0] = (a.mask & HGFC_ATTR_ACCESS_TIME) ? PosixTime(a.accessTime) : timespec{0, UTIME_OMIT};
        times[1] = (a.mask & HGFC_ATTR_WRITE_TIME) ? PosixTime(a.writeTime) : timespec{0, UTIME_OMIT};
        if (futimens(fd, times) != 0) {
            Log("%s: Failed to set timestamps.\n", name);
        }
        uint64 permBits = HGFC_ATTR_SPECIAL_PERMS | HGFC_ATTR_OWNER_PERMS | HGFC_ATTR_GROUP_PERMS |
                          HGFC_ATTR_OTHER_PERMS;
        // With no permission group supplied, the mode from the creation stays. Otherwise each
        // group given replaces just its own three bits: owner 6, group 4 and other 4 give 0600 |
        // 040 | 04 = 0644.
        if (!(a.mask & permBits)) {
            return;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            Log("%s: Failed to get attributes.\n", name);
            return;
        }
        mode_t mode = st.st_mode & 07777;
        if (a.mask & HGFC_ATTR_SPECIAL_PERMS) {
            // The sticky bit only: set-user-id and set-group-id from the guest are not applied.
            mode = (mode & ~07000) | ((mode_t)(a.specialPerms & 1) << 9);
        }
        if (a.mask & HGFC_ATTR_OWNER_PERMS) {
            mode = (mode & ~0700) | ((mode_t)(a.ownerPerms & 7) << 6);
        }
        if (a.mask & HGFC_ATTR_GROUP_PERMS) {
            mode = (mode & ~070) | ((mode_t)(a.groupPerms & 7) << 3);
        }
        if (a.mask & HGFC_ATTR_OTHER_PERMS) {
            mode = (mode & ~07) | (mode_t)(a.otherPerms & 7);
        }
        // Covers the case where the guest sent no special bits as well: a set-group-id bit that a
        // new directory took over from its parent is cleared too.
        mode &= ~(mode_t)06000;
        if (isDir) {
            // The contents are created after the directory's mode is set, so the owner needs write
            // access: a guest mode of 0555 becomes 0755. Without it, the files below could not be
            // created.
            mode |= 0200;
        }
        if (fchmod(fd, mode) != 0) {
            Log("%s: Failed to set file permissions.\n", name);
        }
    }

    /*
     * Host to guest.
     */

    // Queues the local item and, for a directory, its tree. FALSE after Fail.
    bool QueueLocal(const std::string &local, const std::string &cp)
    {
        struct stat st;
        // lstat keeps a link a link: it is queued as such and a linked directory is not entered.
        // Sockets, devices and other special files end the copy further down.
        if (lstat(local.c_str(), &st) != 0) {
            Fail(HGFC_E_NOT_FOUND, kMsgNoGetType);
            return false;
        }
        Item item;
        item.local = local;
        item.cp = cp;
        if (S_ISLNK(st.st_mode)) {
            item.attr.type = HGFC_TYPE_SYMLINK;
        } else if (S_ISREG(st.st_mode)) {
            item.attr.type = HGFC_TYPE_FILE;
            total_ += (uint64)st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            item.attr.type = HGFC_TYPE_DIRECTORY;
        } else {
            Fail(HGFC_E_LOCAL_DIR, kMsgNoGetType);
            return false;
        }
        queue_.push_back(item);
        if (item.attr.type != HGFC_TYPE_DIRECTORY) {
            return true;
        }
        DIR *d = opendir(local.c_str());
        if (d == nullptr) {
            Fail(HGFC_E_LOCAL_DIR, kMsgNoScanDir);
            return false;
        }
        // The names are collected and the directory closed before descending, so a deep tree does
        // not hold one open directory per level.
        std::vector<std::string> names;
        for (struct dirent *e; (e = readdir(d)) != nullptr;) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
        for (const std::string &name : names) {
            std::string precomposed;
            // The guest name uses the precomposed form, while the local path below keeps the name
            // exactly as readdir gave it, because that is what later opens the file. The + 1 is
            // the separating NUL.
            if (!ConvertComponent(name, false, &precomposed) ||
                cp.size() + 1 + precomposed.size() > kMaxCPName) {
                Fail(HGFC_E_NAME, kMsgTooLongRemote);
                return false;
            }
            if (!QueueLocal(local + "/" + name, cp + '\0' + precomposed)) {
                return false;
            }
        }
        return true;
    }

    void HostToGuestItem()
    {
        switch (current_.attr.type) {
        case HGFC_TYPE_DIRECTORY: {
            size_t len = HGFC_BuildCreateDir(buf_.data(), current_.cp.data(), current_.cp.size());
            if (len == 0) {
                return Fail(HGFC_E_NAME, kMsgTooLongRemote);
            }
            return Send(len, 0, [this](uint32 status, const char *, size_t) {
                // A directory that already exists on the guest is merged into, and its attributes
                // are still set.
                if (status != 0 && status != HGFC_STATUS_FILE_EXISTS) {
                    return Fail((int)status, kMsgNoGuestDir, "", status);
                }
                SetGuestAttr();
            });
        }
        case HGFC_TYPE_SYMLINK:
            return SendLink();
        default:
            return SendFile();
        }
    }

    void SendLink()
    {
        if (options_ & HGFC_OPT_SKIP_LINKS) {
            return NextItem();
        }
        std::vector<char> target(kMaxCPName + 1);
        ssize_t n = readlink(current_.local.c_str(), target.data(), target.size());
        if (n < 0) {
            return Fail(HGFC_E_NOT_FOUND, kMsgNoLocalLink);
        }
        // readlink cuts a long target without an error and adds no NUL. The buffer is one byte
        // larger than the limit, so a completely filled buffer means 6145 bytes or more, and the
        // target is refused instead of being sent cut short.
        if ((size_t)n >= target.size()) {
            return Fail(HGFC_E_NAME, kMsgLinkTooLong);
        }
        // Targets travel like names, with NUL as the separator: "../lib/a" is sent as "..\0lib\0a"
        // with the length unchanged.
        CPNameUtil_CharToNul(target.data(), (size_t)n, '/');
        size_t len = HGFC_BuildCreateSymlink(buf_.data(), current_.cp.data(), current_.cp.size(),
                                             target.data(), (size_t)n);
        if (len == 0) {
            return Fail(HGFC_E_NAME, kMsgLinkTooLong);
        }
        Send(len, HGFC_TIMEOUT, [this](uint32 status, const char *, size_t) {
            if (status == 0) {
                return SetGuestAttr();
            }
            if (status == HGFC_STATUS_PROTOCOL_ERROR || status == HGFC_STATUS_OPERATION_NOT_SUPPORTED) {
                if (options_ & HGFC_OPT_SKIP_LINKS) {
                    return NextItem();
                }
                return Fail((int)status, kMsgLinkNotSupported, "", status);
            }
            Fail((int)status, kMsgNoGuestLink, "", status);
        });
    }

    void SendFile()
    {
        // The item was queued as a regular file. If a link has taken its place since, the open
        // fails instead of sending the file it points to.
        localFd_ = open(current_.local.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (localFd_ < 0) {
            return Fail(StatusOfErrno(errno), kMsgNoLocalReadOpen);
        }
        OpenRemote((options_ & HGFC_OPT_MODE_EXTRA) ? 5 : 1, 4, [this] { WriteChunk(); });
    }

    void WriteChunk()
    {
        // Chosen anew for every chunk, because a fallback to the older write in the middle of a
        // file also changes how much one request may carry.
        uint32 size = writeOp_ == HGFC_OP_WRITE_V3 ? HGFC_READ_SIZE_V3 : HGFC_READ_SIZE_V1;
        std::vector<char> data(size);
        ssize_t n = 0;
        // The position is set each time because the guest may have taken less than was read, or a
        // fallback may repeat the chunk. If 1000 bytes were read at offset 0 and 600 written, the
        // next read starts at 600.
        if (lseek(localFd_, (off_t)offset_, SEEK_SET) == (off_t)offset_) {
            n = read(localFd_, data.data(), size);
            if (n < 0) {
                int err = errno;
                CloseLocal();
                return Fail(StatusOfErrno(err), kMsgLocalRead, current_.local);
            }
        }
        if (n == 0) {
            // The guest's attributes are set only after its file is closed, so the write time is
            // not changed by writes that come later.
            return CloseRemote([this] {
                CloseLocal();
                SetGuestAttr();
            });
        }
        chunk_ = (uint32)n;
        size_t len = HGFC_BuildWrite(buf_.data(), writeOp_, (uint32)remoteHandle_, offset_, data.data(), chunk_);
        Send(len, 0, [this](uint32 status, const char *reply, size_t rlen) {
            if (FallBack(&writeOp_, status)) {
                return WriteChunk();
            }
            if (status != 0) {
                return Fail((int)status, kMsgNoWrite, "", status);
            }
            uint32 written;
            if (!HGFC_ParseWrite(writeOp_, reply, rlen, &written)) {
                return Fail(HGFC_E_BAD_REPLY, kMsgNoWrite);
            }
            // The reported count is capped at what was sent, so a reply with a larger number
            // cannot push the offset past data that the guest has not received.
            written = std::min(written, chunk_);
            // A write that makes no progress would be repeated forever with the same offset, so it
            // ends the copy.
            if (written == 0) {
                return Fail(HGFC_E_INTERNAL, kMsgDndNoWrite);
            }
            offset_ += written;
            copied_ += written;
            if (!UpdateProgress(nullptr, "")) {
                return Fail(HGFC_E_INTERNAL);
            }
            WriteChunk();
        });
    }

    void SetGuestAttr()
    {
        struct stat st;
        // The contents are already on the guest at this point, so a source that can no longer be
        // examined costs only the attributes and the copy goes on.
        if (lstat(current_.local.c_str(), &st) != 0) {
            Log("%s: Failed to get timestamps.\n", "HGFileCopyGetLocalAttr");
            Log("%s: Failed to get attributes.\n", "HGFileCopyGetLocalAttr");
            return NextItem();
        }
        HGFileCopyAttr attr = {};
        attr.type = current_.attr.type;
        attr.mask = HGFC_ATTR_CREATE_TIME | HGFC_ATTR_ACCESS_TIME | HGFC_ATTR_WRITE_TIME |
                    HGFC_ATTR_CHANGE_TIME | HGFC_ATTR_SPECIAL_PERMS | HGFC_ATTR_OWNER_PERMS |
                    HGFC_ATTR_GROUP_PERMS | HGFC_ATTR_OTHER_PERMS;
        // No creation time here: the access time stands in for it.
        attr.accessTime = NtTime(st.st_atim);
        attr.creationTime = attr.accessTime;
        attr.writeTime = NtTime(st.st_mtim);
        attr.changeTime = NtTime(st.st_ctim);
        // The four groups are cut from the mode three bits at a time: 01755 gives special 1, owner
        // 7, group 5 and other 5.
        attr.specialPerms = (uint8)((st.st_mode >> 9) & 7);
        attr.ownerPerms = (uint8)((st.st_mode >> 6) & 7);
        attr.groupPerms = (uint8)((st.st_mode >> 3) & 7);
        attr.otherPerms = (uint8)(st.st_mode & 7);
        SendSetAttr(attr);
    }

    void SendSetAttr(const HGFileCopyAttr &attr)
    {
        size_t len = HGFC_BuildSetAttr(buf_.data(), setAttrOp_, &attr, current_.cp.data(), current_.cp.size());
        // Attributes are best effort: neither a request that cannot be built nor a refusal by the
        // guest stops the copy. Only a transport error does, through Deliver.
        if (len == 0) {
            return NextItem();
        }
        Send(len, HGFC_TIMEOUT, [this, attr](uint32 status, const char *, size_t) {
            if (FallBack(&setAttrOp_, status)) {
                return SendSetAttr(attr);
            }
            NextItem();
        });
    }

public:
    Direction direction_;
    // Changes during the copy: "Yes to all" adds the replace option for the items that follow.
    uint32 options_;
    HGFileCopySendFn send_;
    void *sendData_;
    HGFileCopyDoneFn done_;
    void *completionData_;
    // Shared by all requests. A new one may be built only after the reply to the previous one has
    // arrived, which the single outstanding request ensures.
    std::vector<char> buf_;
    // The five op fields start with the newest form of each request and drop to the older one
    // independently, so a guest that lacks one new request still gets the others.
    uint32 getAttrOp_ = HGFC_OP_GETATTR_V2;
    uint32 setAttrOp_ = HGFC_OP_SETATTR_V2;
    uint32 searchReadOp_ = HGFC_OP_SEARCH_READ_V2;
    uint32 readOp_ = HGFC_OP_READ_V3;
    uint32 writeOp_ = HGFC_OP_WRITE_V3;
    // A handle is any 32-bit value, so a wider signed type is needed to keep -1 for "no file
    // open".
    int64 remoteHandle_ = -1;
    int localFd_ = -1;
    uint64 offset_ = 0;
    // Size of the chunk just sent, which the reply handler needs as the upper limit for the
    // written count.
    uint32 chunk_ = 0;
    uint64 total_ = 0;
    uint64 copied_ = 0;
    std::deque<Item> queue_;
    Item current_;
    bool haveCurrent_ = false;
    // Items created and completed before the current one, kept for the removal that the remove-all
    // option asks for after a failure.
    std::vector<Item> finished_;
    std::vector<DirFrame> stack_;
    std::string prefix_;
    std::string skipPrefix_;
    std::string errorMsg_;
    std::string errorArg_;
    std::function<void()> nextStep_;
    LocalTree local_;
    bool modal_ = false;
    void *lazy_ = nullptr;
    int lastPercent_ = -1;
    bool lastCancellable_ = true;
    VmTimeType lastUpdate_ = 0;
    bool removeOnFailure_ = false;
    bool completionCalled_ = false;
    int failStatus_ = 0;
    ReplyFn onReply_;
    bool rawTransport_ = false;
    // True while send_ is on the stack. It tells OnReply to keep the answer and Pump not to delete
    // the object.
    bool inSend_ = false;
    bool pending_ = false;
    bool pendingOk_ = false;
    std::string pendingReply_;
    bool ended_ = false;
    bool wantNext_ = false;
    std::vector<std::string> listNames_;
};

void Copy::GetFile(const char *localPath, const char *guestPath)
{
    StartProgress(kMsgPrepareRead);
    std::string cp;
    if (localPath == nullptr || *localPath == '\0' || !GuestPathToCP(guestPath, &cp)) {
        return Fail(HGFC_E_NAME, kMsgTooLong);
    }
    std::string local = localPath;
    // The root is the folder that holds the item: "/tmp/in/a" gives "/tmp/in", and a bare name
    // gives the current directory. The folder itself may be reached through links; what lies below
    // it is opened without following them.
    local_.SetRoot(local.find('/') == std::string::npos ? "." : local.substr(0, local.rfind('/')));
    prefix_.clear();
    LookUp(cp, local, [this] { NextItem(); });
}

void Copy::PutFile(const char *localPath, const char *guestPath)
{
    StartProgress(kMsgPrepareWrite);
    std::string cp;
    if (localPath == nullptr) {
        return Fail(HGFC_E_NOT_FOUND);
    }
    if (!GuestPathToCP(guestPath, &cp)) {
        return Fail(HGFC_E_NAME, kMsgTooLongRemote);
    }
    // The local tree is walked completely before the first request. On false, QueueLocal has
    // already called Fail, so nothing more may be started here.
    if (QueueLocal(localPath, cp)) {
        NextItem();
    }
}

void Copy::PutList(const char *localList, size_t localLen, const char *guestList, size_t guestLen,
                   const char *guestDir, size_t guestDirLen)
{
    StartProgress(kMsgPrepareWrite);
    std::string guest = guestList != nullptr ? std::string(guestList, guestLen) : "";
    // The terminators at the end would otherwise read as further, empty names. The separators
    // between the names stay.
    while (!guest.empty() && guest.back() == '\0') {
        guest.pop_back();
    }
    if (localList == nullptr || guestList == nullptr || !ToFormC(guest, &guest)) {
        return Fail(HGFC_E_NAME);
    }
    std::string dir = guestDir != nullptr ? std::string(guestDir, guestDirLen) : "";
    while (!dir.empty() && dir.back() == '\0') {
        dir.pop_back();
    }
    size_t lat = 0, gat = 0;
    // Both lists are walked in step, one name each per turn, and an empty local name ends the
    // walk. With local "/u/a\0/u/b\0" and guest "a\0b", the first turn pairs "/u/a" with "a" and
    // moves to offsets 5 and 2, where "/u/b" meets "b".
    while (lat < localLen && localList[lat] != '\0') {
        std::string local(localList + lat, strnlen(localList + lat, localLen - lat));
        lat += local.size() + 1;
        // Every local name needs a guest name, so a guest list that is too short is an error.
        // Guest names left over at the end are ignored.
        if (gat >= guest.size()) {
            return Fail(HGFC_E_NAME);
        }
        std::string rel(guest.data() + gat, strnlen(guest.data() + gat, guest.size() - gat));
        gat += rel.size() + 1;
        std::vector<char> cpBuf(kMaxCPName + 1);
        int n = CPNameFromPosixPathUnescaped(rel.c_str(), cpBuf.size(), cpBuf.data());
        if (rel.empty() || n <= 0) {
            return Fail(HGFC_E_NAME);
        }
        // The guest folder is already a NUL-separated name, so it is joined with a NUL: "C\0tmp"
        // and "a" give "C\0tmp\0a". Without a folder the converted name stands alone.
        std::string cp = dir.empty() ? std::string(cpBuf.data(), (size_t)n)
                                     : dir + '\0' + std::string(cpBuf.data(), (size_t)n);
        if (cp.size() > kMaxCPName) {
            return Fail(HGFC_E_NAME, kMsgTooLongRemote);
        }
        if (!QueueLocal(local, cp)) {
            return;
        }
    }
    NextItem();
}

void Copy::GetList(const char *localDir, const DynBufArray *names)
{
    StartProgress(kMsgPrepareRead);
    size_t count = names != nullptr ? DynBufArray_Count(names) : 0;
    if (count == 0) {
        return Fail(HGFC_E_NAME);
    }
    std::string dest = localDir != nullptr ? localDir : "";
    if (dest.empty()) {
        // No destination: a staging folder of the user's own (0700, below their 0700 root).
        char *staging = DnD_CreateStagingDirectory();
        if (staging == nullptr) {
            return Fail(HGFC_E_INTERNAL);
        }
        dest = staging;
        free(staging);
    }
    if (dest.back() != '/') {
        dest += '/';
    }
    // Creates the last component only, so the parent has to exist. An existing item is accepted
    // here, and the stat below then insists that it is a directory or a link to one.
    if (mkdir(dest.c_str(), 0777) != 0 && errno != EEXIST) {
        return Fail(HGFC_E_NOT_FOUND);
    }
    struct stat st;
    if (stat(dest.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Fail(HGFC_E_NOT_FOUND);
    }
    local_.SetRoot(dest);
    const DynBuf *bufs = reinterpret_cast<const DynBuf *>(names->buf.data);
    for (size_t i = 0; i < count; i++) {
        std::string cp(bufs[i].data != nullptr ? bufs[i].data : "", bufs[i].size);
        // Trailing NULs are dropped so that LastComponent finds the item's own name. A name that
        // ends up empty is refused later by LocalComponent.
        while (!cp.empty() && cp.back() == '\0') {
            cp.pop_back();
        }
        if (cp.size() > kMaxName) {
            return Fail(HGFC_E_NAME, kMsgTooLong);
        }
        listNames_.push_back(cp);
    }
    // The trailing slash added above matters: names are appended to the prefix directly, and
    // SearchClose cuts back to the last slash.
    prefix_ = dest;
    LookUpListed(0);
}

}  // namespace

// Both callbacks can run before this function returns, for instance on a bad path or with a send
// function that answers at once. The caller's data must therefore be ready beforehand.
void HGFileCopy_GetFile(const char *localPath, const char *guestPath, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options)
{
    Copy *copy = new Copy(GUEST_TO_HOST, options, send, sendData, done, completionData);
    copy->GetFile(localPath, guestPath);
    // Handles what the start left behind, a kept reply, a wanted item or an early failure, and
    // frees the object if the copy is already over.
    copy->Pump();
}

void HGFileCopy_PutFile(const char *localPath, const char *guestPath, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options)
{
    Copy *copy = new Copy(HOST_TO_GUEST, options, send, sendData, done, completionData);
    copy->PutFile(localPath, guestPath);
    copy->Pump();
}

void HGFileCopy_PutList(const char *localList, size_t localLength, const char *guestList,
                        size_t guestLength, const char *guestDir, size_t guestDirLength,
                        HGFileCopySendFn send, void *sendData, HGFileCopyDoneFn done,
                        void *completionData, uint32 options)
{
    Copy *copy = new Copy(HOST_TO_GUEST, options, send, sendData, done, completionData);
    copy->PutList(localList, localLength, guestList, guestLength, guestDir, guestDirLength);
    // Needed even when PutList has failed, since this is where the ended copy is freed.
    copy->Pump();
}

void HGFileCopy_GetList(const char *localDir, const DynBufArray *guestNames, HGFileCopySendFn send,
                        void *sendData, HGFileCopyDoneFn done, void *completionData,
                        uint32 options)
{
    Copy *copy = new Copy(GUEST_TO_HOST, options, send, sendData, done, completionData);
    copy->GetList(localDir, guestNames);
    copy->Pump();
}
