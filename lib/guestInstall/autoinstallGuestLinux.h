// Unattended installation of Linux guests: the distribution's answer file, the floppy that
// carries it for distributions that read it from one, and the boot disc that starts the
// installer with the answer file.
#pragma once

#include "vm_basic_types.h"

// Writes the answer file of the key's distribution into the boot directory (created with
// its parents). The short user name must be an account name; names and passwords that the
// file cannot hold (double quote, CR, LF, and in shell lines also backslash, "$" and "`")
// are refused. extra, when not empty, replaces "--skip" as the installation number.
Bool AutoInstall_PrepareAnswerFileLinux(const char *guestKey, const char *bootDir,
                                        const char *shortUserName, const char *fullName,
                                        const char *userPassword, const char *rootPassword,
                                        const char *extra);
Bool AutoInstall_NeedsFloppy(const char *guestKey);
// Builds "autoinst.flp" beside the boot directory holding the answer file; TRUE at once for
// distributions without a floppy.
Bool AutoInstall_MakeFloppyImg_Linux(const char *bootDir, const char *resourceDir,
                                     const char *guestKey);
// The distribution's options for the installer's command line; NULL for none.
const char *AutoInstall_GetLinuxBootOptions(const char *guestKey);

// Internal, exposed for the tests: the crypt(3) forms with a fresh salt from a cryptographic
// source (DES: 2 characters, MD5: 8), as new strings; NULL on failure.
char *AutoInstallCryptDes(const char *password);
char *AutoInstallCryptMD5(const char *password);
// count salt characters from the 64-character crypt alphabet into salt (count + 1 bytes).
Bool AutoInstallMakeSalt(char *salt, size_t count);

// The boot disc. bootDir is the directory "boot" in the VM's directory; isolinuxBin NULL
// takes the install medium's own isolinux.bin. Kernel and initial RAM disk paths that would
// leave the medium through ".." are refused.
// "isolinux/" of the boot directory from an ISO 9660 install image.
Bool AutoInstall_ScanIso(const char *isoPath, const char *bootDir, const char *guestKey,
                         const char *isolinuxBin);
// The same from the mount point of an install disc; the search follows no link.
Bool AutoInstall_ScanDisk(const char *diskPath, const char *bootDir, const char *guestKey,
                          const char *isolinuxBin);
// "upgra32", "upgra64" and "upgrade.sh" in the boot directory; TRUE when all three were copied.
Bool AutoInstall_CopyToolsUpgraders(const char *bootDir, const char *upgradersDir);
// Runs mkisofs (no shell) to build vmDir/autoinst.iso from the boot directory, then removes
// the boot directory whatever the outcome. TRUE when mkisofs exited with status 0.
Bool AutoInstall_MakeIso(const char *bootDir, const char *mkisofsPath, const char *vmDir);

// Reads an isolinux configuration: the kernel path, the initial RAM disk path and the other
// append options (each word followed by a space), as new strings. TRUE when usable; the
// outputs are set either way.
Bool parseIsolinuxConfig(const char *text, char **kernel, char **initrd, char **options);
