// Unattended installation of Windows guests: the answer files "winnt.sif" and
// "autoun~0.xml" filled from templates, and the floppy "autoinst.flp" that carries them with
// the SCSI driver, the tools upgrader and the command script.
#pragma once

#include "vm_basic_types.h"

// Copies the templates into outputDir (ending with "/") and fills them. Product key, full
// name and password may be empty; values holding a double quote, CR or LF are refused.
// language NULL or empty is "en-US". The key and the password are never logged.
Bool AutoInstall_PrepareAnswerFileEx(const char *textTemplate, const char *xmlTemplate,
                                     const char *productKey, const char *fullName,
                                     const char *adminPassword, const char *guestKey,
                                     const char *outputDir, Bool volumeLicence,
                                     const char *language);
// Builds "autoinst.flp" in outputDir from the prepared answer files; they and the driver
// copies are removed afterwards, whatever the outcome.
Bool AutoInstall_MakeFloppyImg(const char *floppyTemplate, const char *outputDir,
                               const char *toolsImage, const char *scsiDriverDir,
                               const char *upgradersDir, const char *resourceDir);

// Internal, exposed for the tests: lists the first known driver of txtsetup.oem under
// [MassStorageDrivers] of winnt.sif.
void AutoInstall_AddMassStorageDriver(const char *txtsetupPath, const char *sifPath);
// The [MassStorageDrivers] key for the text of a txtsetup.oem ("" when none fits).
char *AutoInstallFindMassStorageDriver(const char *text, size_t length);
