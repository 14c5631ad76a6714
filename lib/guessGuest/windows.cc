// Recognisers of Windows install media: TXTSETUP.SIF, the 9x folders and the "sources"
// files of Vista and later.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "guessInt.h"

namespace {

struct Description {
    const char *text;
    const char *key;
};

const Description kTxtsetupKeys[] = {
    {"Windows Server 2003, Standard", "winNetStandard"},
    {"Windows Server 2003, Enterprise", "winNetEnterprise"},
    {"Windows Server 2003, Web", "winNetWeb"},
    {"Windows Server 2003 Standard x64 Edition", "winNetStandard-64"},
    {"Windows Server 2003 Enterprise x64 Edition", "winNetEnterprise-64"},
    {"Windows Server 2003 for Small Business Server", "winNetBusiness"},
    {"Microsoft Windows XP Professional", "winXPPro"},
    {"Microsoft Windows XP Home Edition", "winXPHome"},
    {"Microsoft Windows XP Professional x64 Edition", "winXPPro-64"},
    {"Windows XP Professional x64 Edition", "winXPPro-64"},
    {"Microsoft Windows 2000 Professional", "win2000Pro"},
    {"Microsoft Windows 2000 Server", "win2000Serv"},
    {"Microsoft Windows 2000 Advanced Server", "win2000AdvServ"},
    {"Windows NT Workstation Version 4.00", "winNT"},
    {"Windows NT Server Version 4.00", "winNT"},
    {"Microsoft Windows XP Professionnel", "winXPPro"},
    {"Microsoft Windows XP \xc3\x89" "dition Familiale", "winXPHome"},
};

// The key of the last "wks_id"/"srv_id" line whose quoted value names a known edition.
const char *TxtsetupKey(const std::string &text)
{
    const char *key = NULL;
    size_t line = text.find('\n');
    while (line != std::string::npos && ++line < text.size()) {
        size_t lf = text.find('\n', line);
        bool idLine = text.compare(line, 6, "wks_id") == 0 || text.compare(line, 6, "srv_id") == 0;
        if (idLine) {
            size_t quote = text.find('"', line);
            if (lf == std::string::npos || quote == std::string::npos || quote > lf) {
                break;
            }
            // The value ends two characters before the line feed (quote and CR).
            if (lf >= quote + 3) {
                std::string value = text.substr(quote + 1, lf - quote - 3);
                for (const Description &row : kTxtsetupKeys) {
                    if (value == row.text) {
                        key = row.key;
                    }
                }
            }
        }
        line = lf;
    }
    return key;
}

// The UI language of the largest number in lang.ini's language section; "" without one.
std::string SetupLanguage(const std::string &langIni)
{
    static const std::string begin = "[Available UI Languages]\r\n";
    static const std::string end = "\r\n[Fallback Languages]";
    size_t start = langIni.find(begin);
    size_t stop = start == std::string::npos ? start : langIni.find(end, start + begin.size());
    if (stop == std::string::npos) {
        return "";
    }
    std::string section = langIni.substr(start + begin.size(), stop - start - begin.size());
    std::string best;
    long bestNumber = 0;
    size_t pos = 0;
    while (pos <= section.size()) {
        size_t next = section.find("\r\n", pos);
        std::string line = section.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            break;
        }
        std::string digits = line.substr(eq + 3);
        char *after;
        long number = strtol(digits.c_str(), &after, 10);
        if (digits.empty() || *after != '\0') {
            break;
        }
        if (best.empty() || number > bestNumber) {
            best = line.substr(0, eq);
            bestNumber = number;
        }
        if (next == std::string::npos) {
            break;
        }
        pos = next + 2;
    }
    return best;
}

void SetLanguage(GuessGuestInfo *info, const std::string &language)
{
    size_t n = std::min(language.size(), sizeof info->language - 1);
    memcpy(info->language, language.data(), n);
    info->language[n] = '\0';
}

enum Release { kNone, kVista, kWin7, kServer };

Release SetupRelease(GuessMedia *media, const std::string &product, const std::string &idwb)
{
    size_t type = product.find("Type=");
    if (type != std::string::npos) {
        size_t cr = product.find('\r', type);
        if (cr == std::string::npos) {
            return kNone;
        }
        return product.substr(type, cr - type).find("Server") != std::string::npos ? kServer
                                                                                   : kNone;
    }
    size_t branch = idwb.find("BuildBranch=");
    if (branch == std::string::npos) {
        return kNone;
    }
    if (idwb.compare(branch + 12, 5, "vista") == 0) {
        return kVista;
    }
    if (idwb.find("win7", branch + 12) != std::string::npos) {
        return kWin7;
    }
    if (GuessMediaDirHasPrefix(media, "sources", "install_Windows Vista")) {
        return kVista;
    }
    if (GuessMediaDirHasPrefix(media, "sources", "install_Windows 7")) {
        return kWin7;
    }
    return kNone;
}

}  // namespace

bool GuessWindowsTxtsetup(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    if (!GuessMediaReadPath(media, "I386/TXTSETUP.SIF", &text) &&
        !GuessMediaReadPath(media, "AMD64/TXTSETUP.SIF", &text)) {
        return false;
    }
    const char *key = TxtsetupKey(text);
    if (key == NULL) {
        return false;
    }
    info->guestKey = key;
    info->variant = GUESS_VARIANT_NONE;
    return true;
}

bool GuessWindows9x(GuessMedia *media, GuessGuestInfo *info)
{
    static const struct {
        const char *dir;
        const char *key;
    } rows[] = {{"win98", "win98"}, {"win95", "win95"}, {"win9x", "winMe"}};
    const char *key = NULL;
    for (const auto &row : rows) {
        if (GuessMediaDirExists(media, row.dir)) {
            key = row.key;
        }
    }
    info->guestKey = key;
    return key != NULL;
}

bool GuessWindowsSetupSources(GuessMedia *media, GuessGuestInfo *info)
{
    std::string product, idwb, lang, ei;
    bool haveProduct = GuessMediaReadPath(media, "sources/product.ini", &product);
    bool haveIdwb = GuessMediaReadPath(media, "sources/idwbinfo.txt", &idwb);
    bool haveLang = GuessMediaReadPath(media, "sources/lang.ini", &lang);
    bool haveEi = GuessMediaReadPath(media, "sources/ei.cfg", &ei);
    std::string language = haveLang ? SetupLanguage(lang) : "";
    SetLanguage(info, language.empty() ? "en-US" : language);
    if (!haveProduct || !haveIdwb || !haveLang) {
        return false;
    }
    Release release = SetupRelease(media, product, idwb);
    size_t arch = idwb.find("BuildArch=");
    if (release == kNone || arch == std::string::npos ||
        idwb.find('\r', arch) == std::string::npos) {
        return false;
    }
    bool is64 = idwb.compare(arch + 10, 5, "amd64") == 0;
    switch (release) {
    case kVista:
        info->guestKey = is64 ? "winvista-64" : "winvista";
        break;
    case kServer:
        info->guestKey = is64 ? "longhorn-64" : "longhorn";
        break;
    default:
        info->guestKey = is64 ? "windows7-64" : "windows7";
        break;
    }
    info->variant = haveEi && ei.find("[VL]\r\n1") != std::string::npos ? GUESS_VARIANT_WINDOWS_VL
                                                                       : GUESS_VARIANT_NONE;
    return true;
}
