// Messages of a version 3 guest mixed with the user interface's operations, in any order,
// on a drag-and-drop model with a console. The input is a stream of chunks, each a 16-bit
// little-endian length and that many bytes: a first byte of 0xff hands the rest to the
// protocol's message handler, any other byte picks an operation whose arguments come from
// the rest (positions from its next bytes, a clipboard from the bytes after them, which may
// not parse). Nothing may stop the program and the state stays one of the model's.
#include <stdint.h>

#include <algorithm>
#include <string>

#include "cuiDnDRpcV3.h"
#include "dndModelFeed.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ombrix::test::CuiTestDb &db = cuifuzz::BeginDnDInput();
    cuifuzz::DnDConsole &console = cuifuzz::DnDConsoleFor(db, "3");
    try {
        cui::dnd::DnD dnd(console.vm, &console.guest, &console.status);
        size_t at = 0;
        while (size - at >= 2 && dnd.GetRpc() != nullptr) {
            size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            const uint8 *chunk = data + at + 2;
            at += 2 + length;
            if (length > 0 && chunk[0] == 0xff) {
                auto *rpc = dynamic_cast<cui::dnd::DnDRpcV3 *>(dnd.GetRpc());
                rpc->OnRecvMsg(chunk + 1, length - 1);
            } else if (length > 0) {
                cuifuzz::OperateDnD(
                    dnd, console.mks, chunk[0],
                    std::string(reinterpret_cast<const char *>(chunk + 1), length - 1));
            }
            cuifuzz::CheckDnDState(dnd);
        }
        console.vm.ClearMKS(&console.mks);
        cuifuzz::CheckDnDState(dnd);
    } catch (const cui::Error &) {
    }
    cuifuzz::SweepDnD(db);
    return 0;
}
