#include "autoinstallGuestWindows.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "autoinstallGuest.h"
#include "file.h"
#include "fsImage.h"
#include "guestOS.h"
#include "iniutil.h"
#include "iso9660.h"
#include "log.h"
#include "timeutil.h"

namespace {

const char kPrepare[] = "AutoInstall_PrepareAnswerFileEx";
const char kFloppy[] = "AutoInstall_MakeFloppyImg";
const char kSifName[] = "winnt.sif";
const char kXmlName[] = "autoun~0.xml";

#define SETTINGS(pass) "//urn:settings[@pass='" pass "']"
#define COMPONENT(pass, name) SETTINGS(pass) "/urn:component[@name='" name "']"
#define PE_SETUP COMPONENT("windowsPE", "Microsoft-Windows-Setup")
#define PE_INTL COMPONENT("windowsPE", "Microsoft-Windows-International-Core-WinPE")
#define OOBE_SHELL COMPONENT("oobeSystem", "Microsoft-Windows-Shell-Setup")
#define SPECIALIZE_SHELL COMPONENT("specialize", "Microsoft-Windows-Shell-Setup")
#define SPECIALIZE_DEPLOY COMPONENT("specialize", "Microsoft-Windows-Deployment")

const char kPeProductKey[] = PE_SETUP "/urn:UserData/urn:ProductKey";
const char kPeProductKeyKey[] = PE_SETUP "/urn:UserData/urn:ProductKey/urn:Key";

// The first node the expression selects, or null.
xmlNodePtr FirstNode(xmlXPathContextPtr context, const char *expression)
{
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
    xmlNodePtr node = nullptr;
    if (result != nullptr && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0) {
        node = result->nodesetval->nodeTab[0];
    }
    xmlXPathFreeObject(result);
    return node;
}

}  // namespace

static void AutoInstallXmlSetContent(xmlXPathContextPtr context, const char *expression,
                              const char *value)
{
    xmlNodePtr node = FirstNode(context, expression);
    if (node == nullptr) {
        return;
    }
    xmlChar *encoded = xmlEncodeEntitiesReentrant(node->doc, BAD_CAST value);
    xmlNodeSetContent(node, encoded);
    xmlFree(encoded);
}

static void AutoInstallXmlSetProp(xmlXPathContextPtr context, const char *expression, const char *name,
                           const char *value)
{
    xmlNodePtr node = FirstNode(context, expression);
    if (node != nullptr) {
        xmlSetProp(node, BAD_CAST name, BAD_CAST value);
    }
}

