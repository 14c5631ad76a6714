// Opening the medium, the Linux and Unix recognisers, and the description text.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "guessInt.h"
#include "iso9660.h"
#include "msg.h"
#include "str.h"
#include "udf.h"
#include "util.h"

namespace {

// "-64" keys when the medium is for x86-64.
const char *Pick(bool is64, const char *key32, const char *key64)
{
    return is64 ? key64 : key32;
}

// Splits at line feeds and drops one carriage return before each, so Unix and DOS files read
// alike. The result has at least one element: "" gives one empty line, and "a\r\nb\n" gives "a",
// "b" and "".
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The test is <= so that an empty text, or the empty rest after a final line feed, still makes
    // one pass.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    return lines;
}

// Taking front() needs no check, because SplitLines returns at least one line even for an empty
// file.
std::string FirstLine(const std::string &text)
{
    return SplitLines(text).front();
}

// Reads the disc information by position among its non-empty lines: the first is ignored, the
// second is the product and the third the architecture. With "123", "Fedora 8" and "x86_64" the
// key becomes "fedora-64". The info is written only on a match.
bool GuessRedHatDiscInfo(const std::string &discinfo, GuessGuestInfo *info)
{
    std::vector<std::string> lines;
    for (const std::string &line : SplitLines(discinfo)) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    if (lines.size() < 3) {
        return false;
    }
    const std::string &product = lines[1], &arch = lines[2];
    if (arch != "x86_64" && arch != "i386") {
        return false;
    }
    bool is64 = arch == "x86_64";
    struct Row {
        const char *prefix;
        const char *key32, *key64;
    } rows[] = {
        {"Red Hat Enterprise Linux 3", "rhel3", "rhel3-64"},
        {"Red Hat Enterprise Linux 4", "rhel4", "rhel4-64"},
        {"Red Hat Enterprise Linux Client 5", "rhel5", "rhel5-64"},
        {"Red Hat Enterprise Linux Server 5", "rhel5", "rhel5-64"},
        {"Asianux 3.0", "asianux3", "asianux3-64"},
        {"Asianux Server 3 SP1", "asianux3", "asianux3-64"},
        {"Enterprise Linux Enterprise Linux 4", "oraclelinux", "oraclelinux-64"},
        {"Enterprise Linux Server 5", "oraclelinux", "oraclelinux-64"},
        {"Final", "centos", "centos-64"},
        {"Fedora", "fedora", "fedora-64"},
        {"\"Fedora", "fedora", "fedora-64"},
    };
    // Rows are prefixes tried from the top, so a new, longer prefix must stand above a shorter one
    // that also fits it. The table is local, but the keys are string literals and stay valid in
    // the result.
    for (const Row &row : rows) {
        if (StartsWith(product, row.prefix)) {
            info->guestKey = Pick(is64, row.key32, row.key64);
            return true;
        }
    }
    return false;
}

// The first marker that can be read decides. A disc information file with an unknown product ends
// the attempt, and the release notes are not consulted as a second opinion.
bool GuessRedHat(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    if (GuessMediaReadPath(media, ".DISCINFO", &text)) {
        if (!GuessRedHatDiscInfo(text, info)) {
            return false;
        }
    } else if (GuessMediaReadPath(media, "RELEASE-NOTES", &text)) {
        std::string first = FirstLine(text);
        if (StartsWith(first, "Red Hat Enterprise Linux")) {
            // From release notes only 2.1 is accepted under this product name. The spaces around
            // the number keep a text such as "12.1" from matching.
            if (!Contains(first, " 2.1 ")) {
                return false;
            }
            info->guestKey = "rhel2";
        } else if (StartsWith(first, "Red Hat Linux")) {
            info->guestKey = "redhat";
        } else {
            return false;
        }
    } else {
        return false;
    }
    GuessBootCheck(media, {"isolinux"}, info);
    return true;
}

