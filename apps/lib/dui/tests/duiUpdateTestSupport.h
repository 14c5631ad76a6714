// The repository stand-in the update controller's tests serve, and the delegate they play.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../../../lib/cdsClient/tests/cdsRepoPeer.h"
#include "cdsClient.h"
#include "duiGlue.h"
#include "duiProgress.h"
#include "duiTrackableProxy.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"
#include "foundationValues.h"
#include "keychain.h"
#include "ordinaryAccount.h"
#include "pollRegistry.h"
#include "preference.h"
#include "sysctl.h"
#include "systemConfiguration.h"
#include "testSupport.h"

namespace duiUpdateTest {

// The tools of a guest family ("windows", "linux", "freebsd") of build 77.
inline std::string ToolsBulletin(const std::string &family)
{
    const std::string id = "t" + family + "77";
    return R"({"id": ")" + id + R"(", "summary": "Tools",
    "products": [{"productId": "tools-)" +
           family + R"(", "version": "2.0.1", "build": 77, "arch": "i386"}],
    "components": [{"id": ")" +
           id + R"(c", "content": "ombrix/mac-pkg", "payload": "tools.pkg",
      "archive": "a/meta/tools-)" +
           family + R"(.tar", "path": "tools-)" + family +
           R"(.tar", "bundleId": "com.ombrix.tools-)" + family + R"(", "pkgName": "tools.pkg",
      "product": {"productId": "tools-)" +
           family + R"(", "version": "1.2.3", "build": 100}}]})";
}

// Bulletins of the repository below: the Windows tools, a newer release of the product (3.1.0,
// build 4242), an announcement of a release with only a web page, and the antivirus package.
const std::string kToolsBulletin = ToolsBulletin("windows");
const char kProductBulletin[] = R"({"id": "halvar-3.1.0", "summary": "Ombrix Halvar 3.1.0",
    "description": "<p>notes</p>",
    "products": [{"productId": "halvar", "version": "3.1.0", "build": 4242, "arch": "i386"}],
    "components": [{"id": "halvar-3.1.0c", "content": "ombrix/mac-pkg", "payload": "halvar.pkg",
      "archive": "a/meta/halvar.tar", "path": "halvar.tar",
      "bundleId": "com.ombrix.halvar.application", "pkgName": "halvar.pkg",
      "product": {"productId": "halvar", "version": "3.1.0", "build": 4242}}]})";
const char kAnnouncementBulletin[] = R"({"id": "halvar-3.1.0", "summary": "Ombrix Halvar 3.1.0",
    "website": "https://server.example/notes",
    "products": [{"productId": "halvar", "version": "3.1.0", "build": 4242, "arch": "i386"}],
    "components": []})";
const char kAntivirusBulletin[] = R"({"id": "av1", "summary": "Antivirus",
    "products": [{"productId": "halvar-antivirus-windows", "version": "1.0.0", "build": 5, "arch": "i386"}],
    "components": [{"id": "av1c", "content": "ombrix/mac-pkg", "payload": "av.pkg",
      "archive": "a/meta/av.tar", "path": "av.tar", "bundleId": "com.ombrix.antivirus",
      "pkgName": "av.pkg",
      "product": {"productId": "halvar-antivirus-windows", "version": "1.0.0", "build": 5}}]})";