static void AutoInstallXmlUnlink(xmlXPathContextPtr context, const char *expression)
{
    xmlNodePtr node = FirstNode(context, expression);
    if (node != nullptr) {
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
}

namespace {

bool Empty(const char *s)
{
    return s == nullptr || *s == '\0';
}

// Writes one key of winnt.sif; a failure logs "<function>: IniUtil_WriteIniFileString
// unattendFilePath="<file>", <what>".
bool WriteSif(const std::string &sif, const char *section, const char *key, const char *value,
              Bool quote, const std::string &what)
{
    if (IniUtil_WriteIniFileString(sif.c_str(), section, key, value, quote)) {
        return true;
    }
    Log("%s: IniUtil_WriteIniFileString unattendFilePath=\"%s\", %s\n", kPrepare, sif.c_str(),
        what.c_str());
    return false;
}

bool FillSif(const std::string &sif, GuestOSType guest, const char *productKey,
             const char *fullName, const char *password, int tzIndex)
{
    if (!Empty(productKey) &&
        (!WriteSif(sif, "UserData", "ProductKey", productKey, TRUE, "ProductKey") ||
         (GuestOS_IsWin2000(guest) &&
          !WriteSif(sif, "UserData", "ProductID", productKey, TRUE, "ProductKey")))) {
        return false;
    }
    if (!Empty(fullName) &&
        !WriteSif(sif, "UserData", "FullName", fullName, TRUE,
                  std::string("FullName=\"") + fullName + "\"")) {
        return false;
    }
    if (!Empty(password) &&
        (!WriteSif(sif, "GuiUnattended", "AdminPassword", password, TRUE, "AdminPassword") ||
         !WriteSif(sif, "GuiUnattended", "AutoLogon", "Yes", FALSE, "AutoLogon=\"Yes\"") ||
         !WriteSif(sif, "GuiUnattended", "AutoLogonCount", "1", FALSE,
                   "AutoLogonCount=\"1\""))) {
        return false;
    }
    if (tzIndex >= 0 &&
        !IniUtil_WriteIniFileInt(sif.c_str(), "GuiUnattended", "TimeZone", tzIndex)) {
        Log("%s: IniUtil_WriteIniFileInt unattendFilePath=\"%s\", TimeZone=%d\n", kPrepare,
            sif.c_str(), tzIndex);
        return false;
    }
    if (GuestOS_IsWinNET(guest)) {
        char runKey[64] = "";
        char runValue[256] = "";
        if (IniUtil_ReadIniFileString(sif.c_str(), "OmbrixData", "RunCmdKey", runKey,
                                      sizeof runKey) &&
            IniUtil_ReadIniFileString(sif.c_str(), "OmbrixData", "RunCmdNoReboot", runValue,
                                      sizeof runValue) &&
            !IniUtil_WriteIniFileString(sif.c_str(), "GuiRunOnce", runKey, runValue, TRUE)) {
            return false;
        }
    }
    return true;
}

bool FillXml(const std::string &path, GuestOSType guest, const char *productKey,
             const char *fullName, const char *password, Bool volumeLicence,
             const char *language, const char *tzName)
{
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        return false;
    }
    xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
    bool ok = xpath != nullptr &&
              xmlXPathRegisterNs(xpath, BAD_CAST "urn",
                                 BAD_CAST "urn:schemas-microsoft-com:unattend") == 0;
    if (ok) {
        if (!Empty(productKey) && volumeLicence) {
            AutoInstallXmlSetContent(xpath, SPECIALIZE_SHELL "/urn:ProductKey", productKey);
            AutoInstallXmlUnlink(xpath, kPeProductKey);
        } else if (!Empty(productKey)) {
            AutoInstallXmlSetContent(xpath, kPeProductKeyKey, productKey);
            AutoInstallXmlUnlink(xpath, SPECIALIZE_SHELL);
        } else {
            AutoInstallXmlUnlink(xpath, SPECIALIZE_SHELL);
            AutoInstallXmlUnlink(xpath, kPeProductKeyKey);
        }
        if (!Empty(fullName)) {
            AutoInstallXmlSetContent(xpath, OOBE_SHELL "/urn:AutoLogon/urn:Username", fullName);
            AutoInstallXmlSetContent(
                xpath, OOBE_SHELL "/urn:UserAccounts/urn:LocalAccounts/urn:LocalAccount/urn:Name",
                fullName);
        }
        if (!Empty(password)) {
            AutoInstallXmlSetContent(xpath, OOBE_SHELL "/urn:AutoLogon/urn:Password/urn:Value",
                                     password);
            AutoInstallXmlSetContent(xpath, OOBE_SHELL "/urn:AutoLogon/urn:Enabled", "false");
            AutoInstallXmlSetContent(xpath,
                                     OOBE_SHELL "/urn:UserAccounts/urn:LocalAccounts/"
                                                "urn:LocalAccount/urn:Password/urn:Value",
                                     password);
        }
        if (!Empty(tzName)) {
            AutoInstallXmlSetContent(xpath, OOBE_SHELL "/urn:TimeZone", tzName);
        }
        for (const char *element : {"InputLocale", "SystemLocale", "UILanguage", "UserLocale"}) {
            std::string expression = std::string(PE_INTL "/urn:") + element;
            AutoInstallXmlSetContent(xpath, expression.c_str(), language);
        }
        if (GuestOS_Is64Bit(guest)) {
            for (const char *component :
                 {PE_SETUP, PE_INTL, OOBE_SHELL, SPECIALIZE_DEPLOY, SPECIALIZE_SHELL}) {
                AutoInstallXmlSetProp(xpath, component, "processorArchitecture", "amd64");
            }
        }
        ok = xmlSaveFile(path.c_str(), doc) >= 0;
    }
    xmlXPathFreeContext(xpath);
    xmlFreeDoc(doc);
    return ok;
}

bool CopyTemplate(const char *function, const char *from, const std::string &to)
{
    if (from != nullptr && File_CopyFromNameToName(from, to.c_str(), 1)) {
        return true;
    }
    Log("%s: File_CopyFromNameToName from=\"%s\" to=\"%s\"\n", function,
        from != nullptr ? from : "", to.c_str());
    return false;
}

}  // namespace

