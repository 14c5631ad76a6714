// A link from the in-process database to a second DUDO database (a VM process, a remote
// console process or a server) and the mounts of the peer's subtrees into the local tree.
// The object destroys itself when the link reports an error, emitting closed first.
#pragma once

#include "cuiServerKey.h"
#include "dudoError.h"
#include "dudoProxy.h"
#include "utfString.h"

#include <sigc++/sigc++.h>

#include <list>
#include <optional>
#include <vector>

struct IDudoPoll;
struct SSLVerifyParam;

namespace dudoLayout {

namespace rpc {
class Mgr;
class CmdImpl;
}  // namespace rpc

// The local paths of the mounts of the connection entry cnxPath ("/db/connection/#<key>/");
// what cannot be read is logged and left out.
std::vector<utf::string> MountedLocals(const dudo::Ctx &ctx, const utf::string &cnxPath);

class Cnx : public sigc::trackable {
public:
    using DoneSlot = sigc::slot<void>;
    using ErrorSlot = sigc::slot<void, const dudo::Error &>;
    using HostsSlot = sigc::slot<void, std::list<utf::string>>;

    Cnx(const cui::ServerKey &key, rpc::Mgr *mgr, const dudo::Ctx &ctx);
    Cnx(rpc::Mgr *mgr, const dudo::Ctx &ctx);
    // The key and manager are copied; the links of other are not shared.
    Cnx(const Cnx &other);
    Cnx &operator=(const Cnx &) = delete;
    ~Cnx();

    const cui::ServerKey &GetKey() const { return mKey; }
    const utf::string &GetCnxPath() const { return mCnxPath; }
    bool IsSecure() const { return mSecure; }
    bool IsClosing() const { return mClosing; }

    // A server text "host[:port]"; a port outside 1-65535 is part of the host.
    void SetServer(const utf::string &server, const utf::string &user, const utf::string &password);
    // Links to a VM process, or launches its remote console and links to that. Throws
    // dudo::Error.
    void Connect(const utf::string &rmksPath, int rmksFlag, const utf::string &cfgPath,
                 const utf::string &vmPath, bool useDuDo, int logLevel);
    // Replaces the key (whatever follows) and hands the running console a new connection.
    // Throws dudo::Error.
    void ReconnectMKS(const cui::ServerKey &key, const utf::string &cfgPath,
                      const utf::string &vmPath);
    // What MountMKS launches the remote console with when the link is not up yet: the
    // console program, its log level, the VM's configuration on the server and DUDO path,
    // a server of the trq line (no own database link for a local key) and the console's
    // option flag. The program gets them as an argument vector, never through a shell.
    void SetLaunchArgs(const utf::string &rmksPath, int rmksOption, const utf::string &cfgPath,
                       const utf::string &vmPath, bool productLineTrq, int launchOption);
    // done runs once the server's information subtree is mounted.
    void ConnectServer(const DoneSlot &done, const ErrorSlot &error);

    void Mount(const std::vector<utf::string> &remotePaths,
               const std::vector<utf::string> &localPaths, const DoneSlot &done,
               const ErrorSlot &error);
    void Mount(const utf::string &remotePath, const utf::string &localPath, const DoneSlot &done,
               const ErrorSlot &error);
    void Mount(const utf::string &path, const DoneSlot &done, const ErrorSlot &error);
    // A local path without a mount is skipped.
    void Unmount(const std::vector<utf::string> &localPaths, const DoneSlot &done,
                 const ErrorSlot &error);
    void MountVM(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
    void UnmountVM(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
    void MountMKS(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
    void UnmountMKS(const utf::string &vmPath, const DoneSlot &done, const ErrorSlot &error);
    // The server's host paths ("/host2/#<key>/").
    void QueryHosts(const HostsSlot &done, const ErrorSlot &error);

    // Emitted once, at the start of destruction.
    sigc::signal<void> closed;

private:
    void Init();
    utf::string FindMount(const utf::string &localPath);
    void SetCnxPath(const utf::string &path);
    void OnLastError();
    void OnQueryDone(const Glib::RefPtr<rpc::CmdImpl> &cmd, const HostsSlot &done,
                     const ErrorSlot &error);
    // The certificate parameters into params; false when the key has no thumbprint.
    bool CertParams(SSLVerifyParam *params) const;
    utf::string ConsoleArgs(int logLevel) const;
    std::vector<utf::string> MountLocals();

    rpc::Mgr *mMgr;
    IDudoPoll *mPoll = nullptr;
    dudo::Ctx mCtx;
    bool mClosing = false;
    cui::ServerKey mKey;
    utf::string mCnxPath;
    utf::string mMountStatePath;
    utf::string mRmtDbPath;
    bool mSecure = false;
    struct LaunchArgs {
        utf::string rmksPath;
        int rmksOption = 0;
        utf::string cfgPath;
        utf::string vmPath;
        bool productLineTrq = false;
        int launchOption = 0;
    };
    std::optional<LaunchArgs> mLaunch;
    int mRmksHandle = -1;
    int mFd = -1;
};

}  // namespace dudoLayout
