// The repository model and the delegate the update controller's tests play.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cuiDownloadMgr.h"
#include "cuiProgressMgr.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationError.h"
#include "foundationValues.h"
#include "sysctl.h"

namespace duiUpdateTest {

class Update : public cui::Component {
public:
    Update(Kind kind, const std::string &id) : kind(kind), id(id) {}
    cui::InstallState GetInstallState() const override { return cui::INSTALL_OLDER; }
    Kind GetKind() const override { return kind; }
    utf::string GetInfoURL() const override { return "https://server.example/notes"; }
    bool IsFlagged() const override { return false; }
    utf::string GetName() const override { return ("Name of " + id).c_str(); }
    utf::string GetDescription() const override { return "<p>notes</p>"; }
    utf::string GetVersion() const override { return "3.1.0"; }
    int GetBuild() const override { return 4242; }
    utf::string GetID() const override { return id.c_str(); }

    Kind kind;
    std::string id;
};

// The repository as the download manager sees it: connects and refreshes at once and holds
// one product update; installing it runs the install hook, then ends as the hook says.
class Repository : public cui::ComponentMgr {
public:
    void SetLocale(const utf::string &) override {}
    int CleanupCache() override { return 0; }
    utf::string GetProductName(cui::ProductType) override { return "Halvar"; }
    utf::string GetProductComponentID(cui::ProductType) override { return "halvar-update"; }
    utf::string GetToolsComponentID(const utf::string &guest) override
    {
        return guest == "windows7" ? "tools-windows" : "";
    }
    utf::string GetToolsComponentIDForBuild(const utf::string &guest) override
    {
        return GetToolsComponentID(guest);
    }
    cui::ComponentPtr GetComponent(const utf::string &id) override
    {
        if (id == "tools-windows" && tools) {
            return tools;
        }
        return update && update->GetID() == id ? update : cui::ComponentPtr();
    }
    void DownloadComponents(const cui::ComponentList &list, cui::AbortSlot abort,
                            cui::DoneSlot done, cui::ProgressSlot) override
    {
        downloads++;
        installHook(list, abort, [this, done] {
            installs++;
            done();
        });
    }
    void RefreshComponentList(cui::AbortSlot, cui::DoneSlot done) override { done(); }
    cui::ComponentList GetComponents() override
    {
        return update ? cui::ComponentList{update} : cui::ComponentList();
    }
    cui::ComponentList GetDownloadingComponents() override { return {}; }
    int GetComponentProgress(const cui::ComponentPtr &) override { return 0; }
    cui::ComponentStatus GetComponentStatus(const cui::ComponentPtr &) override { return status; }
    utf::string GetComponentStatusText(const cui::ComponentPtr &) override { return ""; }
    void CancelDownloads(const cui::ComponentList &, cui::AbortSlot, cui::DoneSlot, bool,
                         const utf::string &) override
    {
    }
    cui::progress::ProgressMgr *GetProgressMgr() override { return progressMgr.get(); }
    void SetProgressMgr(cui::progress::ProgressMgr *mgr) override { progressMgr.reset(mgr); }
    void ConnectClient() override
    {
        state = cui::CONNECTION_CONNECTED;
        connectCompleted.emit(cui::ConnectResult(0, "connected"));
    }
    cui::ConnectionState GetConnectionState() override { return state; }
    cui::ConnectResult GetConnectResult() override { return cui::ConnectResult(0, "connected"); }

    cui::ComponentPtr update{new Update(cui::Component::KIND_DOWNLOADABLE, "halvar-update")};
    cui::ComponentPtr tools;
    cui::ComponentStatus status = cui::STATUS_NONE;
    cui::ConnectionState state = cui::CONNECTION_NONE;
    int downloads = 0;
    int installs = 0;
    std::unique_ptr<cui::progress::ProgressMgr> progressMgr;
};

// The delegate of an installation: how it ended.
class Delegate : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUIUpdateControllerTestDelegate", &NSObject::Class(),
            {{"done:", "v@:@",
              [](id self, NSInvocation &) {
                  static_cast<Delegate *>(self)->ends.push_back("done");
                  return NSArgument();
              }},
             {"aborted:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *context = static_cast<NSMutableDictionary *>(inv.arguments()[0].object);
                  auto *cancelled =
                      dynamic_cast<NSNumber *>(context->objectForKey(DUICBInfoAbortCancelled));
                  auto *error = dynamic_cast<NSError *>(context->objectForKey(DUICBInfoAbortError));
                  static_cast<Delegate *>(self)->ends.push_back(
                      std::string(cancelled != nullptr && cancelled->boolValue() ? "cancelled: "
                                                                                 : "failed: ") +
                      (error != nullptr ? error->localizedDescription() : ""));
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy_); }
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy_); }
    ~Delegate() override { invalidateTrackableProxy(); }

    std::vector<std::string> ends;

private:
    DUITrackableProxy *proxy_ = nullptr;
};

// A process table of the test's own, read in place of the host's while it lives: the host's
// processes, other tests' among them, never count.
class ProcessTable {
public:
    ProcessTable()
    {
        char dir[] = "/tmp/duiUpdateProcsXXXXXX";
        if (mkdtemp(dir) != nullptr) {
            root = dir;
        }
        Sysctl_SetProcRoot(root.c_str());
    }
    ~ProcessTable()
    {
        Sysctl_SetProcRoot(nullptr);
        (void)!system(("rm -rf '" + root + "'").c_str());
    }
    ProcessTable(const ProcessTable &) = delete;
    ProcessTable &operator=(const ProcessTable &) = delete;

    // A process of the short name running as the user.
    void Add(const std::string &name, uid_t uid)
    {
        const std::string folder = root + "/" + std::to_string(nextPid++);
        mkdir(folder.c_str(), 0755);
        Write(folder + "/comm", name + "\n");
        Write(folder + "/status", "Name:\t" + name + "\nUid:\t" + std::to_string(uid) + "\t" +
                                      std::to_string(uid) + "\t0\t0\n");
    }
    void Clear() { (void)!system(("rm -rf '" + root + "'/*").c_str()); }

private:
    static void Write(const std::string &path, const std::string &text)
    {
        if (FILE *out = fopen(path.c_str(), "w")) {
            fputs(text.c_str(), out);
            fclose(out);
        }
    }

    std::string root;
    int nextPid = 100;
};

}  // namespace duiUpdateTest