// Needs a vendor and an architecture, and takes the version when there is one. The architecture
// comes from the "arch=" field, not from the folder in which the file was found.
bool GuessMandrivaProductId(GuessMedia *media, GuessGuestInfo *info)
{
    std::string id;
    if (!GuessMediaReadPath(media, "i586/product.id", &id) &&
        !GuessMediaReadPath(media, "x86_64/product.id", &id)) {
        return false;
    }
    if (!StartsWith(id, "vendor=Mandriva")) {
        return false;
    }
    size_t arch = id.find("arch=");
    if (arch == std::string::npos) {
        return false;
    }
    // The offset 5 skips "arch=". The position was found in the text, so it can't pass the end,
    // and a value that is cut short simply compares unequal.
    if (id.compare(arch + 5, 6, "x86_64") == 0) {
        info->guestKey = "mandriva-64";
    } else if (id.compare(arch + 5, 4, "i586") == 0) {
        info->guestKey = "mandriva";
    } else {
        return false;
    }
    size_t at = id.find("version=");
    if (at != std::string::npos) {
        // Skips the 8 characters of "version=" and reads up to a space, comma or line feed:
        // "version=2007.1,arch=i586" gives "2007.1". Without such an end character the count is
        // huge and substr takes the rest of the text.
        at += 8;
        std::string version = id.substr(at, id.find_first_of(" ,\n", at) - at);
        SetVersion(info, version);
        if (StartsWith(version, "2007.")) {
            info->variant = GUESS_VARIANT_MANDRIVA_2007;
        } else if (StartsWith(version, "2008.0")) {
            // A version that fits none of these three tests leaves the variant at 0, while the key
            // and the version text are kept.
            info->variant = GUESS_VARIANT_MANDRIVA_2008_0;
        } else if (Util_CompareDotted(version.c_str(), "2008.1") >= 0) {
            info->variant = GUESS_VARIANT_MANDRIVA_2008_1;
        }
    }
    GuessBootCheck(media, {"isolinux", "i586/isolinux", "x86_64/isolinux"}, info);
    return true;
}

// The product.id route is tried only when VERSION can't be read. A VERSION file that names another
// product or no known architecture ends the attempt.
bool GuessMandriva(GuessMedia *media, GuessGuestInfo *info)
{
    std::string version;
    if (!GuessMediaReadPath(media, "VERSION", &version)) {
        return GuessMandrivaProductId(media, info);
    }
    if (StartsWith(version, "Mandrake")) {
        info->guestKey = "mandrake";
    } else if (StartsWith(version, "Mandriva")) {
        if (Contains(version, "x86_64")) {
            info->guestKey = "mandriva-64";
        } else if (Contains(version, "i586")) {
            info->guestKey = "mandriva";
        } else {
            return false;
        }
    } else {
        return false;
    }
    // Holds for both product names above. The leading space and the trailing dot tie the match to
    // a version such as " 2006.0", and the result stores just "2006".
    if (Contains(version, " 2006.")) {
        SetVersion(info, "2006");
        info->variant = GUESS_VARIANT_MANDRIVA_2006;
    }
    return true;
}

// The start of the text selects a pair of keys and the architecture word picks one of them. If
// either is unknown the function fails before it has written to the info.
bool GuessDebianUbuntu(GuessMedia *media, GuessGuestInfo *info)
{
    std::string disk;
    if (!GuessMediaReadPath(media, ".disk/info", &disk)) {
        return false;
    }
    bool ubuntu = false;
    const char *key32, *key64;
    if (StartsWith(disk, "Debian GNU/Linux 4.0")) {
        key32 = "debian4", key64 = "debian4-64";
    } else if (StartsWith(disk, "Debian GNU/Linux 5.0")) {
        key32 = "debian5", key64 = "debian5-64";
    } else if (StartsWith(disk, "Ubuntu") || StartsWith(disk, "Kubuntu") ||
               StartsWith(disk, "Xubuntu") || StartsWith(disk, "Edubuntu")) {
        key32 = "ubuntu", key64 = "ubuntu-64";
        ubuntu = true;
    } else {
        return false;
    }
    if (Contains(disk, "amd64")) {
        info->guestKey = key64;
    } else if (Contains(disk, "i386")) {
        info->guestKey = key32;
    } else {
        return false;
    }
    if (ubuntu) {
        // Starts from the older desktop variant; the version tests below replace it for server
        // discs and for desktops from 7.10 on. It therefore also stands when no version could be
        // read.
        info->variant = GUESS_VARIANT_UBUNTU_DESKTOP_OLD;
        size_t start = disk.find(' ');
        std::string version;
        if (start != std::string::npos) {
            // The version is the second word of the text: "Ubuntu 7.10 i386" gives "7.10". Each
            // search may end at npos, and that is tested before it is used as a start, since
            // substr throws for a start beyond the end.
            start = disk.find_first_not_of(' ', start);
            size_t end = start == std::string::npos ? start : disk.find_first_of(" \r\n", start);
            if (start != std::string::npos) {
                version = disk.substr(start, end == std::string::npos ? end : end - start);
            }
        }
        if (Contains(disk, "Ubuntu-Server")) {
            info->variant = Util_CompareDotted(version.c_str(), "8.10") < 0
                                ? GUESS_VARIANT_UBUNTU_SERVER_OLD
                                : GUESS_VARIANT_UBUNTU_SERVER;
            // The word "Server" becomes part of the version text, so GuessGuest_GetDescription
            // shows it without looking at the variant.
            SetVersion(info, "Server " + version);
        } else {
            if (Util_CompareDotted(version.c_str(), "7.10") >= 0) {
                info->variant = GUESS_VARIANT_UBUNTU_DESKTOP;
            }
            SetVersion(info, version);
        }
    }
    GuessBootCheck(media, {"isolinux"}, info);
    return true;
}

