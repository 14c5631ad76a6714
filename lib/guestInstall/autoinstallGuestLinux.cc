#include "autoinstallGuestLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "autoinstallGuest.h"
#include "autoinstallLinuxTemplates.h"
#include "file.h"
#include "fsImage.h"
#include "log.h"
#include "passwordCrypt.h"
#include "random.h"

namespace {

struct LinuxDistro {
    const char *answerFile;
    const char *customDir;  // directory of the answer file in the boot directory, or null
    bool floppy;
    const char *bootOptions;
};

const LinuxDistro kDistros[] = {
    {"ks.cfg", nullptr, false, "ks=cdrom:/ks.cfg"},
    {"preseed.cfg", "custom", true,
     "debian-installer/custom-installation=/custom find_preseed=/preseed.cfg auto "
     "preseed/file=/floppy/preseed.cfg automatic-ubiquity noprompt priority=critical "
     "locale=en_US console-setup/modelcode=SKIP"},
    {"autoinst.xml", nullptr, true, "autoyast=device://fd0/autoinst.xml install=device://hdc"},
    {"auto_i~1.cfg", nullptr, true, "auto_install=floppy"},
};

const LinuxDistro *FindDistro(const char *guestKey)
{
    int index = AutoInstall_GetLinuxDistro(guestKey);
    return index >= 1 && index <= (int)ARRAYSIZE(kDistros) ? &kDistros[index - 1] : nullptr;
}

// The answer file's path below the boot directory.
std::string AnswerFilePath(const std::string &bootDir, const LinuxDistro &distro)
{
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
        if (p[0] == '%' && p[1] == 's' && next < values.size()) {
            out += values[next++];
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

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

std::string TakeCrypt(char *crypted)
{
    std::string text = crypted != nullptr ? crypted : "";
    if (crypted != nullptr) {
        memset(crypted, 0, strlen(crypted));
        free(crypted);
    }
    return text;
}

struct AnswerValues {
    std::string user;
    std::string fullName;
    std::string userPassword;
    std::string rootPassword;
    std::string extra;
};

bool KickstartText(const char *guestKey, const AnswerValues &v, std::string *text)
{
    std::string rootCrypt = TakeCrypt(AutoInstallCryptMD5(v.rootPassword.c_str()));
    std::string userCrypt = TakeCrypt(AutoInstallCryptDes(v.userPassword.c_str()));
    if (rootCrypt.empty() || userCrypt.empty()) {
        return false;
    }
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

bool PreseedText(const AnswerValues &v, std::string *text)
{
    std::string crypt = TakeCrypt(AutoInstallCryptMD5(v.userPassword.c_str()));
    if (crypt.empty()) {
        return false;
    }
    *text = Fill(kPreseedTemplate, {v.fullName, v.user, crypt});
    return true;
}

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

bool AutoInstText(const AnswerValues &v, std::string *text)
{
    *text = Fill(kAutoInstTemplate,
                 {v.user, PerlSingleQuoted(v.fullName), v.user, PerlSingleQuoted(v.userPassword),
                  PerlSingleQuoted(v.rootPassword)});
    return true;
}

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
    Bool shellLine = AutoInstall_GetLinuxDistro(guestKey) == AUTOINSTALL_DISTRO_REDHAT;
    return AutoInstallIsAccountName(shortUserName) && AutoInstallQuoteCheck(fullName, shellLine) &&
           AutoInstallQuoteCheck(userPassword, FALSE) &&
           AutoInstallQuoteCheck(rootPassword, FALSE) &&
           (extra == nullptr || AutoInstallQuoteCheck(extra, TRUE));
}

bool WriteSecretFile(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return close(fd) == 0 && ok;
}

char *CryptWithSalt(const char *password, size_t saltLength, const char *prefix,
                    const char *(*crypt)(const char *, const char *))
{
    char salt[9];
    if (password == nullptr || !AutoInstallMakeSalt(salt, saltLength)) {
        return nullptr;
    }
    std::string fullSalt = std::string(prefix) + salt;
    const char *crypted = crypt(password, fullSalt.c_str());
    return crypted != nullptr ? strdup(crypted) : nullptr;
}

}  // namespace

Bool AutoInstallMakeSalt(char *salt, size_t count)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789./";
    unsigned char bytes[16];
    if (salt == nullptr || count > sizeof bytes || !Random_Crypto(count, bytes)) {
        return FALSE;
    }
    for (size_t i = 0; i < count; i++) {
        salt[i] = kAlphabet[bytes[i] % 64];  // 256 is a multiple of 64: uniform
    }
    salt[count] = '\0';
    return TRUE;
}

char *AutoInstallCryptDes(const char *password)
{
    return CryptWithSalt(password, 2, "", Crypt_Des);
}

char *AutoInstallCryptMD5(const char *password)
{
    return CryptWithSalt(password, 8, "$1$", Crypt_MD5);
}

const char *AutoInstall_GetLinuxBootOptions(const char *guestKey)
{
    const LinuxDistro *distro = FindDistro(guestKey);
    return distro != nullptr ? distro->bootOptions : nullptr;
}

Bool AutoInstall_NeedsFloppy(const char *guestKey)
{
    const LinuxDistro *distro = FindDistro(guestKey);
    return distro != nullptr && distro->floppy;
}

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
    std::fill(text.begin(), text.end(), '\0');
    std::fill(values.userPassword.begin(), values.userPassword.end(), '\0');
    std::fill(values.rootPassword.begin(), values.rootPassword.end(), '\0');
    return ok;
}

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
    std::string floppy = std::string(bootDir) + "/../autoinst.flp";
    std::string answer = AnswerFilePath(bootDir, *distro);
    if (!File_Exists(answer.c_str())) {
        return FALSE;
    }
    FSImageVolume *volume = nullptr;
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
    if (root != nullptr) {
        FSImage_Close(root);
    }
    FSImage_Close(volume);
    return ok;
}