Bool AutoInstall_PrepareAnswerFileEx(const char *textTemplate, const char *xmlTemplate,
                                     const char *productKey, const char *fullName,
                                     const char *adminPassword, const char *guestKey,
                                     const char *outputDir, Bool volumeLicence,
                                     const char *language)
{
    GuestOSType guest = GuestOS_FromName(guestKey);
    if ((int)guest < 0 || !GuestOS_IsWindows(guest)) {
        Log("%s: GuestOS_IsWin failed for guestID %s\n", kPrepare,
            guestKey != nullptr ? guestKey : "(null)");
        return FALSE;
    }
    if (outputDir == nullptr) {
        return FALSE;
    }
    for (const char *value : {productKey, fullName, adminPassword}) {
        if (value != nullptr && !AutoInstallQuoteCheck(value, FALSE)) {
            Log("%s: a product key, name or password holds a double quote or a line end\n",
                kPrepare);
            return FALSE;
        }
    }
    std::string sif = std::string(outputDir) + kSifName;
    std::string xml = std::string(outputDir) + kXmlName;
    if (!CopyTemplate(kPrepare, textTemplate, sif) || !CopyTemplate(kPrepare, xmlTemplate, xml)) {
        return FALSE;
    }
    char *tzName = nullptr;
    int tzIndex = TimeUtil_GetLocalWindowsTimeZoneIndexAndName(&tzName);
    bool ok = FillSif(sif, guest, productKey, fullName, adminPassword, tzIndex) &&
              FillXml(xml, guest, productKey, fullName, adminPassword, volumeLicence,
                      Empty(language) ? "en-US" : language, tzName);
    free(tzName);
    return ok;
}

char *AutoInstallFindMassStorageDriver(const char *text, size_t length)
{
    static const char *const kDrivers[] = {
        "VMSCSI",      "SYMMPI_32",   "LSI_SCSI_AMD64", "LSI_SAS_AMD64", "SYMMPI_1068",
        "LSI_SAS_32",  "LSI_SAS_X64", "LSI_SCSI_IA64",  "LSI_SCSI_32",   "SYMMPI_IA64",
    };
    std::string all(text != nullptr ? text : "", text != nullptr ? length : 0);
    for (const char *driver : kDrivers) {
        size_t at = all.find(driver);
        if (at == std::string::npos) {
            continue;
        }
        size_t open = all.find('"', at + strlen(driver));
        size_t close = open == std::string::npos ? open : all.find('"', open + 1);
        if (close == std::string::npos) {
            continue;
        }
        std::string key = all.substr(open, close - open + 1);
        // A key with a line end or a NUL would add lines to winnt.sif.
        if (key.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
            return strdup(key.c_str());
        }
    }
    return strdup("");
}