// Only 10 and 11 have keys of their own. Any other number, including the 0 that atoi gives for a
// missing or non-numeric version, gets the general key.
const char *SlesKey(int version, bool is64)
{
    switch (version) {
    case 10:
        return Pick(is64, "sles10", "sles10-64");
    case 11:
        return Pick(is64, "sles11", "sles11-64");
    default:
        return Pick(is64, "sles", "sles-64");
    }
}

// Returns the next word from *pos on and moves *pos just behind it, so repeated calls walk the
// line. In "VERSION 10.2" the first call gives "VERSION" and leaves 7, the second gives "10.2" and
// leaves 12. At the end it returns "" and stays there.
std::string Word(const std::string &line, size_t *pos)
{
    size_t start = line.find_first_not_of(" \t", *pos);
    if (start == std::string::npos) {
        *pos = line.size();
        return "";
    }
    size_t end = line.find_first_of(" \t", start);
    *pos = end == std::string::npos ? line.size() : end;
    return line.substr(start, *pos - start);
}

// Collects product, version and architecture from lines made of a keyword and a value. The first
// non-empty product and architecture win, while a later VERSION line replaces an earlier one. A
// missing version is tolerated, but a missing product or architecture is not.
bool GuessSuseContent(const std::string &content, GuessGuestInfo *info)
{
    std::string product, arch;
    int version = 0;
    for (const std::string &line : SplitLines(content)) {
        size_t pos = 0;
        std::string first = Word(line, &pos);
        if ((first == "PRODUCT" || first == "NAME") && product.empty()) {
            size_t rest = line.find_first_not_of(" \t", pos);
            product = rest == std::string::npos ? "" : line.substr(rest);
        } else if (first == "VERSION") {
            // atoi stops at the first character that is not a digit, so "10.2" counts as 10.
            version = atoi(Word(line, &pos).c_str());
        } else if ((first == "DEFAULTBASE" || first == "BASEARCHS") && arch.empty()) {
            arch = Word(line, &pos);
        }
    }
    if (product.empty() || arch.empty()) {
        return false;
    }
    bool is64 = arch == "x86_64";
    if (StartsWithAnyCase(product, "SUSE LINUX")) {
        info->guestKey = Pick(is64, "suse", "suse-64");
    } else if (StartsWith(product, "openSUSE")) {
        info->guestKey = Pick(is64, "opensuse", "opensuse-64");
    } else if (StartsWith(product, "SUSE SLE") || StartsWith(product, "SUSE_SLE")) {
        info->guestKey = SlesKey(version, is64);
    } else if (StartsWithAnyCase(product, "Sun Java Desktop")) {
        info->guestKey = "sjds";
    } else if (StartsWithAnyCase(product, "Novell Linux Desktop")) {
        info->guestKey = "nld9";
    } else {
        return false;
    }
    return true;
}

// Compares from the third character on, because the product name follows a two-character lead. For
// "/ SUSE-Linux-SLES 10.1 x86_64" the first word is skipped, "10.1" becomes 10 and the key is
// "sles10-64".
bool GuessSuseProducts(const std::string &products, GuessGuestInfo *info)
{
    std::string text = products.size() > 2 ? products.substr(2) : "";
    bool x86_64 = Contains(products, "x86_64");
    if (StartsWith(text, "SLES9-SLD")) {
        info->guestKey = "nld9";
    } else if (StartsWith(text, "SLES8-SLEC-i386-SUN")) {
        // The enterprise names must be tested before the plain "SUSE-Linux" below, which is a
        // prefix of them as well and would claim them.
        info->guestKey = "sjds";
    } else if (StartsWith(text, "SUSE-Linux-Enterprise") || StartsWith(text, "SUSE-Linux-SLES")) {
        size_t pos = 0;
        Word(text, &pos);
        info->guestKey = SlesKey(atoi(Word(text, &pos).c_str()), x86_64);
    } else if (StartsWithAnyCase(text, "SUSE-Linux")) {
        info->guestKey = x86_64 || Contains(products, "x86-64") ? "suse-64" : "suse";
    } else {
        return false;
    }
    return true;
}