// The archive of a package for the installer stand-in; filler makes its download take many
// reads, so that a stalled download stops inside it.
inline std::string Package(const std::string &archive, const std::string &pkg,
                           const std::string &bundleId, const std::string &version)
{
    return "\"" + archive + R"(": {"files": [{"name": ")" + pkg + R"(", "text": "{\"id\": \")" +
           bundleId + R"(\", \"name\": \")" + pkg + R"(\", \"version\": \")" + version +
           R"(\", \"lines\": [\"installer:%0.5\", \"installer: The install was successful.\"]}"},
           {"name": "filler", "text": ")" +
           std::string(256 * 1024, 'x') + "\"}]}";
}

// The repository stand-in as the product reaches it, the way an administrator points the
// product at a repository: the configuration's default repository is the stand-in's address
// (HTTPS), and the stand-in's test CA is the root-certificate file of the install root
// ($OMBRIX_ROOT), which also holds the installer stand-ins. The configuration is initialised
// for the repository's life where nobody had. Downloads run on the main poll loop.
class ServedRepository {
public:
    // root: the install root the test already uses, or empty for one of the repository's own.
    explicit ServedRepository(const std::string &root = "")
        : root_(root.empty() ? ownRoot_.path() : root)
    {
        CdsClient_GlobalInit();
        SCDictionaryRef none = SCDictionary_Create();
        SCDynamicStore_SetTestProxies(none);
        SCDictionary_Release(none);
        if (root.empty()) {
            rootEnv_.emplace("OMBRIX_ROOT", root_.c_str());
        }
        const std::string support = root_ + "/Library/Application Support/Ombrix Halvar";
        ombrix::test::RunTool(
            "mkdir -p '" + root_ + "/usr/sbin' '" + root_ + "/Library/Receipts' '" + root_ +
            "/tmp' '" + support + "' '" + root_ +
            "/var/db/ombrix-pkgutil' && cp " + ombrix::test::ShellQuoted(INSTALLER_PEER) + " " + ombrix::test::ShellQuoted(PKGUTIL_PEER) + " '" + root_ +
            "/usr/sbin/' && touch '" + root_ + "/Library/Receipts/InstallHistory.plist' && cp '" +
            certs().ca.certFile + "' '" + support + "/mozilla-root-certs.crt'");
        char *previous = Preference_GetString(nullptr, kDefaultRepositoryKey);
        previous_ = previous != nullptr ? previous : "";
        free(previous);
        SetDefaultRepository(peer_.Url("/"));
        if (DefaultRepository() != peer_.Url("/")) {
            // The configuration is read only once initialised: for as long as this lives.
            Preference_IDontWantPoll();
            Preference_Init();
            initialisedPreferences_ = true;
            SetDefaultRepository(peer_.Url("/"));
        }
        Serve(kToolsBulletin);
    }
    ~ServedRepository()
    {
        if (initialisedPreferences_) {
            Preference_Exit();
        } else {
            SetDefaultRepository(previous_);
        }
        SCDynamicStore_ClearTestProxies();
        SecKeychain_ClearTestItems();
        CdsClient_GlobalCleanup();
    }
    ServedRepository(const ServedRepository &) = delete;
    ServedRepository &operator=(const ServedRepository &) = delete;

    bool started() const { return peer_.started(); }
    // Serves the bulletins (JSON records separated by commas) with every package above, the
    // Windows, Linux and FreeBSD tools among them.
    void Serve(const std::string &bulletins)
    {
        std::string payloads =
            Package("a/meta/halvar.tar", "halvar.pkg", "com.ombrix.halvar.application",
                    "3.1.0.4242") +
            "," + Package("a/meta/av.tar", "av.pkg", "com.ombrix.antivirus", "1.0.0.5");
        for (const char *family : {"windows", "linux", "freebsd"}) {
            payloads += "," + Package(std::string("a/meta/tools-") + family + ".tar", "tools.pkg",
                                      std::string("com.ombrix.tools-") + family, "1.2.3.100");
        }
        const std::string json =
            R"({"index": [{"name": "Ombrix", "code": "OBX", "patchUrl": "a", "indexfile": "v.xml"}],
  "vendorIndexes": {"a/v.xml": [{"productId": "halvar", "version": "2.0.0", "url": "meta/m.gz"}]},
  "payloads": {)" +
            payloads + R"(}, "metadata": {"a/meta/m.gz": {"bulletins": [)" + bulletins + "]}}}";
        const std::string spec = scratch_.write("repo.json", json);
        ombrix::test::RunTool("python3 " + ombrix::test::ShellQuoted(cdstest::SourceRoot() + "/peers/repo/makeRepo.py") +
                              " --root '" + peer_.root() + "' --spec '" +
                              spec + "'");
    }
    // The stand-in's faults by request path, e.g. {"/a/meta/tools-windows.tar": {"status": 503}}.
    void SetFaults(const std::string &json) const { peer_.SetFaults(json); }
    const std::string &root() const { return root_; }
    // The installer stand-in's receipt of the package ("" when it is not installed); a
    // receipt written here is a version the host has installed, an empty one none.
    std::string Receipt(const std::string &bundleId) const
    {
        std::ifstream in(ReceiptPath(bundleId));
        std::string line;
        std::getline(in, line);
        return line;
    }
    void SetReceipt(const std::string &bundleId, const std::string &version) const
    {
        if (version.empty()) {
            unlink(ReceiptPath(bundleId).c_str());
        } else {
            std::ofstream(ReceiptPath(bundleId)) << version << "\n";
        }
    }
    // Runs the main poll loop until the condition holds (false after about 30 s).
    static bool RunUntil(const std::function<bool()> &done)
    {
        for (int i = 0; i < 3000 && !done(); i++) {
            Poll_LoopTimeout(FALSE, NULL, POLL_CLASS_MAIN, 10000);
        }
        return done();
    }

    // What the product logs once for each component manager it makes.
    static constexpr const char *kMade = "componentMgrForVersion:build:]: Update repository is";
    // What the download client logs when a component's download begins.
    static std::string Begun(const std::string &component)
    {
        return "Download has begun for " + component + ".";
    }

private:
    static constexpr const char *kDefaultRepositoryKey = "componentMgr.defaultRepository";
    static void SetDefaultRepository(const std::string &url)
    {
        Preference_SetFromString((std::string(kDefaultRepositoryKey) + "=" + url).c_str(), TRUE);
    }
    static std::string DefaultRepository()
    {
        char *url = Preference_GetString(nullptr, kDefaultRepositoryKey);
        const std::string text = url != nullptr ? url : "";
        free(url);
        return text;
    }
    static cdstest::RepoCerts &certs()
    {
        static cdstest::RepoCerts certs;
        return certs;
    }
    std::string ReceiptPath(const std::string &bundleId) const
    {
        return root_ + "/var/db/ombrix-pkgutil/" + bundleId;
    }

    ombrix::test::TempDir ownRoot_;
    ombrix::test::TempDir scratch_;
    std::string root_;
    std::string previous_;
    bool initialisedPreferences_ = false;
    std::optional<ombrix::test::ScopedEnv> rootEnv_;
    cdstest::RepoPeer peer_{&certs().server};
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
    DUITrackableProxySlot proxy_;
};

// The progress items of downloads as the progress window hears of them; the items are kept
// until the watcher goes.
class ProgressWatcher : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DUIUpdateTestProgressWatcher", &NSObject::Class(),
            {{"added:", "v@:@", [](id self, NSInvocation &inv) {
                  auto *note = static_cast<NSNotification *>(inv.arguments()[0].object);
                  NSDictionary *info = note != nullptr ? note->userInfo() : nullptr;
                  auto *item = info != nullptr ? dynamic_cast<DUIProgress *>(info->objectForKey(
                                                     DUIProgressMgrNewProgressKey))
                                               : nullptr;
                  if (item != nullptr) {
                      static_cast<ProgressWatcher *>(self)->items.push_back(
                          static_cast<DUIProgress *>(item->retain()));
                  }
                  return NSArgument();
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    ProgressWatcher()
    {
        NSNotificationCenter::defaultCenter()->addObserver(
            this, sel_registerName("added:"), DUIProgressMgrNewProgressNotification, nullptr);
    }
    ~ProgressWatcher() override
    {
        NSNotificationCenter::defaultCenter()->removeObserver(this);
        for (DUIProgress *item : items) {
            item->release();
        }
    }
    // The last item has received part of its download.
    bool Downloading() const { return !items.empty() && items.back()->percent() > 0; }

    std::vector<DUIProgress *> items;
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