void AutoInstall_AddMassStorageDriver(const char *txtsetupPath, const char *sifPath)
{
    FILE *file = txtsetupPath != nullptr ? fopen(txtsetupPath, "rb") : nullptr;
    if (file == nullptr) {
        return;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    fclose(file);
    char *key = AutoInstallFindMassStorageDriver(text.data(), text.size());
    if (*key != '\0') {
        IniUtil_WriteIniFileString(sifPath, "MassStorageDrivers", key, "OEM", FALSE);
    }
    free(key);
}

namespace {

// The floppy under construction and what must be cleaned up afterwards.
struct FloppyBuild {
    std::string outputDir;
    std::string sif;
    std::string scsiDir;
    FSImageVolume *volume = nullptr;
    FSImageDir *root = nullptr;
    Iso9660Handle *tools = nullptr;
};

std::string Lower(const std::string &text)
{
    std::string out = text;
    for (char &ch : out) {
        ch = (char)tolower((unsigned char)ch);
    }
    return out;
}

bool OpenFloppy(FloppyBuild *b, const char *floppyTemplate)
{
    std::string floppy = b->outputDir + "autoinst.flp";
    FSImageResult err;
    if (floppyTemplate != nullptr) {
        if (!CopyTemplate(kFloppy, floppyTemplate, floppy)) {
            return false;
        }
        err = FSImage_OpenVolume(nullptr, floppy.c_str(), FSIMAGE_FAT_FILE_SYSTEM, &b->volume);
        if (err != 0) {
            Log("%s: FSImage_OpenVolume err=%llu floppyImageFilePath =\"%s\"\n", kFloppy,
                (unsigned long long)err, floppy.c_str());
            return false;
        }
    } else {
        err = FSImage_FormatVolume(nullptr, floppy.c_str(), FSIMAGE_FAT_FILE_SYSTEM, 1,
                                   &b->volume);
        if (err != 0) {
            Log("%s: FSImage_FormatVolume err=%llu floppyImageFilePath =\"%s\"\n", kFloppy,
                (unsigned long long)err, floppy.c_str());
            return false;
        }
    }
    if ((err = FSImage_SkipVolumeBoot(b->volume, FSIMAGE_FAT_FILE_SYSTEM)) != 0) {
        Log("%s: FSImage_SkipVolumeBoot err=%llu FSIMAGE_FAT_FILE_SYSTEM\n", kFloppy,
            (unsigned long long)err);
        return false;
    }
    if ((err = FSImage_OpenRootDirectory(b->volume, &b->root)) != 0) {
        Log("%s: FSImage_OpenRootDirectory err=%llu\n", kFloppy, (unsigned long long)err);
        return false;
    }
    return true;
}

// Copies the driver files of the tools image's driver directory into "scsi".
bool DriversFromToolsImage(FloppyBuild *b, const char *toolsImage, const char *driverDir)
{
    int res = Iso9660_Open(toolsImage, ISO9660_FEATURE_JOLIET, ISO9660_MODE_READ, &b->tools);
    if (res != ISO9660_OK) {
        b->tools = nullptr;
        Log("%s: Iso9660_Open res=%d toolsIsoPath=\"%s\"\n", kFloppy, res, toolsImage);
        return false;
    }
    res = Iso9660_Extract(b->tools, driverDir, b->scsiDir.c_str());
    if (res != ISO9660_OK) {
        Log("%s: Iso9660_Extract res=%d scsiDriverDir=\"%s\"tempdir=\"%s\"\n", kFloppy, res,
            driverDir, b->scsiDir.c_str());
        return false;
    }
    return true;
}

// Copies the files of the resource "vmscsi.flp" into "scsi" under lower-case names.
bool DriversFromFloppy(FloppyBuild *b, const char *resourceDir)
{
    std::string from = std::string(resourceDir) + "/vmscsi.flp";
    std::string copy = b->scsiDir + "/vmscsi.flp";
    if (!CopyTemplate(kFloppy, from.c_str(), copy)) {
        return false;
    }
    FSImageVolume *volume = nullptr;
    FSImageDir *root = nullptr;
    FSImageResult err = FSImage_OpenVolume(nullptr, copy.c_str(), FSIMAGE_FAT_FILE_SYSTEM, &volume);
    bool ok = err == 0;
    if (!ok) {
        Log("%s: FSImage_OpenVolume err=%llu scsiFlp=\"%s\"\n", kFloppy, (unsigned long long)err,
            copy.c_str());
    } else if ((err = FSImage_OpenRootDirectory(volume, &root)) != 0) {
        Log("%s: FSImage_OpenRootDirectory err=%llu\n", kFloppy, (unsigned long long)err);
        ok = false;
    }
    int count = ok ? FSImage_GetEntryCount(root) : 0;
    for (int i = 0; ok && i < count; i++) {
        Bool exists = FALSE;
        Bool isDir = FALSE;
        char *name = nullptr;
        err = FSImage_GetCatInfo(root, i, &exists, &name, &isDir, nullptr, nullptr);
        if (err != 0) {
            Log("%s: FSImage_GetCatInfo err=%llu\n", kFloppy, (unsigned long long)err);
        } else if (exists && !isDir) {
            std::string host = b->scsiDir + "/" + Lower(name);
            if (!GetFileFromFloppyImg(root, name, host.c_str())) {
                Log("%s: GetFileFromFloppyImg file=\"%s\"\n", kFloppy, name);
                ok = false;
            }
        }
        free(name);
    }
    if (root != nullptr) {
        FSImage_Close(root);
    }
    if (volume != nullptr) {
        FSImage_Close(volume);
    }
    File_UnlinkNoFollow(copy.c_str());
    return ok;
}

bool AddDrivers(FloppyBuild *b, const std::string &driverDir)
{
    Unicode *names = nullptr;
    int count = File_ListDirectory(driverDir.c_str(), &names);
    if (count <= 0) {
        Log("%s: File_ListDirectory nf=%d tempdir=\"%s\"\n", kFloppy, count, driverDir.c_str());
        free(names);
        return false;
    }
    bool ok = true;
    std::string txtsetup;
    for (int i = 0; i < count; i++) {
        std::string host = driverDir + "/" + names[i];
        if (ok && File_IsFile(host.c_str())) {
            if (!AddFileToFloppyImg(b->root, host.c_str(), names[i])) {
                Log("%s: AddFileToFloppyImg file=\"%s\"\n", kFloppy, host.c_str());
            } else if (!IniUtil_WriteIniFileString(b->sif.c_str(), "OEMBootFiles", names[i], "",
                                                   FALSE)) {
                Log("%s: IniUtil_WriteIniFileString OEMBootFiles=\"%s\"unattendFilePath=\"%s\"\n",
                    kFloppy, names[i], b->sif.c_str());
                ok = false;
            } else if (strcasecmp(names[i], "txtsetup.oem") == 0) {
                txtsetup = host;
            }
        }
        free(names[i]);
    }
    free(names);
    if (ok && !txtsetup.empty()) {
        AutoInstall_AddMassStorageDriver(txtsetup.c_str(), b->sif.c_str());
    }
    return ok;
}

bool AddScsiDrivers(FloppyBuild *b, const char *toolsImage, const char *driverDir,
                    const char *resourceDir)
{
    if (toolsImage == nullptr) {
        return AddDrivers(b, driverDir);
    }
    b->scsiDir = b->outputDir + "scsi";
    if (!File_CreateDirectory(b->scsiDir.c_str())) {
        Log("%s: File_CreateDirectory guestConfigDir=\"%s\"\n", kFloppy, b->scsiDir.c_str());
        b->scsiDir.clear();
        return false;
    }
    bool copied = File_Exists(toolsImage) ? DriversFromToolsImage(b, toolsImage, driverDir)
                                          : DriversFromFloppy(b, resourceDir);
    return copied && AddDrivers(b, b->scsiDir);
}

bool AddToFloppy(FloppyBuild *b, const std::string &host, const char *name, const char *what)
{
    if (AddFileToFloppyImg(b->root, host.c_str(), name)) {
        return true;
    }
    Log("%s: AddFileToFloppyImg %s=\"%s\"\n", kFloppy, what, host.c_str());
    return false;
}

// The files copied into "scsi" (this run made the directory), also after a partial copy.
void DeleteDriverCopies(const std::string &scsiDir)
{
    Unicode *names = nullptr;
    int count = File_ListDirectory(scsiDir.c_str(), &names);
    for (int i = 0; i < count; i++) {
        std::string path = scsiDir + "/" + names[i];
        if (File_IsFile(path.c_str())) {
            File_UnlinkNoFollow(path.c_str());
        }
        free(names[i]);
    }
    free(names);
}

void CleanUp(FloppyBuild *b)
{
    if (b->root != nullptr) {
        FSImage_Close(b->root);
    }
    if (b->volume != nullptr) {
        FSImage_Close(b->volume);
    }
    if (b->tools != nullptr) {
        Iso9660_Close(b->tools);
    }
    File_UnlinkNoFollowIfExists(b->sif.c_str());
    File_UnlinkNoFollowIfExists((b->outputDir + kXmlName).c_str());
    if (!b->scsiDir.empty()) {
        DeleteDriverCopies(b->scsiDir);
        File_DeleteEmptyDirectory(b->scsiDir.c_str());
    }
}

}  // namespace

Bool AutoInstall_MakeFloppyImg(const char *floppyTemplate, const char *outputDir,
                               const char *toolsImage, const char *scsiDriverDir,
                               const char *upgradersDir, const char *resourceDir)
{
    if (upgradersDir == nullptr || resourceDir == nullptr || outputDir == nullptr) {
        return FALSE;
    }
    FloppyBuild b;
    b.outputDir = outputDir;
    b.sif = b.outputDir + kSifName;
    bool ok = OpenFloppy(&b, floppyTemplate) &&
              (scsiDriverDir == nullptr ||
               AddScsiDrivers(&b, toolsImage, scsiDriverDir, resourceDir)) &&
              AddToFloppy(&b, b.sif, kSifName, "UNATTENDED_INSTALL_FILE") &&
              AddToFloppy(&b, b.outputDir + kXmlName, kXmlName, "UNATTENDED_XML_INSTALL_FILE") &&
              AddToFloppy(&b, std::string(upgradersDir) + "/OmbrixToolsUpgrader.exe",
                          "upgrader.exe", "UPGRADER_EXE") &&
              AddToFloppy(&b, std::string(resourceDir) + "/unattend.cmd", "unattend.cmd",
                          "UNATTENDED_CMD");
    CleanUp(&b);
    return ok;
}