// Tries the marker files first and then the name of an entry in the root. The first file that can
// be read decides alone, even when its content is not recognised.
bool GuessSuse(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    bool found;
    if (GuessMediaReadPath(media, "content", &text)) {
        found = GuessSuseContent(text, info);
    } else if (GuessMediaReadPath(media, "media.1/products", &text)) {
        found = GuessSuseProducts(text, info);
    } else {
        found = GuessMediaDirHasPrefix(media, "", ".S.u.S.E-disk");
        if (found) {
            info->guestKey = "suse";
        }
    }
    if (found) {
        GuessBootCheck(media, {"boot/loader", "boot/i386/loader", "boot/x86_64/loader"}, info);
    }
    return found;
}

bool GuessTurbolinux(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    if (GuessMediaReadPath(media, "README", &text) && StartsWith(text, "Turbolinux")) {
        info->guestKey = "turbolinux";
        return true;
    }
    return false;
}

// The first root entry whose name (any case) is in the table gives its key.
template <typename Row, size_t N>
const Row *FirstRootEntry(GuessMedia *media, const Row (&rows)[N])
{
    GuessMediaDir dir;
    std::string name;
    if (!dir.Open(media, "")) {
        return NULL;
    }
    // The order of the medium's listing decides, not the order of the table. The returned pointer
    // leads into the caller's table, so that table must outlive the call; the callers keep theirs
    // static.
    while (dir.NextName(&name)) {
        for (const Row &row : rows) {
            if (strcasecmp(name.c_str(), row.name) == 0) {
                return &row;
            }
        }
    }
    return NULL;
}

struct NamedKey {
    const char *name;
    const char *key;
};

bool GuessSolaris(GuessMedia *media, GuessGuestInfo *info)
{
    static const NamedKey rows[] = {
        {"Solaris_2.7", "solaris7"},
        {"Solaris_8", "solaris8"},
        {"Solaris_9", "solaris9"},
        {"Solaris_10", "solaris10"},
    };
    const NamedKey *row = FirstRootEntry(media, rows);
    if (row == NULL) {
        return false;
    }
    info->guestKey = row->key;
    // The entry name tells the release but not the bitness, so a Solaris 10 medium reports both
    // keys and leaves the choice to the caller.
    if (strcmp(row->key, "solaris10") == 0) {
        info->guestKey64 = "solaris10-64";
    }
    return true;
}

bool GuessNetWare(GuessMedia *media, GuessGuestInfo *info)
{
    static const NamedKey rows[] = {
        {"netware6", "netware6"},
        {"nw65os", "netware6"},
        {"nw51", "netware5"},
    };
    const NamedKey *row = FirstRootEntry(media, rows);
    if (row == NULL) {
        return false;
    }
    info->guestKey = row->key;
    return true;
}

// Looks first for "amd64" in the first line of the release notes, then for a root folder such as
// "7.0-RELEASE". In that folder a "lib32" directory marks the 64-bit system.
bool GuessFreeBSDRelease(GuessMedia *media, GuessGuestInfo *info)
{
    std::string notes;
    if (GuessMediaReadPath(media, "/RELNOTES.TXT", &notes) &&
        Contains(FirstLine(notes), "amd64")) {
        info->guestKey = "freeBSD-64";
        return true;
    }
    GuessMediaDir root;
    std::string name;
    if (!root.Open(media, "")) {
        return false;
    }
    while (root.NextName(&name)) {
        // The size test must come before the compare: for a name shorter than 8 characters, size()
        // - 8 would wrap around and compare would throw.
        if (StartsWith(name, "7.") && name.size() >= 8 &&
            name.compare(name.size() - 8, 8, "-RELEASE") == 0) {
            info->guestKey = GuessMediaDirExists(media, "/" + name + "/lib32") ? "freeBSD-64"
                                                                               : "freeBSD";
            return true;
        }
    }
    return false;
}

