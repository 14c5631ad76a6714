/*
 * Builds the boot medium for an unattended Linux installation, from the answer file to the
 * finished CD image. AutoInstall_PrepareAnswerFileLinux checks the user's values and writes the
 * distribution's answer file into the boot directory, and AutoInstall_MakeFloppyImg_Linux then
 * copies that file onto a floppy image if the distribution reads it from there.
 * AutoInstall_ScanIso or AutoInstall_ScanDisk finds the installer's kernel and RAM disk through
 * isolinux.cfg and puts them, with a new isolinux.cfg, into the isolinux subdirectory.
 * AutoInstall_MakeIso has to come last, because it packs the boot directory and then deletes it.
 * The boot directory is the only state these steps share, and the guest key passed to them has to
 * be the same so that they pick the same entry of kDistros.
 */
#include "autoinstallGuestLinux.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "autoinstallGuest.h"
#include "autoinstallLinuxTemplates.h"
#include "file.h"
#include "fileIO.h"
#include "fsImage.h"
#include "iso9660.h"
#include "log.h"
#include "passwordCrypt.h"
#include "random.h"

namespace {

// How one distribution is given its answers: the file's name, whether it travels on a floppy, and
// the boot options that tell the installer where to look. The name and the options belong
// together: a new file name also has to go into bootOptions where the path is spelled out there.
struct LinuxDistro {
    const char *answerFile;
    const char *customDir;  // directory of the answer file in the boot directory, or null
    bool floppy;
    const char *bootOptions;
};

// The order follows the AUTOINSTALL_DISTRO_ values from 1 on, since FindDistro indexes by value
// minus one. A new distribution needs its entry at the matching place and a case in AnswerText.
const LinuxDistro kDistros[] = {
    {"ks.cfg", nullptr, false, "ks=cdrom:/ks.cfg"},
    {"preseed.cfg", "custom", true,
     "debian-installer/custom-installation=/custom find_preseed=/preseed.cfg auto "
     "preseed/file=/floppy/preseed.cfg automatic-ubiquity noprompt priority=critical "
     "locale=en_US console-setup/modelcode=SKIP"},
    {"autoinst.xml", nullptr, true, "autoyast=device://fd0/autoinst.xml install=device://hdc"},
    {"auto_i~1.cfg", nullptr, true, "auto_install=floppy"},
};

// Null for a guest key that is no known distribution, which callers take as "not supported" or
// "nothing to do".
const LinuxDistro *FindDistro(const char *guestKey)
{
    int index = AutoInstall_GetLinuxDistro(guestKey);
    // AUTOINSTALL_DISTRO_UBUNTU is 2 and so gives kDistros[1], the preseed entry;
    // AUTOINSTALL_DISTRO_NONE is 0 and fails the lower bound.
    return index >= 1 && index <= (int)ARRAYSIZE(kDistros) ? &kDistros[index - 1] : nullptr;
}

// The answer file's path below the boot directory.
std::string AnswerFilePath(const std::string &bootDir, const LinuxDistro &distro)
{
    // With boot directory "/vm/boot", Ubuntu gives "/vm/boot/custom/preseed.cfg" and Red Hat
    // "/vm/boot/ks.cfg". Writer and floppy maker both take the path from here, so they cannot
    // disagree.
    std::string path = bootDir + "/";
    if (distro.customDir != nullptr) {
        path += std::string(distro.customDir) + "/";
    }
    return path + distro.answerFile;
}

bool StartsWithNoCase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Replaces each "%s" of the template by the next value.
std::string Fill(const char *tmpl, const std::vector<std::string> &values)
{
    std::string out;
    size_t next = 0;
    for (const char *p = tmpl; *p != '\0'; p++) {
        // Inserted values are not scanned again, so a password holding "%s" stays as it is. Once
        // the values are used up, a further "%s" is copied literally: "a %s b %s" with the single
        // value "x" gives "a x b %s".
        if (p[0] == '%' && p[1] == 's' && next < values.size()) {
            out += values[next++];
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// Escapes for element text only; quotes are left alone, so the result is not meant for attribute
// values.
std::string XmlText(const std::string &value)
{
    std::string out;
    for (char ch : value) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}

// Within Perl's single quotes just the backslash and the quote itself need escaping: it's becomes
// it\'s.
std::string PerlSingleQuoted(const std::string &value)
{
    std::string out;
    for (char ch : value) {
        if (ch == '\\' || ch == '\'') {
            out += '\\';
        }
        out += ch;
    }
    return out;
}

// Takes over a malloc'ed hash, or null from a failed hash. Null becomes the empty string, which
// the text builders test for as the sign of failure.
std::string TakeCrypt(char *crypted)
{
    std::string text = crypted != nullptr ? crypted : "";
    if (crypted != nullptr) {
        // Overwritten before free, so the hash does not stay behind in the released block.
        memset(crypted, 0, strlen(crypted));
        free(crypted);
    }
    return text;
}

// The checked input of one answer file. Not every format uses all of it: the preseed file has no
// place for rootPassword, and extra reaches only the kickstart file.
struct AnswerValues {
    std::string user;
    std::string fullName;
    std::string userPassword;
    std::string rootPassword;
    std::string extra;
};

// Fills the kickstart template. The nine values are matched to the "%s" marks by position alone,
// so a change to the template's marks needs the same change in this list. The user name is passed
// three times because the template names it in three places.
bool KickstartText(const char *guestKey, const AnswerValues &v, std::string *text)
{
    // Root gets an MD5 hash and the user a DES one. Both are made before anything is filled in, so
    // a failure leaves *text untouched.
    std::string rootCrypt = TakeCrypt(AutoInstallCryptMD5(v.rootPassword.c_str()));
    std::string userCrypt = TakeCrypt(AutoInstallCryptDes(v.userPassword.c_str()));
    if (rootCrypt.empty() || userCrypt.empty()) {
        return false;
    }
    // Asianux has package groups of its own; other Red Hat style guests get the X and GNOME ones.
    // In the list below, keys that do not begin with "rhel5" put "#" in the second slot, which
    // starts a kickstart comment, and an empty extra is replaced by "--skip".
    const char *groups = StartsWithNoCase(guestKey, "asianux")
                             ? "@ base-x\n@ Chinese-support\n@ Japanese-support\n"
                               "@ Korean-support\n@ web-browsers\n@ kde-desktop"
                             : "@ X Window System\n@ GNOME Desktop Environment\n"
                               "@ Graphical Internet";
    *text = Fill(kKickstartTemplate,
                 {rootCrypt, StartsWithNoCase(guestKey, "rhel5") ? "" : "#",
                  v.extra.empty() ? "--skip" : v.extra, groups, v.user, userCrypt, v.user,
                  v.fullName, v.user});
    return true;
}

// Hashes the user's password only; rootPassword is not used for this format.
bool PreseedText(const AnswerValues &v, std::string *text)
{
    std::string crypt = TakeCrypt(AutoInstallCryptMD5(v.userPassword.c_str()));
    if (crypt.empty()) {
        return false;
    }
    *text = Fill(kPreseedTemplate, {v.fullName, v.user, crypt});
    return true;
}

// Only the full name goes through XmlText: the user name has passed AutoInstallIsAccountName, and
// the crypt hashes consist of letters, digits, "$", "." and "/", none of which XML treats
// specially. Guests whose key begins with "sles" get an empty software section in place of
// kAutoYaSTSoftware.
bool AutoYaSTText(const char *guestKey, const AnswerValues &v, std::string *text)
{
    std::string rootCrypt = TakeCrypt(AutoInstallCryptMD5(v.rootPassword.c_str()));
    std::string userCrypt = TakeCrypt(AutoInstallCryptMD5(v.userPassword.c_str()));
    if (rootCrypt.empty() || userCrypt.empty()) {
        return false;
    }
    *text = Fill(kAutoYaSTTemplate,
                 {StartsWithNoCase(guestKey, "sles") ? "" : kAutoYaSTSoftware, rootCrypt,
                  userCrypt, v.user, XmlText(v.fullName)});
    return true;
}

// The passwords go in as given, escaped for Perl strings, so there is no hashing step that could
// fail. The user name needs no escaping since its permitted characters include neither quote nor
// backslash.
bool AutoInstText(const AnswerValues &v, std::string *text)
{
    *text = Fill(kAutoInstTemplate,
                 {v.user, PerlSingleQuoted(v.fullName), v.user, PerlSingleQuoted(v.userPassword),
                  PerlSingleQuoted(v.rootPassword)});
    return true;
}

// Chooses the format by distribution. False means an unknown guest or a failed hash, and *text is
// then not set.
bool AnswerText(const char *guestKey, const AnswerValues &values, std::string *text)
{
    switch (AutoInstall_GetLinuxDistro(guestKey)) {
    case AUTOINSTALL_DISTRO_REDHAT: return KickstartText(guestKey, values, text);
    case AUTOINSTALL_DISTRO_UBUNTU: return PreseedText(values, text);
    case AUTOINSTALL_DISTRO_SUSE: return AutoYaSTText(guestKey, values, text);
    case AUTOINSTALL_DISTRO_MANDRIVA: return AutoInstText(values, text);
    default: return false;
    }
}

// Names and passwords the file can hold; the full name reaches a shell line in kickstart.
bool ValuesFit(const char *guestKey, const char *shortUserName, const char *fullName,
               const char *userPassword, const char *rootPassword, const char *extra)
{
    // Only kickstart carries the full name into a shell line, so "$", a backslash or a backquote
    // in it is refused for Red Hat guests and accepted for the others. The passwords are checked
    // for quotes and line ends alone, while extra is held to the strict form for all guests. A
    // null extra means "none given" and passes, although AutoInstallQuoteCheck refuses null.
    Bool shellLine = AutoInstall_GetLinuxDistro(guestKey) == AUTOINSTALL_DISTRO_REDHAT;
    return AutoInstallIsAccountName(shortUserName) && AutoInstallQuoteCheck(fullName, shellLine) &&
           AutoInstallQuoteCheck(userPassword, FALSE) &&
           AutoInstallQuoteCheck(rootPassword, FALSE) &&
           (extra == nullptr || AutoInstallQuoteCheck(extra, TRUE));
}

// Writes the whole text to a file that only the owner can read, emptying an existing one.
// O_NOFOLLOW makes the open fail if the last path component is a symbolic link. A short write
// counts as failure, and the partly written file stays.
bool WriteSecretFile(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // The mode given to open applies only to a file it creates; fchmod also narrows one that was
    // there before, and does so before the text goes in.
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close is the left operand so that it runs even after a failed write.
    return close(fd) == 0 && ok;
}

// Shared by both hash kinds: makes a fresh salt, puts the prefix that selects the scheme in front,
// and returns a malloc'ed copy of the hash that the caller frees. Null for a null password or when
// the salt or the hash fails. Because of the fresh salt, the same password gives a different text
// on each call, barring a repeated salt.
char *CryptWithSalt(const char *password, size_t saltLength, const char *prefix,
                    const char *(*crypt)(const char *, const char *))
{
    // Room for eight salt characters and the terminator, so saltLength must not exceed 8; the
    // callers pass 2 and 8.
    char salt[9];
    if (password == nullptr || !AutoInstallMakeSalt(salt, saltLength)) {
        return nullptr;
    }
    std::string fullSalt = std::string(prefix) + salt;
    const char *crypted = crypt(password, fullSalt.c_str());
    return crypted != nullptr ? strdup(crypted) : nullptr;
}

}  // namespace

// Writes count characters and a terminator, so salt needs count + 1 bytes. More than 16
// characters, a null buffer or a failure of the random source gives FALSE with salt untouched.
Bool AutoInstallMakeSalt(char *salt, size_t count)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";
    unsigned char bytes[16];
    if (salt == nullptr || count > sizeof bytes || !Random_Crypto(count, bytes)) {
        return FALSE;
    }
    for (size_t i = 0; i < count; i++) {
        // A byte of 130 leaves 2 and gives "C".
        salt[i] = kAlphabet[bytes[i] % 64];  // 256 is a multiple of 64: uniform
    }
    salt[count] = '\0';
    return TRUE;
}

// The caller frees the result; null on failure. The salt is two characters with no prefix, as
// traditional DES crypt expects.
char *AutoInstallCryptDes(const char *password)
{
    return CryptWithSalt(password, 2, "", Crypt_Des);
}

// The caller frees the result; null on failure. "$1$" marks the hash as MD5 crypt, followed by
// eight salt characters.
char *AutoInstallCryptMD5(const char *password)
{
    return CryptWithSalt(password, 8, "$1$", Crypt_MD5);
}

// Points into the static table, so the caller must not free it; null for an unknown guest.
const char *AutoInstall_GetLinuxBootOptions(const char *guestKey)
{
    const LinuxDistro *distro = FindDistro(guestKey);
    return distro != nullptr ? distro->bootOptions : nullptr;
}

// FALSE also for a guest that is no known distribution.
Bool AutoInstall_NeedsFloppy(const char *guestKey)
{
    const LinuxDistro *distro = FindDistro(guestKey);
    return distro != nullptr && distro->floppy;
}

// Writes the answer file below bootDir, creating the directory if needed. Only extra may be null.
// Values that do not fit are refused, not escaped or shortened, and then no answer file is
// written. bootDir may exist afterwards even when the result is FALSE, because it is made before
// the other arguments are checked.
Bool AutoInstall_PrepareAnswerFileLinux(const char *guestKey, const char *bootDir,
                                        const char *shortUserName, const char *fullName,
                                        const char *userPassword, const char *rootPassword,
                                        const char *extra)
{
    const LinuxDistro *distro = FindDistro(guestKey);
    if (bootDir == nullptr || !File_CreateDirectoryHierarchy(bootDir) || distro == nullptr ||
        shortUserName == nullptr || fullName == nullptr || userPassword == nullptr ||
        rootPassword == nullptr) {
        return FALSE;
    }
    if (!ValuesFit(guestKey, shortUserName, fullName, userPassword, rootPassword, extra)) {
        Log("AutoInstall_PrepareAnswerFileLinux: a name or password holds characters the "
            "answer file cannot take\n");
        return FALSE;
    }
    // WriteSecretFile creates no directories, so the subdirectory has to be there first.
    if (distro->customDir != nullptr) {
        std::string custom = std::string(bootDir) + "/" + distro->customDir;
        if (!File_EnsureDirectory(custom.c_str())) {
            return FALSE;
        }
    }
    AnswerValues values{shortUserName, fullName, userPassword, rootPassword,
                        extra != nullptr ? extra : ""};
    std::string text;
    bool ok = AnswerText(guestKey, values, &text) &&
              WriteSecretFile(AnswerFilePath(bootDir, *distro), text);
    // The text holds the passwords or their hashes, so it is overwritten along with the two
    // password copies, whether or not the write succeeded.
    std::fill(text.begin(), text.end(), '\0');
    std::fill(values.userPassword.begin(), values.userPassword.end(), '\0');
    std::fill(values.rootPassword.begin(), values.rootPassword.end(), '\0');
    return ok;
}

// Puts the answer file on a floppy image; it needs the file that
// AutoInstall_PrepareAnswerFileLinux wrote. TRUE without doing anything when the guest is unknown
// or needs no floppy, so callers need not ask first. After a late failure the unfinished image
// stays on disk.
Bool AutoInstall_MakeFloppyImg_Linux(const char *bootDir, const char *resourceDir,
                                     const char *guestKey)
{
    static const char kFn[] = "AutoInstall_MakeFloppyImg_Linux";
    const LinuxDistro *distro = FindDistro(guestKey);
    if (distro == nullptr || !distro->floppy) {
        return TRUE;
    }
    if (bootDir == nullptr) {
        return FALSE;
    }
    // Placed beside the boot directory, "/vm/boot" giving "/vm/autoinst.flp", because
    // AutoInstall_MakeIso packs and then deletes everything inside it.
    std::string floppy = std::string(bootDir) + "/../autoinst.flp";
    std::string answer = AnswerFilePath(bootDir, *distro);
    if (!File_Exists(answer.c_str())) {
        return FALSE;
    }
    FSImageVolume *volume = nullptr;
    // Mandriva starts from a copy of a ready-made image in resourceDir, to which the answer file
    // is added; the others get a newly formatted volume. Both branches leave volume open for the
    // common part below.
    if (AutoInstall_GetLinuxDistro(guestKey) == AUTOINSTALL_DISTRO_MANDRIVA) {
        std::string tmpl = std::string(resourceDir != nullptr ? resourceDir : "") +
                           "/mandriva.flp";
        if (resourceDir == nullptr || !File_Exists(tmpl.c_str())) {
            Log("%s: !File_Exists failed templatePath=\"%s\"\n", kFn, tmpl.c_str());
            return FALSE;
        }
        if (!File_CopyFromNameToName(tmpl.c_str(), floppy.c_str(), 1)) {
            Log("%s: File_CopyFromNameToName failed templatePath=\"%s\" "
                "floppyImageFilePath=\"%s\"\n", kFn, tmpl.c_str(), floppy.c_str());
            return FALSE;
        }
        if (FSImage_OpenVolume(nullptr, floppy.c_str(), FSIMAGE_FAT_FILE_SYSTEM, &volume) != 0) {
            Log("%s: FSImage_OpenVolume failed floppyImageFilePath=\"%s\"\n", kFn,
                floppy.c_str());
            return FALSE;
        }
    } else if (FSImage_FormatVolume(nullptr, floppy.c_str(), FSIMAGE_FAT_FILE_SYSTEM, 1,
                                    &volume) != 0) {
        Log("%s: FSImage_FormatVolume failed floppyImageFilePath=\"%s\"\n", kFn, floppy.c_str());
        return FALSE;
    }
    FSImageDir *root = nullptr;
    // The boot part has to be skipped before the root directory can be opened. The chain below
    // stops at the first failing step, logs it and still reaches the closing calls.
    FSImageResult err = FSImage_SkipVolumeBoot(volume, FSIMAGE_FAT_FILE_SYSTEM);
    bool ok = false;
    if (err != 0) {
        Log("%s: FSImage_SkipVolumeBoot failed err=%lld\n", kFn, (long long)err);
    } else if ((err = FSImage_OpenRootDirectory(volume, &root)) != 0) {
        Log("%s: FSImage_OpenRootDirectory failed err=%lld\n", kFn, (long long)err);
    } else if (!AddFileToFloppyImg(root, answer.c_str(), distro->answerFile)) {
        Log("%s: AddFileToFloppyImg failed preseedFilePath=\"%s\"\n", kFn, answer.c_str());
    } else {
        ok = true;
    }
    // The directory belongs to the volume and is closed before it; it is null if an earlier step
    // failed.
    if (root != nullptr) {
        FSImage_Close(root);
    }
    FSImage_Close(volume);
    return ok;
}

/*
 * The boot disc.
 */

namespace {

// How much of a configuration file is looked at; entries beyond that point are not seen. It also
// sizes the buffer for the new isolinux.cfg.
const size_t kConfigRead = 4095;
// Limits both the part of an append line that is read and the options collected from it.
const size_t kAppendMax = 510;
// Bounds of the searches for isolinux.cfg: the deepest level they descend to and the
// directories they list, so that a medium whose directories loop ends the search.
const int kSearchDepth = 16;
// Counts directories over the whole search, not per level.
const int kSearchDirs = 4096;

bool HasPrefixNoCase(const std::string &line, const char *prefix)
{
    return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// The length test comes first because the pointer arithmetic would otherwise start before the
// name.
bool EndsWithNoCase(const std::string &name, const char *suffix)
{
    size_t n = strlen(suffix);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Splits at line feeds, strips trailing carriage returns and drops empty lines, so files with DOS
// line ends parse alike: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> ConfigLines(const char *text)
{
    std::vector<std::string> lines;
    std::string all = text;
    size_t start = 0;
    // start may equal the size when the text ends in a line feed; substr then gives an empty
    // string, which is dropped.
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        std::string line = all.substr(start, end == std::string::npos ? end : end - start);
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// "label " has six characters, so something must follow it. The line must begin with the word;
// indented ones do not count.
bool IsLabelLine(const std::string &line)
{
    return HasPrefixNoCase(line, "label ") && line.size() > 6;
}

// What one configuration file yields. The flags tell that such a line was met, and the parser
// never takes them back, not even when it clears the strings at a new label. A set flag can
// therefore go with an empty string.
struct IsolinuxConfig {
    std::string kernel;
    std::string initrd;
    std::string options;
    bool kernelSeen = false;
    bool appendSeen = false;
    bool initrdSeen = false;
};

// Separates the RAM disk from the other kernel options, since IsolinuxCfgText writes it anew with
// the path removed. "initrd=initrd.img ramdisk_size=8192 quiet" gives initrd "initrd.img" and
// options "ramdisk_size=8192 quiet ", with a trailing space.
void ParseAppend(const std::string &rest, IsolinuxConfig *config)
{
    std::string words = rest.substr(0, kAppendMax);
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        std::string word = words.substr(start, end == std::string::npos ? end : end - start);
        if (HasPrefixNoCase(word, "initrd=")) {
            config->initrd = word.substr(7);
            // Seven characters are "initrd=" itself. A later initrd= word replaces an earlier one.
            config->initrdSeen = true;
        } else if (!word.empty() && config->options.size() + word.size() + 1 <= kAppendMax) {
            // A word that would take the options over kAppendMax is dropped whole, never cut; a
            // shorter one after it may still fit.
            config->options += word + " ";
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    config->appendSeen = true;
}

// TRUE when the scan ends at this line.
bool ParseBlockLine(const std::string &raw, IsolinuxConfig *config)
{
    if (IsLabelLine(raw)) {
        // Reached when append came before kernel in the entry: the entry is complete only once the
        // next label shows up.
        if (config->kernelSeen && config->appendSeen) {
            return true;
        }
        // The entry before this label was incomplete. A kernel without append is forgotten;
        // options collected while no kernel has been seen are dropped, so that they do not mix
        // with those of the next entry.
        if (!config->kernel.empty()) {
            config->kernel.clear();
        } else if (!config->kernelSeen) {
            config->initrd.clear();
            config->options.clear();
        }
        return false;
    }
    std::string line = raw.substr(raw.find_first_not_of(' ') == std::string::npos
                                      ? raw.size()
                                      : raw.find_first_not_of(' '));
    if (HasPrefixNoCase(line, "kernel ") && line.size() > 7) {
        config->kernel = line.substr(7);
        config->kernelSeen = true;
    } else if (HasPrefixNoCase(line, "append ") && line.size() > 7) {
        ParseAppend(line.substr(7), config);
        // With a kernel already seen the entry is complete and the scan ends; otherwise it goes
        // on, as the kernel line may still follow.
        return config->kernelSeen;
    }
    return false;
}

// Takes the first entry that has both a kernel and an append line. "label linux", "kernel
// vmlinuz", "append initrd=initrd.img" ends at the third line. The result is true only if an
// initrd= word was met too, and config may be partly filled when it is false.
bool ParseConfig(const char *text, IsolinuxConfig *config)
{
    bool inBlock = false;
    for (const std::string &line : ConfigLines(text)) {
        // Lines before the first label are global settings and are passed over.
        if (!inBlock && !IsLabelLine(line)) {
            continue;
        }
        inBlock = true;
        if (ParseBlockLine(line, config)) {
            break;
        }
    }
    return config->kernelSeen && config->appendSeen && config->initrdSeen;
}

// The path with "." and ".." resolved, from "/"; false when ".." would climb above "/".
bool NormalizeInside(const std::string &path, std::string *out)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        // Popping from an empty list would mean leaving the root. "/isolinux/../images/vmlinuz"
        // becomes "/images/vmlinuz", while "/isolinux/../../x" is refused at the second "..".
        if (part == "..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // The root itself comes out as the empty string, not "/"; MediumPath relies on that to refuse
    // a path that names no file.
    out->clear();
    for (const std::string &part : parts) {
        *out += "/" + part;
    }
    return true;
}

std::string BaseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "/" for a name directly below the root and also for one without any slash.
std::string DirName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A kernel or RAM disk path of the medium, from its root: relative paths are taken from the
// directory of isolinux.cfg. False when it leaves the medium.
bool MediumPath(const std::string &path, const std::string &cfgDir, std::string *out)
{
    // Works for an empty path too, whose [0] is the terminator. cfgDir may be "", "/" or
    // "/isolinux", because empty components vanish: "vmlinuz" with "/isolinux" gives
    // "/isolinux/vmlinuz".
    return NormalizeInside(path[0] == '/' ? path : cfgDir + "/" + path, out) && !out->empty();
}

// Makes a configuration with a single entry that starts without a prompt. Kernel and RAM disk are
// named without directories, because the scans copy them right beside this file. The medium's own
// options come first and the distribution's automatic ones after them.
std::string IsolinuxCfgText(const IsolinuxConfig &config, const char *guestKey)
{
    const char *bootOptions = AutoInstall_GetLinuxBootOptions(guestKey);
    // snprintf cuts a longer text to fit the buffer and keeps it terminated.
    char text[kConfigRead + 1];
    snprintf(text, sizeof text,
             "default linux\nprompt 0\ntimeout 1\n\nlabel linux\n\tkernel %s\n\tappend "
             "initrd=%s %s %s\n",
             BaseName(config.kernel).c_str(), BaseName(config.initrd).c_str(),
             config.options.c_str(), bootOptions != nullptr ? bootOptions : "");
    return text;
}

// Writes isolinux.cfg; 0 or the errno of the failing open or write (*opened tells which).
int WriteIsolinuxCfg(const std::string &path, const std::string &text, bool *opened)
{
    *opened = false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return errno;
    }
    *opened = true;
    int err = write(fd, text.data(), text.size()) == (ssize_t)text.size() ? 0 : (errno ? errno : EIO);
    // A failure of close is reported only if the write succeeded, so the first error wins.
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}

/*
 * ISO 9660 images.
 */

struct IsoFound {
    std::string path;   // from the image's root, "/dir/name"
    std::string dir;    // its directory
};

// Depth-first search in listing order; listing stops at the first error.
bool FindInIso(Iso9660Handle *image, const char *name, const std::string &dir, int depth,
               int *budget, IsoFound *found)
{
    Iso9660Dir *cursor = nullptr;
    // The tests run from left to right: a directory that is too deep uses none of the budget, and
    // one over the budget is not opened. Levels 0 to 16 are listed.
    if (depth > kSearchDepth || --*budget < 0 || Iso9660_OpenDir(image, dir.c_str(), &cursor) != ISO9660_OK) {
        return false;
    }
    // Subdirectories are gathered now and entered after the cursor is closed. A match in the
    // directory itself thus wins over one further down, and only one cursor is open at a time.
    std::vector<std::string> subdirs;
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    bool hit = false;
    while (!hit && entry != nullptr && Iso9660_ReadDir(image, cursor, entry) == ISO9660_OK) {
        std::string entryName = entry->name;
        if (entryName == "." || entryName == ".." || entryName.empty()) {
            continue;
        }
        std::string path = (dir == "/" ? "" : dir) + "/" + entryName;
        if (strcasecmp(entry->name, name) == 0) {
            found->path = path;
            found->dir = dir;
            hit = true;
        } else if (entry->isDir) {
            subdirs.push_back(path);
        }
    }
    free(entry);
    Iso9660_CloseDir(image, cursor);
    for (size_t i = 0; !hit && i < subdirs.size(); i++) {
        // budget is passed on as the same pointer, so sibling branches draw on one count.
        hit = FindInIso(image, name, subdirs[i], depth + 1, budget, found);
    }
    return hit;
}

// The first kConfigRead bytes of the image's file at path.
bool ReadIsoHead(Iso9660Handle *image, const std::string &dir, const std::string &name,
                 std::string *text)
{
    Iso9660Dir *cursor = nullptr;
    if (Iso9660_OpenDir(image, dir.c_str(), &cursor) != ISO9660_OK) {
        return false;
    }
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    bool ok = false;
    while (entry != nullptr && Iso9660_ReadDir(image, cursor, entry) == ISO9660_OK) {
        // Compared with regard to case, unlike the search, because the name passed in comes from a
        // listing of the same image.
        if (!entry->isDir && name == entry->name) {
            Iso9660File *file = nullptr;
            if (Iso9660_OpenFile(image, entry, &file) == ISO9660_OK) {
                char buffer[kConfigRead];
                // Goes in as the room in the buffer and is used afterwards as the number of bytes
                // read. A failed read leaves the text empty.
                uint32 length = sizeof buffer;
                ok = Iso9660_ReadFile(image, file, buffer, &length) == ISO9660_OK;
                text->assign(buffer, ok ? length : 0);
                Iso9660_CloseFile(image, file);
            }
            break;
        }
    }
    free(entry);
    Iso9660_CloseDir(image, cursor);
    return ok;
}

// The ".cfg" files of a directory of the image, in listing order.
std::vector<std::string> IsoCfgFiles(Iso9660Handle *image, const std::string &dir)
{
    std::vector<std::string> names;
    Iso9660Dir *cursor = nullptr;
    if (Iso9660_OpenDir(image, dir.c_str(), &cursor) != ISO9660_OK) {
        return names;
    }
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    while (entry != nullptr && Iso9660_ReadDir(image, cursor, entry) == ISO9660_OK) {
        if (!entry->isDir && EndsWithNoCase(entry->name, ".cfg")) {
            names.push_back(entry->name);
        }
    }
    free(entry);
    Iso9660_CloseDir(image, cursor);
    return names;
}

// Starts from an empty config each time. Callers try several files with the same object, and flags
// or options left from a rejected file would otherwise count for the next.
bool ParseText(const std::string &text, IsolinuxConfig *config)
{
    *config = IsolinuxConfig();
    return ParseConfig(text.c_str(), config);
}

// Does the work of AutoInstall_ScanIso on an open image: finds isolinux.cfg, parses it or a
// neighbouring configuration, extracts kernel and RAM disk, then writes the new isolinux.cfg and
// isolinux.bin. A failure on the way leaves the files already extracted in isolinuxDir.
bool ScanIsoImage(Iso9660Handle *image, const std::string &isolinuxDir, const char *guestKey,
                  const char *isolinuxBin)
{
    IsoFound cfg;
    std::string text;
    IsolinuxConfig config;
    int budget = kSearchDirs;
    if (!FindInIso(image, "isolinux.cfg", "/", 0, &budget, &cfg) ||
        !ReadIsoHead(image, cfg.dir, BaseName(cfg.path), &text)) {
        return false;
    }
    bool usable = ParseText(text, &config);
    // The other ".cfg" files are tried only if isolinux.cfg itself has no usable entry, as when it
    // merely refers to them. The first usable one wins, and config then holds its values.
    for (const std::string &name : usable ? std::vector<std::string>() : IsoCfgFiles(image, cfg.dir)) {
        if (ReadIsoHead(image, cfg.dir, name, &text) && ParseText(text, &config)) {
            usable = true;
            break;
        }
    }
    // The condition below relies on its order: MediumPath fills these two before the extractions
    // use them, and nothing is extracted unless both paths stay on the medium.
    std::string kernel, initrd;
    // A forgotten kernel would name the configuration's directory.
    if (!usable || config.kernel.empty() || config.initrd.empty() ||
        !MediumPath(config.kernel, cfg.dir, &kernel) ||
        !MediumPath(config.initrd, cfg.dir, &initrd) ||
        Iso9660_Extract(image, kernel.c_str(), (isolinuxDir + "/" + BaseName(kernel)).c_str()) !=
            ISO9660_OK ||
        Iso9660_Extract(image, initrd.c_str(), (isolinuxDir + "/" + BaseName(initrd)).c_str()) !=
            ISO9660_OK) {
        return false;
    }
    bool opened;
    if (WriteIsolinuxCfg(isolinuxDir + "/isolinux.cfg", IsolinuxCfgText(config, guestKey),
                         &opened) != 0) {
        return false;
    }
    std::string bin = isolinuxDir + "/isolinux.bin";
    // A boot loader supplied by the caller takes precedence over the medium's own, which is
    // expected beside isolinux.cfg.
    if (isolinuxBin != nullptr) {
        return File_CopyFromNameToName(isolinuxBin, bin.c_str(), 1);
    }
    std::string own = (cfg.dir == "/" ? "" : cfg.dir) + "/isolinux.bin";
    return Iso9660_Extract(image, own.c_str(), bin.c_str()) == ISO9660_OK;
}

/*
 * Mounted discs.
 */

// Depth-first search in listing order; links are neither matched nor followed.
bool FindInDisk(const char *name, const std::string &dir, int depth, int *budget,
                std::string *found)
{
    if (depth > kSearchDepth || --*budget < 0) {
        return false;
    }
    DIR *listing = opendir(dir.c_str());
    if (listing == nullptr) {
        return false;
    }
    // Entered only after closedir, so the search holds a single directory stream open however deep
    // it goes.
    std::vector<std::string> subdirs;
    bool hit = false;
    struct dirent *entry;
    while (!hit && (entry = readdir(listing)) != nullptr) {
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") {
            continue;
        }
        std::string path = dir + "/" + entryName;
        struct stat st;
        // lstat describes the link itself, where stat would describe its target. Entries that
        // cannot be examined are passed over without ending the search.
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            continue;
        }
        if (strcasecmp(entry->d_name, name) == 0) {
            *found = path;
            hit = true;
        } else if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(path);
        }
    }
    closedir(listing);
    for (size_t i = 0; !hit && i < subdirs.size(); i++) {
        hit = FindInDisk(name, subdirs[i], depth + 1, budget, found);
    }
    return hit;
}

// The first kConfigRead bytes of a file of the disc (never through a link); false when
// nothing could be read.
bool ReadHostHead(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    char buffer[kConfigRead];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    text->assign(buffer, got > 0 ? got : 0);
    return got > 0;
}

// The counterpart for mounted discs of the parsing in ScanIsoImage: first the file found, then the
// other ".cfg" files of its directory. False is always logged.
bool ParseDiskCfgFiles(const std::string &cfgPath, IsolinuxConfig *config)
{
    static const char kFn[] = "parseCfgFilesInDisk";
    // Opened once just to tell a failed open from a failed read in the log; ReadHostHead reports
    // both as false.
    int fd = open(cfgPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        Log("%s: FileIO_Open failed pathIsolinuxCfg=\"%s\"\n", kFn, cfgPath.c_str());
        return false;
    }
    close(fd);
    std::string text;
    if (!ReadHostHead(cfgPath, &text)) {
        Log("%s: FileIO_Read failed\n", kFn);
        return false;
    }
    if (ParseText(text, config)) {
        return true;
    }
    std::string dir = DirName(cfgPath);
    Unicode *names = nullptr;
    int count = File_ListDirectory(dir.c_str(), &names);
    bool usable = false;
    // Goes on after a match because each name still has to be freed; usable being set skips the
    // parsing. An empty or failed listing, with a count of zero or less, does not enter the loop.
    for (int i = 0; i < count; i++) {
        std::string path = dir + "/" + names[i];
        if (!usable && EndsWithNoCase(names[i], ".cfg") && File_IsFile(path.c_str()) &&
            ReadHostHead(path, &text) && ParseText(text, config)) {
            usable = true;
        }
        free(names[i]);
    }
    free(names);
    if (!usable) {
        Log("%s: parseIsolinuxConfig failed\n", kFn);
    }
    return usable;
}

// Opens rel, a path below the disc's root folder, following no symbolic link at any of its
// components: -1 with errno (ELOOP or ENOTDIR) for a link.
int OpenOnDisc(const std::string &root, const std::string &rel)
{
    // O_NOFOLLOW covers only the last component of a path, so the path is walked one component at
    // a time from here. The root is the caller's own choice and may itself be a link.
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (dir >= 0) {
        size_t end = rel.find('/', start);
        std::string part = rel.substr(start, end == std::string::npos ? end : end - start);
        int next;
        // Skips the empty parts of leading or doubled slashes. For "/isolinux/vmlinuz" the first
        // part is empty, "isolinux" is opened as a directory and "vmlinuz" as the file.
        if (part.empty() && end != std::string::npos) {
            start = end + 1;
            continue;
        }
        if (end == std::string::npos) {
            // O_NONBLOCK keeps the open from waiting if the name turns out to be a FIFO; the type
            // is checked below.
            next = openat(dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        } else {
            next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // close may change errno, and the caller reports the error of openat.
        int err = errno;
        close(dir);
        errno = err;
        if (end == std::string::npos) {
            struct stat st;
            // Only regular files are handed out; directories and devices give EINVAL.
            if (next >= 0 && (fstat(next, &st) != 0 || !S_ISREG(st.st_mode))) {
                close(next);
                errno = EINVAL;
                return -1;
            }
            return next;
        }
        // A failed openat makes dir negative, which ends the loop with errno still set.
        dir = next;
        start = end + 1;
    }
    return -1;
}

// Copies a file of the disc (rel below its root) to the boot folder, never through a link.
bool CopyFromDisc(const std::string &root, const std::string &rel, const std::string &to)
{
    int fd = OpenOnDisc(root, rel);
    bool ok = false;
    if (fd < 0) {
        Log("AutoInstall_ScanDisk: cannot open \"%s\" on the disc: %s\n", (root + rel).c_str(),
            strerror(errno));
    } else {
        // From here on the descriptor is used and closed through src.
        FileIODescriptor src = FileIO_CreateFDPosix(fd, O_RDONLY);
        ok = File_CopyFromFdToName(&src, to.c_str(), 1);
        FileIO_Close(&src);
    }
    if (!ok) {
        Log("AutoInstall_ScanDisk: File_CopyFromNameToName failed from=\"%s\" to=\"%s\"\n",
            (root + rel).c_str(), to.c_str());
    }
    return ok;
}

// For the boot loader the caller names on the host; files of the disc itself go through
// CopyFromDisc.
bool CopyLogged(const std::string &from, const std::string &to)
{
    if (File_CopyFromNameToName(from.c_str(), to.c_str(), 1)) {
        return true;
    }
    Log("AutoInstall_ScanDisk: File_CopyFromNameToName failed from=\"%s\" to=\"%s\"\n",
        from.c_str(), to.c_str());
    return false;
}

}  // namespace

// The parser for callers that want plain C strings. Each output may be null; those given receive a
// malloc'ed string that the caller frees, even when the result is FALSE, and it may be empty. A
// null text gives FALSE.
Bool parseIsolinuxConfig(const char *text, char **kernel, char **initrd, char **options)
{
    IsolinuxConfig config;
    bool usable = text != nullptr && ParseConfig(text, &config);
    if (kernel != nullptr) {
        *kernel = strdup(config.kernel.c_str());
    }
    if (initrd != nullptr) {
        *initrd = strdup(config.initrd.c_str());
    }
    if (options != nullptr) {
        *options = strdup(config.options.c_str());
    }
    return usable;
}

// Takes the boot files from an ISO image into bootDir/isolinux, where AutoInstall_MakeIso expects
// them. isolinuxBin may be null, and the image's own loader is then used.
Bool AutoInstall_ScanIso(const char *isoPath, const char *bootDir, const char *guestKey,
                         const char *isolinuxBin)
{
    if (isoPath == nullptr || bootDir == nullptr) {
        return FALSE;
    }
    std::string isolinuxDir = std::string(bootDir) + "/isolinux";
    Iso9660Handle *image = nullptr;
    if (!File_CreateDirectoryHierarchy(isolinuxDir.c_str()) ||
        Iso9660_Open(isoPath, ISO9660_FEATURE_ROCKRIDGE, ISO9660_MODE_READ, &image) !=
            ISO9660_OK) {
        return FALSE;
    }
    // The image is closed on success and failure alike, which is why the scan is a separate
    // function with early returns.
    bool ok = ScanIsoImage(image, isolinuxDir, guestKey, isolinuxBin);
    Iso9660_Close(image);
    return ok;
}

// Does for a mounted disc what AutoInstall_ScanIso does for an image, and logs the failing step.
// The disc's files are read without following links below diskPath. A failure leaves what was
// already copied.
Bool AutoInstall_ScanDisk(const char *diskPath, const char *bootDir, const char *guestKey,
                          const char *isolinuxBin)
{
    static const char kFn[] = "AutoInstall_ScanDisk";
    if (diskPath == nullptr || bootDir == nullptr) {
        return FALSE;
    }
    std::string isolinuxDir = std::string(bootDir) + "/isolinux";
    if (!File_CreateDirectoryHierarchy(isolinuxDir.c_str())) {
        Log("%s: File_CreateDirectoryHierarchy failed \"%s\"\n", kFn, isolinuxDir.c_str());
        return FALSE;
    }
    std::string mount = diskPath;
    // Without trailing slashes the length of mount marks where a path on the disc begins. A lone
    // "/" is kept.
    while (mount.size() > 1 && mount.back() == '/') {
        mount.pop_back();
    }
    std::string cfgPath;
    int budget = kSearchDirs;
    if (!FindInDisk("isolinux.cfg", mount, 0, &budget, &cfgPath)) {
        Log("%s: findFileInDisk failed isolinux.cfg in \"%s\"\n", kFn, diskPath);
        return FALSE;
    }
    IsolinuxConfig config;
    if (!ParseDiskCfgFiles(cfgPath, &config)) {
        return FALSE;
    }
    // The directory as seen from the disc's root: with mount "/mnt/cd" and
    // "/mnt/cd/isolinux/isolinux.cfg" it is "/isolinux", and for a file directly in the root it is
    // empty.
    std::string cfgDir = DirName(cfgPath).substr(mount.size());
    std::string kernel, initrd;
    // Both paths are resolved before the first copy, so a path that climbs out of the disc stops
    // the scan with nothing copied.
    if (!MediumPath(config.kernel, cfgDir, &kernel) ||
        !MediumPath(config.initrd, cfgDir, &initrd)) {
        Log("%s: a kernel or initrd path leaves the disc\n", kFn);
        return FALSE;
    }
    if (!CopyFromDisc(mount, kernel, isolinuxDir + "/" + BaseName(kernel)) ||
        !CopyFromDisc(mount, initrd, isolinuxDir + "/" + BaseName(initrd))) {
        return FALSE;
    }
    std::string configPath = isolinuxDir + "/isolinux.cfg";
    bool opened;
    int err = WriteIsolinuxCfg(configPath, IsolinuxCfgText(config, guestKey), &opened);
    if (err != 0) {
        if (opened) {
            Log("%s: FileIO_Write failed errio=%d\n", kFn, err);
        } else {
            Log("%s: FileIO_Open failed errio=%d configPath=\"%s\"\n", kFn, err,
                configPath.c_str());
        }
        return FALSE;
    }
    if (isolinuxBin == nullptr) {
        return CopyFromDisc(mount, DirName(cfgPath).substr(mount.size()) + "/isolinux.bin",
                            isolinuxDir + "/isolinux.bin");
    }
    return CopyLogged(isolinuxBin, isolinuxDir + "/isolinux.bin");
}

// Copies the upgrader programs and their script into the boot directory under shorter names. It
// has to run before AutoInstall_MakeIso. The first failure ends it, and files copied before that
// stay.
Bool AutoInstall_CopyToolsUpgraders(const char *bootDir, const char *upgradersDir)
{
    // Source name in upgradersDir, then the name on the boot disc.
    static const char *const kCopies[][2] = {
        {"ombrix-tools-upgrader-32", "upgra32"},
        {"ombrix-tools-upgrader-64", "upgra64"},
        {"run_upgrader.sh", "upgrade.sh"},
    };
    if (bootDir == nullptr || upgradersDir == nullptr) {
        return FALSE;
    }
    for (const auto &copy : kCopies) {
        std::string from = std::string(upgradersDir) + "/" + copy[0];
        std::string to = std::string(bootDir) + "/" + copy[1];
        if (!File_CopyFromNameToName(from.c_str(), to.c_str(), 1)) {
            return FALSE;
        }
    }
    return TRUE;
}

// Packs bootDir into autoinst.iso in vmDir and consumes it: once the arguments are found non-null,
// the directory is deleted whatever the outcome, so a retry has to prepare it again. After a
// failed run of the image maker no image is left.
Bool AutoInstall_MakeIso(const char *bootDir, const char *mkisofsPath, const char *vmDir)
{
    if (bootDir == nullptr || mkisofsPath == nullptr || vmDir == nullptr) {
        return FALSE;
    }
    // The disc carries the answer file with the password hashes: the image maker writes into
    // an owner-only file made here, never through a link.
    std::string image = std::string(vmDir) + "/autoinst.iso";
    if (!WriteSecretFile(image, "")) {
        Log("AutoInstall_MakeIso: cannot create \"%s\"\n", image.c_str());
        File_DeleteDirectoryTree(bootDir);
        return FALSE;
    }
    // The loader and catalogue paths are relative to bootDir, so isolinux/isolinux.bin must have
    // been put there by one of the scans. The arguments go to the program directly, without a
    // shell, so spaces in paths need no quoting.
    const char *argv[] = {
        mkisofsPath,       "-o",          image.c_str(),          "-b", "isolinux/isolinux.bin",
        "-no-emul-boot",   "-boot-load-size", "4",              "-boot-info-table",
        "-c",              "isolinux/boot.cat", bootDir,         nullptr,
    };
    pid_t pid;
    int status = -1;
    bool ok = posix_spawn(&pid, mkisofsPath, nullptr, nullptr, const_cast<char **>(argv),
                          environ) == 0;
    if (ok) {
        // A signal can interrupt the wait, which is then repeated. If waitpid fails for another
        // reason, status is still -1, which does not count as a normal exit, and the run is taken
        // as failed.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
        Log("AutoInstall_MakeIso: cannot start \"%s\"\n", mkisofsPath);
    }
    // Only after the child has ended, since it reads from this directory. The answer file goes
    // with it.
    File_DeleteDirectoryTree(bootDir);
    // Sets the mode once more, so that it also holds if the image maker put a new file in place of
    // the one made above.
    ok = ok && chmod(image.c_str(), 0600) == 0;
    if (!ok) {
        unlink(image.c_str());
    }
    return ok;
}
