// A guest of drag-and-drop version 2 answering the model's commands through the VM process,
// mixed with the user interface's operations, in any order, on a model with a console. The
// input is a stream of chunks (the first 48 count), each a 16-bit little-endian length and
// that many bytes. A first byte of 0xff answers an outstanding command (the next byte: bit 0
// a failure, the rest picks the command; the bytes after it are the names of an "acceptDrag"
// answer's one element), 0xfe writes the feedback node (the rest; unset when empty), 0xfd
// changes the guest's version (the next byte, 0 to 3), any other byte picks an operation.
// Nothing may stop the program, the state stays one of the model's, a guest drag reaches the
// user interface only as a list of names without full paths, and while the guest speaks
// version 1 or 2 a drag query stays outstanding.
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cuiDnDFileList.h"
#include "cuiDnDRpcV2.h"
#include "dndModelFeed.h"
#include "fuzzSupport.h"

namespace {

using cuifuzz::kDnDVM;

// Longer inputs add nothing a sequence of this many steps cannot reach, only time.
const int kMaxChunks = 48;

void Check(bool holds)
{
    if (!holds) {
        abort();
    }
}

// The commands no answer has ended yet, of both queues, in order; each with its operation.
std::vector<std::pair<std::string, std::string>> Outstanding(ombrix::test::CuiTestDb &db)
{
    std::vector<std::pair<std::string, std::string>> commands;
    for (const std::string &element : cuifuzz::DnDCommands(db)) {
        if (db.Get(element + "status").empty()) {
            commands.emplace_back(element, db.Get(element + "op"));
        }
    }
    return commands;
}

void AnswerCommand(ombrix::test::CuiTestDb &db, const uint8 *bytes, size_t length)
{
    const auto commands = Outstanding(db);
    if (length == 0 || commands.empty()) {
        return;
    }
    const auto &[element, op] = commands[(bytes[0] >> 1) % commands.size()];
    Dudo_BeginTransaction(db.peer);
    if (op == "acceptDrag") {
        const std::string at = element + "op/acceptDrag/out/formatData/#1/";
        Dudo_Set(db.peer, (at + "format").c_str(), "CF_HDROP");
        Dudo_SetBinary(db.peer, (at + "data").c_str(), bytes + 1, length - 1);
    }
    Dudo_Set(db.peer, (element + "status").c_str(), (bytes[0] & 1) != 0 ? "error" : "done");
    Dudo_EndTransaction(db.peer, TRUE);
}

void CheckGuestDrag(const CPClipboard *clip)
{
    for (int format = CPFORMAT_TEXT; format < CPFORMAT_MAX; format++) {
        Check(format == CPFORMAT_FILELIST || !CPClipboard_ItemExists(clip, format));
    }
    void *item = nullptr;
    size_t size = 0;
    uint64 total = 1;
    std::string names;
    std::string paths;
    if (CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &item, &size)) {
        Check(DnDFileList::ReadBlocks(item, size, &total, &names, &paths) && total == 0 &&
              paths.empty());
    }
}

bool SpeaksVersion2(ombrix::test::CuiTestDb &db)
{
    const std::string version = db.Get(kDnDVM + "rux/dnd/cap/dndGuestVersion");
    return version == "1" || version == "2";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ombrix::test::CuiTestDb &db = cuifuzz::BeginDnDInput();
    cuifuzz::DnDConsole &console = cuifuzz::DnDConsoleFor(db, "2");
    try {
        cui::dnd::DnD dnd(console.vm, &console.guest, &console.status);
        dnd.ghDragEnter.connect(&CheckGuestDrag);
        size_t at = 0;
        for (int chunks = 0; size - at >= 2 && chunks < kMaxChunks; chunks++) {
            size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            const uint8 *chunk = data + at + 2;
            at += 2 + length;
            const std::string rest(reinterpret_cast<const char *>(chunk) + 1,
                                   length > 0 ? length - 1 : 0);
            if (length == 0) {
                continue;
            } else if (chunk[0] == 0xff) {
                AnswerCommand(db, chunk + 1, length - 1);
            } else if (chunk[0] == 0xfe && rest.empty()) {
                Dudo_Unset(db.peer, cuifuzz::kDnDFeedback.c_str());
            } else if (chunk[0] == 0xfe) {
                db.Set(cuifuzz::kDnDFeedback, rest.substr(0, strnlen(rest.c_str(), rest.size())));
            } else if (chunk[0] == 0xfd) {
                db.Set(kDnDVM + "rux/dnd/cap/dndGuestVersion",
                       std::to_string(rest.empty() ? 0 : uint8_t(rest[0]) % 4));
            } else {
                cuifuzz::OperateDnD(dnd, console.mks, chunk[0], rest);
            }
            cuifuzz::Turn();
            cuifuzz::CheckDnDState(dnd);
            if (SpeaksVersion2(db)) {
                bool querying = false;
                for (const auto &command : Outstanding(db)) {
                    querying = querying || command.second == "acceptDrag";
                }
                Check(querying);
            }
        }
        console.vm.ClearMKS(&console.mks);
        cuifuzz::CheckDnDState(dnd);
    } catch (const cui::Error &) {
    }
    cuifuzz::SweepDnD(db);
    return 0;
}