// "/compat1x" is tested only when "/libexec" can't be opened. If "/libexec" opens but lacks the
// 32-bit loader, the search goes on with the release markers.
bool GuessFreeBSD(GuessMedia *media, GuessGuestInfo *info)
{
    GuessMediaDir libexec;
    if (libexec.Open(media, "/libexec")) {
        std::string name;
        while (libexec.NextName(&name)) {
            if (name == "ld-elf32.so.1") {
                info->guestKey = "freeBSD-64";
                return true;
            }
        }
    } else if (GuessMediaDirExists(media, "/compat1x")) {
        info->guestKey = "freeBSD";
        return true;
    }
    return GuessFreeBSDRelease(media, info);
}

// A directory is accepted without touching the disk; its path is first used when a recogniser
// opens a folder. For an image UDF is tried first, and only if that fails does the ISO 9660 probe
// supply the mask for opening.
bool OpenMedia(const char *path, int kind, GuessMedia *media)
{
    media->root = path;
    if (kind == GUESS_MEDIA_DIRECTORY) {
        media->kind = GUESS_MEDIA_DIRECTORY;
        return true;
    }
    media->udf = Udf_Open(path);
    if (media->udf != NULL) {
        media->kind = GUESS_MEDIA_UDF;
        return true;
    }
    uint32 mask = 0;
    Iso9660_Probe(path, &mask);
    media->kind = GUESS_MEDIA_ISO9660;
    return Iso9660_Open(path, mask, ISO9660_MODE_READ, &media->iso) == ISO9660_OK;
}

}  // namespace

int GuessGuest_FromMedia(const char *path, int kind, GuessGuestInfo *result)
{
    if (path == NULL || result == NULL) {
        return GUESS_UNREADABLE;
    }
    GuessMedia media;
    if (!OpenMedia(path, kind, &media)) {
        return GUESS_UNREADABLE;
    }
    // The first recogniser that returns true ends the search, so the order is part of the result.
    // The info is not cleared between attempts, so a recogniser must not write to it before it is
    // sure of its match.
    static bool (*const recognisers[])(GuessMedia *, GuessGuestInfo *) = {
        GuessWindowsTxtsetup, GuessWindows9x, GuessWindowsSetupSources, GuessRedHat,
        GuessMandriva,        GuessDebianUbuntu, GuessSuse,  GuessTurbolinux,
        GuessSolaris,         GuessNetWare,   GuessFreeBSD, GuessTarnPackages,
        GuessTarniReadme,     GuessDarwin,
    };
    // Cleared only after the medium has opened, which keeps the caller's data intact on failure.
    // The zeros also stand for no key, no variant and an empty version.
    memset(result, 0, sizeof *result);
    bool matched = false;
    for (auto recognise : recognisers) {
        if (recognise(&media, result)) {
            matched = true;
            break;
        }
    }
    // The handles may be closed only now, since each GuessMediaDir uses them until its destructor
    // has run. For a directory both are still NULL.
    Udf_Close(media.udf);
    Iso9660_Close(media.iso);
    return matched ? GUESS_MATCHED : GUESS_UNKNOWN;
}

// A version text takes precedence over the variant: "Ubuntu" with "Server 8.10" gives "Ubuntu
// Server 8.10". Without one, three of the variants add a text, and the others give the bare name.
// A NULL name counts as empty and a NULL result as having neither.
char *GuessGuest_GetDescription(const char *guestName, const GuessGuestInfo *result)
{
    if (guestName == NULL) {
        guestName = "";
    }
    if (result != NULL && result->version[0] != '\0') {
        return Str_SafeAsprintf(NULL, "%s %s", guestName, result->version);
    }
    const char *id = NULL;
    switch (result != NULL ? result->variant : 0) {
    case GUESS_VARIANT_UBUNTU_SERVER:
        return Str_SafeAsprintf(NULL, "%s Server", guestName);
    case GUESS_VARIANT_UBUNTU_DESKTOP_OLD:
        id = "@&!*@*@(msg.guessGuest.ubuntuFeistyLower)7.04 or lower";
        break;
    case GUESS_VARIANT_UBUNTU_SERVER_OLD:
        id = "@&!*@*@(msg.guessGuest.ubuntuServerHardyLower)Server 8.04 or lower";
        break;
    default:
        break;
    }
    char *text = id != NULL ? Msg_GetStringSafe(id) : NULL;
    // When there is no message, or it is empty, the name stands alone without a trailing space.
    char *out = text != NULL && text[0] != '\0' ? Str_SafeAsprintf(NULL, "%s %s", guestName, text)
                                                : Str_SafeAsprintf(NULL, "%s", guestName);
    free(text);
    return out;
}
