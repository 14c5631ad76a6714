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
    static const std::string folder = fuzz::ScratchFolder() + "/";
    static const std::string textPath = folder + "fuzz-unattend.txt";
    static const std::string xmlPath = folder + "fuzz-unattend.xml";
    if (!fuzz::WriteFile(textPath.c_str(), (const uint8_t *)text.data(), text.size()) ||
        !fuzz::WriteFile(xmlPath.c_str(), (const uint8_t *)xml.data(), xml.size())) {
        return 0;
    }
    bool withValues = (choice & 0x10) != 0;
    AutoInstall_PrepareAnswerFileEx(textPath.c_str(), xmlPath.c_str(), withValues ? "KEY-1" : "",
                                    withValues ? "Jane & <Co>" : "", withValues ? "pw" : "",
                                    kGuests[choice & 3], folder.c_str(), (choice & 0x20) != 0,
                                    NULL);
    remove((folder + "winnt.sif").c_str());
    remove((folder + "autoun~0.xml").c_str());
    return 0;
}
