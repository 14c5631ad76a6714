// What a guest publishes and answers for guest-host integration, as the guest aspect reads
// it: each input line "K PATH=VALUE" sets PATH below the area K names (a: host shell action
// requests, m: the launch-menu change tree, l: a launch-menu answer, h: a handler answer,
// f: a file-information answer). The watchers run, every request goes to the guest
// application manager of a VM with one share, then the readers of the three answers run.
// Nothing may stop the program, only icons of exactly width * height * 4 bytes are kept, the
// host opens only web and mail URIs, and no file outside the share.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "cuiGlobal.h"
#include "cuiGuestAppMgr.h"
#include "cuiVM.h"
#include "cuiVMGuestDUDO.h"
#include "cuiVMStatusDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "vmNodesFeed.h"

namespace {

const std::string kVM = "/vm/#abc/";

// The share "Work" with a link out of it, made once per process below the run's folder.
std::string Share()
{
    static std::string share = [] {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::path root = fs::absolute("guestIntegration-folders");
        fs::create_directories(root / "Work" / "sub", ignored);
        fs::create_directories(root / "Outside", ignored);
        fs::create_symlink(root / "Outside", root / "Work" / "out", ignored);
        return (fs::canonical(root) / "Work").string();
    }();
    return share;
}

// Stops the program on anything the host must not open.
class CheckingGuestAppMgr : public cui::GuestAppMgr {
public:
    using cui::GuestAppMgr::GuestAppMgr;
    void OpenURIOnHost(const utf::string &uri) override
    {
        std::string text = uri.c_str();
        std::string scheme = text.substr(0, text.find(':'));
        for (char &c : scheme) {
            c = char(tolower((unsigned char)c));
        }
        if (scheme != "http" && scheme != "https" && scheme != "mailto") {
            abort();
        }
    }
    void OpenFileOnHost(const utf::string &path) override
    {
        std::error_code error;
        std::string resolved = std::filesystem::weakly_canonical(path.c_str(), error).string();
        if (error || resolved.compare(0, Share().size() + 1, Share() + "/") != 0) {
            abort();
        }
    }
};

class FuzzVM : public cui::VM {
public:
    FuzzVM(const dudo::Ctx &root) : cui::VM(kVM.c_str()), status(root, this) {}
    cui::VMStatus *GetStatus() override { return &status; }
    cui::GuestAppMgr *CreateGuestAppMgr() override { return new CheckingGuestAppMgr(this); }

    cui::VMStatusDUDO status;
};

void PublishShare(ombrix::test::CuiTestDb &db)
{
    std::string e = kVM + "rux/cfgState/val/sharedFolder/#0/";
    db.Set(e + "present", "1");
    db.Set(e + "guestName", "Work");
    db.Set(e + "hostPath", Share());
    db.Set(e + "enabled", "1");
    db.Set(e + "readAccess", "1");
    db.Set(kVM + "rux/cfgState/val/opt/proxyApps/publishToGuest", "1");
}

// The out node of a new command op, "" when it cannot be made.
std::string NewCommand(DudoCtxH peer, const std::string &op)
{
    char rel[DUDO_PATH_BUF_SIZE];
    char element[DUDO_PATH_BUF_SIZE];
    std::string array = kVM + "rux/ghIntegration/cmd/##";
    if (Dudo_NewArrayIndex(peer, array.c_str(), rel) < 0 ||
        Dudo_GetAbsPath(peer, rel, element) < 0) {
        return "";
    }
    std::string cmd = element;
    cmd += cmd.back() == '/' ? "" : "/";
    return Dudo_Set(peer, (cmd + "op").c_str(), op.c_str()) < 0 ? "" : cmd + "op/" + op + "/out/";
}

dudo::Ctx At(const std::string &path)
{
    dudo::Ctx ctx = cui::NewCtx();
    ctx->SetCurrentPath(path.c_str());
    return ctx;
}

template <typename F>
void Read(F read)
{
    try {
        read();
    } catch (const cui::Error &) {
        // A result that does not read ends in the caller's abort.
    }
}

void ReadAnswers(std::map<char, std::string> &areas)
{
    Read([&] { cui::VMGuestDUDO::ReadLaunchMenu(At(areas['l'])); });
    Read([&] {
        cui::GuestApp::FileHandlerList files;
        cui::GuestApp::URLHandlerList urls;
        cui::VMGuestDUDO::ReadHandlers(At(areas['h']), &files, &urls);
    });
    Read([&] {
        utf::string name;
        for (const cui::GuestApp::Icon &icon :
             cui::VMGuestDUDO::ReadFileInfo(At(areas['f']), &name)) {
            if (icon.width <= 0 || icon.height <= 0 || icon.size != icon.data.size() ||
                uint64(icon.width) * uint64(icon.height) * 4 != icon.size) {
                abort();
            }
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string input(reinterpret_cast<const char *>(data), size);

    static auto *shared = new cuifuzz::SharedDb();
    ombrix::test::CuiTestDb &db = shared->Db();
    cuifuzz::SharedDb::Input use(*shared, {kVM});
    PublishShare(db);
    FuzzVM vm(db.root);
    cui::VMGuestDUDO guest(cui::NewCtx(), kVM.c_str());
    guest.hostShellAction.connect(
        sigc::mem_fun(*vm.GetGuestAppMgr(), &cui::GuestAppMgr::HostShellAction));
    guest.launchMenuChanged.connect([](const std::set<utf::string> &) {});
    bool settled = false;
    guest.guestIPChanged.connect([&] { settled = true; });
    // clang-format off
    std::map<char, std::string> areas = {
        {'a', kVM + "rux/ghIntegration/hostShellActions/"},
        {'m', kVM + "rux/ghIntegration/launchMenu/"},
        {'l', NewCommand(db.peer, "getGuestLaunchMenu")},
        {'h', NewCommand(db.peer, "getGuestHandlers")},
        {'f', NewCommand(db.peer, "getGuestFileInfo")},
    };
    // clang-format on
    for (size_t pos = 0; pos < input.size();) {
        size_t end = input.find('\n', pos);
        end = end == std::string::npos ? input.size() : end;
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        size_t equals = line.find('=');
        auto area = line.size() > 2 ? areas.find(line[0]) : areas.end();
        if (area != areas.end() && !area->second.empty() && equals != std::string::npos &&
            equals > 2) {
            db.Set(area->second + line.substr(2, equals - 2), line.substr(equals + 1));
        }
    }
    // The watchers have run once the change that follows all others is heard.
    db.Set(kVM + "guest/guestInfo/config/ip", "192.0.2.1");
    db.RunUntil([&] { return settled; });
    ReadAnswers(areas);
    return 0;
}
