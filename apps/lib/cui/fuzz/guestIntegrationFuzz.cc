// What a guest publishes and answers for guest-host integration, as the guest aspect reads
// it: each input line "K PATH=VALUE" sets PATH below the area K names (a: host shell action
// requests, m: the launch-menu change tree, l: a launch-menu answer, h: a handler answer,
// f: a file-information answer). The watchers run, then the readers of the three answers.
// Nothing may stop the program, and only icons of exactly width * height * 4 bytes are kept.
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <string>

#include "cuiGlobal.h"
#include "cuiTestDb.h"
#include "cuiVMGuestDUDO.h"
#include "dudoError.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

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

    ombrix::test::CuiTestDb db;
    cui::VMGuestDUDO guest(cui::NewCtx(), kVM.c_str());
    size_t actions = 0;
    guest.hostShellAction.connect(
        [&](const cui::ShellAction &, const std::list<utf::string> &) { actions++; });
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
