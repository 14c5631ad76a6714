// Answer-file templates: a choice byte, the text template up to a zero byte, then the XML
// template. Filling them never crashes, whatever the files hold.
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "autoinstallGuestWindows.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char *const kGuests[] = {"winXPPro", "win2000Pro", "winNetStandard",
                                          "winVista-64"};
    fuzz::Prepare();
    fuzz::Input in(data, size);
    uint8_t choice = in.Byte();
    std::string text = in.Piece();
    std::string xml = in.Rest();
    if (!fuzz::WriteFile("fuzz-unattend.txt", (const uint8_t *)text.data(), text.size()) ||
        !fuzz::WriteFile("fuzz-unattend.xml", (const uint8_t *)xml.data(), xml.size())) {
        return 0;
    }
    bool withValues = (choice & 0x10) != 0;
    AutoInstall_PrepareAnswerFileEx("fuzz-unattend.txt", "fuzz-unattend.xml",
                                    withValues ? "KEY-1" : "", withValues ? "Jane & <Co>" : "",
                                    withValues ? "pw" : "", kGuests[choice & 3], "./",
                                    (choice & 0x20) != 0, NULL);
    remove("winnt.sif");
    remove("autoun~0.xml");
    return 0;
}
