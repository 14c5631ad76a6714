// Host information over uname, sysconf, /proc, /sys, getifaddrs, CPUID and the monotonic
// clock.
#include "hostinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "err.h"
#include "hostinfoInt.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "vm_assert.h"

// Turns bytes into pages of 4096 bytes: 8192 >> 12 is 2.
#define HOSTINFO_PAGE_SHIFT 12
#define HOSTINFO_MIN_MEM_PAGES 128
#define HOSTINFO_DISTRO_BUF_SIZE 255
// Error text is discarded, so a system without the command yields no output, and HostinfoGetDistro
// moves on to the release files.
#define HOSTINFO_LSB_COMMAND "lsb_release -sd 2>/dev/null"

// Host identification, filled on the first call.
static Bool fetchValues = TRUE;
static uint32 hostNameHash;
static uint64 hostHardwareID;

// Kernel version, filled on first use.
static int hostinfoOSVersion[4];
static char hostinfoOSVersionString[256];
static Bool hostinfoOSVersionInitialized;

// Set once by compare-and-swap and not freed here, because callers of Hostinfo_NameGet keep the
// pointer.
static ConstUnicode hostinfoCachedHostName;

// The prefix locates a field and the format reads an unquoted value up to the next white space.
// Values are joined in the order of these rows.
static const struct {
    const char *prefix;
    const char *scanFormat;
} lsbFields[] = {
    {"DISTRIB_ID=", "DISTRIB_ID=%s"},
    {"DISTRIB_RELEASE=", "DISTRIB_RELEASE=%s"},
    {"DISTRIB_CODENAME=", "DISTRIB_CODENAME=%s"},
    {"DISTRIB_DESCRIPTION=", "DISTRIB_DESCRIPTION=%s"},
};

// Files are tried from top to bottom and the first that can be read wins, so the order decides
// when several exist. The NULL row ends the list handed on by Hostinfo_GetOSName.
static const struct {
    const char *name;
    const char *filename;
} distroArray[] = {
    {"RedHat", "/etc/redhat-release"},
    {"RedHat", "/etc/redhat_version"},
    {"Sun", "/etc/sun-release"},
    {"SuSE", "/etc/SuSE-release"},
    {"SuSE", "/etc/novell-release"},
    {"SuSE", "/etc/sles-release"},
    {"Debian", "/etc/debian_version"},
    {"Debian", "/etc/debian_release"},
    {"Mandrake", "/etc/mandrake-release"},
    {"Mandriva", "/etc/mandriva-release"},
    {"Mandrake", "/etc/mandrakelinux-release"},
    {"TurboLinux", "/etc/turbolinux-release"},
    {"Fedora Core", "/etc/fedora-release"},
    {"Gentoo", "/etc/gentoo-release"},
    {"Novell", "/etc/nld-release"},
    {"Ubuntu", "/etc/lsb-release"},
    {"Annvix", "/etc/annvix-release"},
    {"Arch", "/etc/arch-release"},
    {"Arklinux", "/etc/arklinux-release"},
    {"Aurox", "/etc/aurox-release"},
    {"BlackCat", "/etc/blackcat-release"},
    {"Cobalt", "/etc/cobalt-release"},
    {"Conectiva", "/etc/conectiva-release"},
    {"Immunix", "/etc/immunix-release"},
    {"Knoppix", "/etc/knoppix_version"},
    {"Linux-From-Scratch", "/etc/lfs-release"},
    {"Linux-PPC", "/etc/linuxppc-release"},
    {"MkLinux", "/etc/mklinux-release"},
    {"PLD", "/etc/pld-release"},
    {"Slackware", "/etc/slackware-version"},
    {"Slackware", "/etc/slackware-release"},
    {"SMEServer", "/etc/e-smith-release"},
    {"Solaris", "/etc/release"},
    {"Tiny Sofa", "/etc/tinysofa-release"},
    {"UltraPenguin", "/etc/ultrapenguin-release"},
    {"UnitedLinux", "/etc/UnitedLinux-release"},
    {"VALinux", "/etc/va-release"},
    {"Yellow Dog", "/etc/yellowdog-release"},
    {NULL, NULL},
};

// Distributions recognised by a plain substring of the lower-case description.
static const struct {
    // Must be lower case, because the description is lowered before the search. The first matching
    // row wins: a text naming both "debian" and "ubuntu" gives "Debian".
    const char *needle;
    const char *shortName;
} simpleDistros[] = {
    {"mandrake", "mandrake"},
    {"turbolinux", "turbolinux"},
    {"sun", "sjds"},
    {"annvix", "Annvix"},
    {"arch", "Arch"},
    {"arklinux", "Arklinux"},
    {"aurox", "Aurox"},
    {"black cat", "BlackCat"},
    {"cobalt", "Cobalt"},
    {"conectiva", "Conectiva"},
    {"debian", "Debian"},
    {"fedora", "Fedora"},
    {"gentoo", "Gentoo"},
    {"immunix", "Immunix"},
    {"linux-from-scratch", "Linux-From-Scratch"},
    {"linux-ppc", "Linux-PPC"},
    {"mandriva", "mandriva"},
    {"mklinux", "MkLinux"},
    {"pld", "PLD"},
    {"slackware", "Slackware"},
    {"sme server", "SMEServer"},
    {"tiny sofa", "Tiny Sofa"},
    {"ubuntu", "Ubuntu"},
    {"ultra penguin", "UltraPenguin"},
    {"united linux", "UnitedLinux"},
    {"va linux", "VALinux"},
    {"yellow dog", "Yellow Dog"},
};

// Copies src into buf, cutting it to what fits.
static void HostinfoCopyCut(char *buf, size_t bufSize, const char *src)
{
    // Without this test bufSize - 1 would wrap around to a huge length.
    if (bufSize == 0) {
        return;
    }
    // One byte is kept for the terminator: "debian" in a buffer of 4 becomes "deb".
    size_t len = MIN(strlen(src), bufSize - 1);
    memcpy(buf, src, len);
    buf[len] = '\0';
}

// Appends src to the text in buf, cutting it to what fits.
static void HostinfoAppendCut(char *buf, size_t bufSize, const char *src)
{
    // The buffer must already hold terminated text. When it is full one byte remains, and just the
    // terminator is written again.
    size_t used = strlen(buf);
    HostinfoCopyCut(buf + used, bufSize - used, src);
}

/*
 * Host name and identification.
 */

Unicode Hostinfo_HostName(void)
{
    struct utsname uts;
    // An empty node name counts as a failure, so callers have NULL as the one case to handle.
    if (uname(&uts) == -1 || uts.nodename[0] == '\0') {
        return NULL;
    }
    return Unicode_AllocWithLength(uts.nodename, -1, STRING_ENCODING_US_ASCII);
}

// Returns a shared string that callers must not free. A later change of the host name goes
// unnoticed once a name is cached; a failure is not cached, so the next call tries again.
ConstUnicode Hostinfo_NameGet(void)
{
    ConstUnicode cached = __atomic_load_n(&hostinfoCachedHostName, __ATOMIC_ACQUIRE);
    if (cached != NULL) {
        return cached;
    }
    Unicode name = Hostinfo_HostName();
    if (name == NULL) {
        return NULL;
    }
    ConstUnicode expected = NULL;
    if (!__atomic_compare_exchange_n(&hostinfoCachedHostName, &expected, name, FALSE,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        // Another thread stored its name first. This copy is dropped and the stored one returned,
        // so that callers share one pointer.
        Unicode_Free(name);
        return expected;
    }
    return name;
}

// Multiplies by 33 and adds each byte, wrapping at 32 bits: "a" gives 5381 * 33 + 97 = 177670.
// Hostinfo_MachineID reports the result, so another formula would change the identity of existing
// hosts.
uint32 HostinfoNameHash(const char *name)
{
    uint32 hash = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        hash = hash * 33 + *p;
    }
    return hash;
}

// The station address of a link-level record, first byte in the least significant position.
static uint64 HostinfoLinkAddressToID(const struct sockaddr_ll *link)
{
    uint64 id = 0;
    // Runs from the last byte to the first, so the first ends up lowest: the bytes 1, 2, 3, 4, 5,
    // 6 give 0x060504030201.
    for (int i = 5; i >= 0; i--) {
        id = (id << 8) | link->sll_addr[i];
    }
    return id;
}

// Accepts link-level records with a six-byte, non-zero address, except loopback. The address
// pointer can be NULL and is tested before its family is read; the cast below relies on that
// family being AF_PACKET.
static Bool HostinfoIsUsableLink(const struct ifaddrs *ifa)
{
    if (ifa->ifa_addr == NULL || ifa->ifa_addr->sa_family != AF_PACKET ||
        (ifa->ifa_flags & IFF_LOOPBACK) != 0) {
        return FALSE;
    }
    const struct sockaddr_ll *link = (const struct sockaddr_ll *)ifa->ifa_addr;
    return link->sll_halen == 6 && HostinfoLinkAddressToID(link) != 0;
}

/*
 * Interfaces come in index order. Device-backed interfaces win over virtual ones (bridges,
 * tunnels, queueing devices), whose addresses are often made up anew at each boot.
 */
uint64 HostinfoHardwareIDFromList(const struct ifaddrs *list, HostinfoIsDeviceFunc isDevice)
{
    // Zero means that no virtual interface has been seen yet, which works because usable addresses
    // are never zero. It is also the result when the list has no usable interface.
    uint64 firstVirtual = 0;
    for (const struct ifaddrs *ifa = list; ifa != NULL; ifa = ifa->ifa_next) {
        if (!HostinfoIsUsableLink(ifa)) {
            continue;
        }
        uint64 id = HostinfoLinkAddressToID((const struct sockaddr_ll *)ifa->ifa_addr);
        if (isDevice(ifa->ifa_name)) {
            // Ends the search at once, even when a virtual interface came earlier in the list.
            return id;
        }
        if (firstVirtual == 0) {
            firstVirtual = id;
        }
    }
    return firstVirtual;
}

// The kernel gives an interface a "device" entry in sysfs when hardware or a bus device stands
// behind it; bridges and tunnels have none.
static Bool HostinfoInterfaceHasDevice(const char *ifName)
{
    std::string path = std::string("/sys/class/net/") + ifName + "/device";
    return access(path.c_str(), F_OK) == 0;
}

// The pointer is neither static nor const, so other code can direct Hostinfo_StableHardwareID to
// another file.
const char *hostinfoMachineIdPath = "/etc/machine-id";

// Accepts exactly 32 hexadecimal digits with at most one newline after them. The text need not be
// terminated, since the length alone bounds the reading; *id is written only on success.
Bool HostinfoHardwareIDFromMachineIdText(const char *text, size_t length, uint64 *id)
{
    if (length == 33 && text[32] == '\n') {
        length = 32;
    }
    if (length != 32) {
        return FALSE;
    }
    uint64 halves[2] = {0, 0};
    for (size_t i = 0; i < 32; i++) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return FALSE;
        }
        // Digits 0 to 15 build the first half and digits 16 to 31 the second, highest digit first.
        halves[i / 16] = (halves[i / 16] << 4) | digit;
    }
    // Zero stands for "no ID" and must not come out as a result. The halves are combined by
    // exclusive or, 5 and 3 giving 6, but equal halves would cancel out, so 5 and 5 give 5.
    if (halves[0] == 0 && halves[1] == 0) {
        return FALSE;
    }
    *id = halves[0] != halves[1] ? halves[0] ^ halves[1] : halves[0];
    return TRUE;
}

Bool Hostinfo_StableHardwareID(uint64 *id)
{
    int fd = open(hostinfoMachineIdPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FALSE;
    }
    // Larger than the 33 bytes a valid file can have, so an overlong file shows up as too long
    // instead of being cut to a valid length.
    char text[64];
    ssize_t n;
    // A signal can interrupt the read before any data arrives; that is no failure and is tried
    // again.
    do {
        n = read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n > 0 && HostinfoHardwareIDFromMachineIdText(text, (size_t)n, id);
}

static uint64 ObtainHardwareID(void)
{
    // Interfaces come and go (the product takes its own adapters up and down); the machine
    // identity does not.
    uint64 stable;
    if (Hostinfo_StableHardwareID(&stable)) {
        return stable;
    }
    struct ifaddrs *list;
    if (getifaddrs(&list) != 0) {
        // Saved at once, because the logging calls may change errno.
        int err = errno;
        Warning("%s getifaddrs failure: %s.\n", __func__, Err_Errno2String(err));
        if (err != 0) {
            Warning("%s ObtainHardwareID failure (%s); providing default.\n", __func__,
                    Err_Errno2String(err));
        }
        return 0;
    }
    uint64 id = HostinfoHardwareIDFromList(list, HostinfoInterfaceHasDevice);
    freeifaddrs(list);
    return id;
}

// Both values are worked out on the first call and kept for the life of the process. That includes
// the defaults: after a failed lookup the 0 stays, even if a later attempt would have succeeded.
void Hostinfo_MachineID(uint32 *hostNameHashOut, uint64 *hostHardwareIDOut)
{
    if (fetchValues) {
        Unicode name = Hostinfo_HostName();
        if (name == NULL) {
            Warning("%s Hostinfo_HostName failure; providing default.\n", __func__);
            hostNameHash = 0;
        } else {
            hostNameHash = HostinfoNameHash(name);
            Unicode_Free(name);
        }
        hostHardwareID = ObtainHardwareID();
        fetchValues = FALSE;
    }
    *hostNameHashOut = hostNameHash;
    *hostHardwareIDOut = hostHardwareID;
}

/*
 * Kernel version and operating-system name.
 */

static void HostinfoOSVersionInit(void)
{
    if (hostinfoOSVersionInitialized) {
        return;
    }
    struct utsname uts;
    if (uname(&uts) == -1) {
        Warning("%s unable to get host OS version (uname): %s\n", __func__, Err_ErrString());
        PANIC();
    }
    HostinfoCopyCut(hostinfoOSVersionString, sizeof hostinfoOSVersionString, uts.release);

    char rest[sizeof hostinfoOSVersionString] = "";
    // "6.8.0-45-generic" gives 6, 8 and 0 and leaves "-45-generic" in rest. One number is enough
    // to go on, as the static array keeps 0 for parts not read. The width 255 matches the 256
    // bytes of rest.
    if (sscanf(hostinfoOSVersionString, "%d.%d.%d%255s", &hostinfoOSVersion[0],
               &hostinfoOSVersion[1], &hostinfoOSVersion[2], rest) < 1) {
        Warning("%s unable to parse host OS version string: %s\n", __func__,
                hostinfoOSVersionString);
        PANIC();
    }
    // A fourth number counts only directly after a dot: ".5-x" gives 5, while "-45-generic" gives
    // 0.
    if (sscanf(rest, ".%d%*s", &hostinfoOSVersion[3]) < 1) {
        hostinfoOSVersion[3] = 0;
    }
    hostinfoOSVersionInitialized = TRUE;
}

const char *Hostinfo_OSVersionString(void)
{
    HostinfoOSVersionInit();
    return hostinfoOSVersionString;
}

int Hostinfo_OSVersion(unsigned int i)
{
    HostinfoOSVersionInit();
    // The index is unsigned, so a negative argument turns into a large one and also yields 0.
    return i < ARRAYSIZE(hostinfoOSVersion) ? hostinfoOSVersion[i] : 0;
}

// Judges by the kernel's machine name, not by the width of this build. Other architectures give
// -1, and HostinfoOSNameFrom then adds no "-64".
int Hostinfo_GetSystemBitness(void)
{
    struct utsname uts;
    if (uname(&uts) == -1) {
        return -1;
    }
    if (strcmp(uts.machine, "amd64") == 0 || strcmp(uts.machine, "x86_64") == 0) {
        return 64;
    }
    if (strcmp(uts.machine, "i386") == 0 || strcmp(uts.machine, "i686") == 0) {
        return 32;
    }
    return -1;
}

// Returns the lines joined with nothing put between them, as a string the caller frees. The
// command's exit status plays no part: a failed start, a read error or output without a single
// line gives NULL.
char *HostinfoGetCmdOutput(const char *cmd)
{
    FILE *stream = Posix_Popen(cmd, "r");
    if (stream == NULL) {
        Warning("Unable to get output of command \"%s\"\n", cmd);
        return NULL;
    }
    std::string joined;
    Bool readAny = FALSE;
    Bool failed = FALSE;
    for (;;) {
        char *line;
        size_t length;
        StdIO_Status status = StdIO_ReadNextLine(stream, &line, 0, &length);
        if (status == StdIO_Error) {
            failed = TRUE;
            break;
        }
        if (status == StdIO_EOF) {
            break;
        }
        joined.append(line, length);
        readAny = TRUE;
        free(line);
    }
    pclose(stream);
    // After a read error the lines gathered so far are discarded too, so a partial text is not
    // taken for the whole.
    if (failed || !readAny) {
        return NULL;
    }
    return Util_SafeStrdup(joined.c_str());
}

// Fills distro, which must hold distroSize bytes, and refuses a file of that size or more so that
// text and terminator fit. On failure distro keeps what it held.
Bool HostinfoReadDistroFile(const char *filename, int distroSize, char *distro)
{
    int fd = Posix_Open(filename, O_RDONLY);
    if (fd < 0) {
        Warning("%s: could not open file%s: %d\n", __func__, filename, errno);
        return FALSE;
    }
    Bool ok = FALSE;
    struct stat st;
    char *buf = NULL;
    if (fstat(fd, &st) != 0) {
        Warning("%s: could not stat the file %s: %d\n", __func__, filename, errno);
    } else if (st.st_size >= distroSize) {
        Warning("%s: input buffer too small\n", __func__);
    } else if ((buf = (char *)malloc(st.st_size + 1)) == NULL) {
        Warning("%s: could not allocate memory\n", __func__);
    } else if (read(fd, buf, st.st_size) != st.st_size) {
        Warning("%s: could not read file %s: %d\n", __func__, filename, errno);
    } else {
        buf[st.st_size] = '\0';
        ok = TRUE;
    }
    close(fd);
    if (!ok) {
        // buf is still NULL when the failure came before the allocation, and free accepts that.
        free(buf);
        return FALSE;
    }

    // A file with DISTRIB_ID=Ubuntu and DISTRIB_DESCRIPTION="Ubuntu 8.04" gives "Ubuntu Ubuntu
    // 8.04 ", each value followed by a space.
    distro[0] = '\0';
    Bool anyField = FALSE;
    for (const auto &field : lsbFields) {
        const char *start = strstr(buf, field.prefix);
        if (start == NULL) {
            continue;
        }
        anyField = TRUE;
        const char *value = start + strlen(field.prefix);
        // The scan formats carry no width, so the file size check is what bounds them: with the
        // 255-byte buffer of HostinfoLinuxOSName a file has at most 254 bytes. A larger distroSize
        // needs a larger word.
        char word[HOSTINFO_DISTRO_BUF_SIZE + 1] = "";
        if (*value == '"') {
            const char *end = strchr(value + 1, '"');
            // Without a closing quote the rest of the file is taken, cut to the size of word.
            size_t len = end != NULL ? (size_t)(end - value - 1) : strlen(value + 1);
            memcpy(word, value + 1, MIN(len, sizeof word - 1));
            word[MIN(len, sizeof word - 1)] = '\0';
        } else if (sscanf(start, field.scanFormat, word) != 1) {
            word[0] = '\0';
        }
        HostinfoAppendCut(distro, distroSize, word);
        HostinfoAppendCut(distro, distroSize, " ");
    }
    // Not a file of DISTRIB_ fields: the whole text is the description. Its final newline stays
    // until HostinfoOSNameFrom removes it.
    if (!anyField) {
        HostinfoCopyCut(distro, distroSize, buf);
    }
    free(buf);
    return TRUE;
}

static void HostinfoShortNameRedHat(const char *lower, char *buf, size_t bufSize)
{
    if (strstr(lower, "enterprise") == NULL) {
        HostinfoCopyCut(buf, bufSize, "redhat");
        return;
    }
    const char *release = strstr(lower, "release");
    int version = 0;
    // "release 5.3" reads as 5, since the number ends at the dot, and gives "rhel5". Without a
    // usable number the name is plain "rhel".
    if (release == NULL || sscanf(release, "release %d", &version) != 1 || version < 1) {
        Warning("%s: could not read Red Hat Enterprise release version\n", __func__);
        HostinfoCopyCut(buf, bufSize, "rhel");
        return;
    }
    Str_Snprintf(buf, bufSize, "rhel%d", version);
}

static const char *HostinfoShortNameSuse(const char *lower)
{
    // Tested first, so an enterprise edition gets a "sles" name even if its text also contains
    // "sun" or "novell". "suse linux enterprise server 11" gives "sles11".
    if (strstr(lower, "enterprise") != NULL) {
        if (strstr(lower, "server 11") != NULL) {
            return "sles11";
        }
        return strstr(lower, "server 10") != NULL ? "sles10" : "sles";
    }
    if (strstr(lower, "sun") != NULL) {
        return "sjds";
    }
    return strstr(lower, "novell") != NULL ? "nld9" : "suse";
}

// Red Hat and SuSE come before the table because their short names depend on edition and version.
// If nothing matches, kernelDefault is used; a name too long for buf is cut.
void HostinfoGetOSShortName(const char *distro, const char *kernelDefault, char *buf,
                            size_t bufSize)
{
    char *lower = Str_ToLower(Util_SafeStrdup(distro));
    if (strstr(lower, "red hat") != NULL) {
        HostinfoShortNameRedHat(lower, buf, bufSize);
    } else if (strstr(lower, "suse") != NULL) {
        HostinfoCopyCut(buf, bufSize, HostinfoShortNameSuse(lower));
    } else {
        const char *shortName = kernelDefault;
        for (const auto &d : simpleDistros) {
            if (strstr(lower, d.needle) != NULL) {
                shortName = d.shortName;
                break;
            }
        }
        HostinfoCopyCut(buf, bufSize, shortName);
    }
    free(lower);
}

// The distribution's description: the command's output, else the first readable release
// file.
static Bool HostinfoGetDistro(const HostinfoDistroSources *sources, char *distro, size_t distroSize)
{
    char *output = HostinfoGetCmdOutput(sources->lsbCommand);
    if (output != NULL) {
        const char *text = output;
        size_t len = strlen(output);
        // The command may print its description in quotes: "Ubuntu 8.04" is taken without them,
        // and a missing closing quote means the rest of the text.
        if (output[0] == '"') {
            text = output + 1;
            const char *end = strchr(text, '"');
            len = end != NULL ? (size_t)(end - text) : strlen(text);
        }
        len = MIN(len, distroSize - 1);
        memcpy(distro, text, len);
        distro[len] = '\0';
        free(output);
        return TRUE;
    }
    // A file that is missing, too large or unreadable is passed over, and the next one gets its
    // turn.
    for (const char *const *file = sources->distroFiles; *file != NULL; file++) {
        if (HostinfoReadDistroFile(*file, distroSize, distro)) {
            return TRUE;
        }
    }
    Warning("%s: Error: no distro file found\n", __func__);
    return FALSE;
}

static Bool HostinfoBufferTooSmall(void)
{
    Warning("%s: Error: buffer too small\n", "Hostinfo_GetOSName");
    return FALSE;
}

// Fills the full name's distribution part and the short name of a Linux system.
static Bool HostinfoLinuxOSName(const struct utsname *uts, const HostinfoDistroSources *sources,
                                uint32 outBufFullLen, uint32 outBufLen, char *osNameFull,
                                char *osName)
{
    // The short default is the name for a distribution that HostinfoGetOSShortName does not
    // recognise: kernel release 2.6.32 then gives "other26xlinux".
    const char *longDefault = "Other Linux";
    const char *shortDefault = "otherlinux";
    if (strncmp(uts->release, "2.4", 3) == 0) {
        longDefault = "Other Linux 2.4.x kernel";
        shortDefault = "other24xlinux";
    } else if (strncmp(uts->release, "2.6", 3) == 0) {
        longDefault = "Other Linux 2.6.x kernel";
        shortDefault = "other26xlinux";
    }

    char distro[HOSTINFO_DISTRO_BUF_SIZE];
    HostinfoCopyCut(distro, sizeof distro, longDefault);
    if (!HostinfoGetDistro(sources, distro, sizeof distro)) {
        return FALSE;
    }
    char shortName[HOSTINFO_DISTRO_BUF_SIZE];
    HostinfoGetOSShortName(distro, shortDefault, shortName, sizeof shortName);

    // Counts the joining space and the terminator: "Linux6.8.0" and "Debian 12" need 10 + 1 + 9 +
    // 1 = 21 bytes. The test must come before the unbounded strcat calls.
    if (strlen(osNameFull) + 1 + strlen(distro) + 1 > outBufFullLen) {
        return HostinfoBufferTooSmall();
    }
    strcat(osNameFull, " ");
    strcat(osNameFull, distro);
    if (strlen(shortName) + 1 > outBufLen) {
        return HostinfoBufferTooSmall();
    }
    strcpy(osName, shortName);
    return TRUE;
}

// Builds the names from the given uname data and sources, without querying the system name itself.
// On FALSE the output buffers may already hold part of a name and should not be used.
Bool HostinfoOSNameFrom(const struct utsname *uts, const HostinfoDistroSources *sources,
                        uint32 outBufFullLen, uint32 outBufLen, char *osNameFull, char *osName)
{
    if (strlen(uts->sysname) + strlen(uts->release) + 3 > outBufFullLen) {
        return HostinfoBufferTooSmall();
    }
    if (outBufLen < 1) {
        return HostinfoBufferTooSmall();
    }
    // Emptied first because the "-64" suffix is appended with strcat. A system matching none of
    // the branches keeps an empty name, or just the suffix.
    osName[0] = '\0';
    Str_Snprintf(osNameFull, outBufFullLen, "%s%s", uts->sysname, uts->release);

    if (strstr(uts->sysname, "Linux") != NULL) {
        if (!HostinfoLinuxOSName(uts, sources, outBufFullLen, outBufLen, osNameFull, osName)) {
            return FALSE;
        }
    } else if (strstr(uts->sysname, "FreeBSD") != NULL) {
        if (8 + strcspn(uts->release, "-") > outBufLen) {
            return HostinfoBufferTooSmall();
        }
        strcpy(osName, "FreeBSD");
    } else if (strstr(uts->sysname, "SunOS") != NULL) {
        char digits[3] = "";
        // Release "5.10" gives the digits "10" and the name "solaris10". At most two digits are
        // read, which with the terminator fill the three bytes.
        if (sscanf(uts->release, "5.%2[0-9]", digits) != 1) {
            digits[0] = '\0';
        }
        if (8 + strlen(digits) > outBufLen) {
            return HostinfoBufferTooSmall();
        }
        Str_Snprintf(osName, outBufLen, "solaris%s", digits);
    }

    if (sources->bitness == 64) {
        if (strlen(osName) + strlen("-64") + 1 > outBufLen) {
            return HostinfoBufferTooSmall();
        }
        strcat(osName, "-64");
    }

    // A description taken from a whole release file ends in a newline, which does not belong in
    // the name.
    size_t fullLen = strlen(osNameFull);
    if (fullLen > 0 && osNameFull[fullLen - 1] == '\n') {
        osNameFull[fullLen - 1] = '\0';
    }
    return TRUE;
}

Bool Hostinfo_GetOSName(uint32 outBufFullLen, uint32 outBufLen, char *osNameFull, char *osName)
{
    struct utsname uts;
    if (uname(&uts) == -1) {
        Warning("%s: uname failed %d\n", __func__, errno);
        return FALSE;
    }
    // The final NULL of the table is copied as well, and it ends the loop over the files in
    // HostinfoGetDistro.
    const char *distroFiles[ARRAYSIZE(distroArray)];
    for (size_t i = 0; i < ARRAYSIZE(distroArray); i++) {
        distroFiles[i] = distroArray[i].filename;
    }
    HostinfoDistroSources sources = {HOSTINFO_LSB_COMMAND, distroFiles,
                                     Hostinfo_GetSystemBitness()};
    return HostinfoOSNameFrom(&uts, &sources, outBufFullLen, outBufLen, osNameFull, osName);
}

/*
 * Processors.
 */

uint32 Hostinfo_NumCPUs(void)
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // Failure is reported as the largest uint32, the value HostinfoCpuRecordFromLeaves tests for.
    return count > 0 ? (uint32)count : (uint32)-1;
}

Bool Hostinfo_OSIsSMP(void)
{
    // Counts configured processors, including those offline, whereas Hostinfo_NumCPUs counts those
    // online. A machine with one of two processors online is still SMP here.
    return sysconf(_SC_NPROCESSORS_CONF) > 1;
}

// The value of the first "key : value" line of /proc/cpuinfo with that key (new), or NULL.
static char *HostinfoCpuInfoValue(const char *key)
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    if (f == NULL) {
        return NULL;
    }
    char *value = NULL;
    char *line;
    size_t keyLen = strlen(key);
    while (value == NULL && StdIO_ReadNextLine(f, &line, 0, NULL) == StdIO_Success) {
        // Just blanks may stand between key and colon, so the key "model" does not match the line
        // "model name : ...". The prefix comparison comes first, which makes line + keyLen a valid
        // position.
        const char *colon = strchr(line, ':');
        if (strncmp(line, key, keyLen) == 0 && colon != NULL &&
            strspn(line + keyLen, " \t") == (size_t)(colon - line - keyLen)) {
            value = Util_SafeStrdup(colon + 1 + strspn(colon + 1, " \t"));
        }
        free(line);
    }
    fclose(f);
    return value;
}

// The highest rated speed comes from the frequency driver; without one (as in many virtual
// machines) the speed the kernel measured at boot is the best there is.
Bool Hostinfo_GetRatedCpuMhz(int32 cpuNumber, uint32 *mHz)
{
    // The answer comes from cpu0 or the first matching line of /proc/cpuinfo, whichever processor
    // is asked for.
    UNUSED_VARIABLE(cpuNumber);
    FILE *f = fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r");
    if (f != NULL) {
        unsigned long kHz;
        // The driver's figure is in kHz: 3600000 becomes 3600 MHz. If it cannot be read, the
        // search goes on in /proc/cpuinfo.
        Bool ok = fscanf(f, "%lu", &kHz) == 1;
        fclose(f);
        if (ok) {
            *mHz = (uint32)(kHz / 1000);
            return TRUE;
        }
    }
    char *value = HostinfoCpuInfoValue("cpu MHz");
    if (value == NULL) {
        return FALSE;
    }
    double mhz;
    // Zero or a negative speed counts as unknown. The fraction is dropped, so 2394.454 gives 2394.
    Bool ok = sscanf(value, "%lf", &mhz) == 1 && mhz > 0;
    free(value);
    if (ok) {
        *mHz = (uint32)mhz;
    }
    return ok;
}

char *Hostinfo_GetCpuDescription(uint32 cpuNumber)
{
    UNUSED_VARIABLE(cpuNumber);
    // The caller frees the string; NULL means the file has no such line, as on some architectures.
    return HostinfoCpuInfoValue("model name");
}

static void HostinfoCpuid(uint32 leaf, uint32 subLeaf, uint32 regs[4])
{
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
#else
    UNUSED_VARIABLE(leaf);
    UNUSED_VARIABLE(subLeaf);
    // Other architectures report zeros, which HostinfoCpuRecordFromLeaves takes as no CPUID
    // information.
    memset(regs, 0, 4 * sizeof regs[0]);
#endif
}

static void HostinfoCpuTopology(const HostinfoCpuidLeaves *leaves, const char *vendorText,
                                HostinfoCpuRecord *info, uint32 *coresPerCPU,
                                uint32 *threadsPerCore)
{
    uint32 maxLeaf = leaves->leaf0[0];
    uint32 eax1 = leaves->leaf1[0];
    *coresPerCPU = 1;
    *threadsPerCore = 1;
    if (strcmp(vendorText, "GenuineIntel") == 0) {
        info->vendor = CPUID_VENDOR_INTEL;
        // Bit 28 of EDX says that the logical processor count in EBX bits 16 to 23 is valid. Leaf
        // 4 holds the cores per package less one in EAX bits 26 to 31. A count of 16 and a field
        // of 7 make 8 cores with 2 threads each.
        if ((leaves->leaf1[3] & (1u << 28)) != 0) {
            *threadsPerCore = (leaves->leaf1[1] >> 16) & 0xFF;
            if (maxLeaf > 3) {
                *coresPerCPU = (leaves->leaf4[0] >> 26) + 1;
                *threadsPerCore /= *coresPerCPU;
            }
        }
        Log("HOSTINFO: Seeing Intel CPU, numCoresPerCPU %u numThreadsPerCore %u.\n", *coresPerCPU,
            *threadsPerCore);
    } else if (strcmp(vendorText, "AuthenticAMD") == 0) {
        info->vendor = CPUID_VENDOR_AMD;
        uint32 family = (eax1 >> 8) & 0xF;
        // The extended family is added only when the base field is full: base 0xF with extension 1
        // is family 0x10.
        if (family == 0xF) {
            family += (eax1 >> 20) & 0xFF;
        }
        // Leaf 0x80000008 holds the number of cores less one in the low byte of ECX, and ext0
        // tells whether that leaf exists. Other AMD families stay at one core per CPU.
        if ((family == 0x0F || family == 0x10 || family == 0x11) && leaves->ext0[0] > 0x80000007) {
            *coresPerCPU = (leaves->ext8[2] & 0xFF) + 1;
        }
        Log("HOSTINFO: Seeing AMD CPU, numCoresPerCPU %u numThreadsPerCore %u.\n", *coresPerCPU,
            *threadsPerCore);
    } else {
        info->vendor = CPUID_VENDOR_UNKNOWN;
        Log("HOSTINFO: Unknown CPU vendor \"%s\" seen, assuming one core per CPU and one "
            "thread per core.\n",
            vendorText);
    }
}

// Derives the record from CPUID leaves that were read beforehand. The vendor is set before the
// processor count is checked, so info may be partly filled when the result is FALSE.
Bool HostinfoCpuRecordFromLeaves(const HostinfoCpuidLeaves *leaves, uint32 numLogCPUs,
                                 HostinfoCpuRecord *info)
{
    if (leaves->leaf0[0] == 0) {
        Warning("HOSTINFO: No CPUID information available.\n");
        return FALSE;
    }
    char vendorText[13];
    // The vendor text lies in EBX, EDX, ECX in that order, hence the indexes 1, 3, 2: "Genu",
    // "ineI", "ntel".
    memcpy(vendorText, &leaves->leaf0[1], 4);
    memcpy(vendorText + 4, &leaves->leaf0[3], 4);
    memcpy(vendorText + 8, &leaves->leaf0[2], 4);
    vendorText[12] = '\0';

    uint32 coresPerCPU;
    uint32 threadsPerCore;
    HostinfoCpuTopology(leaves, vendorText, info, &coresPerCPU, &threadsPerCore);
    if (numLogCPUs == (uint32)-1) {
        Warning("HOSTINFO: Failed to get logical CPU count.\n");
        return FALSE;
    }
    // A zero from the leaves would divide by zero; such a processor counts as one.
    coresPerCPU = MAX(coresPerCPU, 1u);
    threadsPerCore = MAX(threadsPerCore, 1u);

    info->numLogCPUs = numLogCPUs;
    // With 16 logical processors, 8 cores per CPU and 2 threads per core this gives 16 / 16 = 1
    // physical CPU, and below 16 / 2 = 8 cores.
    info->numPhysCPUs = numLogCPUs / (coresPerCPU * threadsPerCore);
    // Happens when fewer processors are online than one package holds, as in a small virtual
    // machine: 4 / (8 * 2) is 0.
    if (info->numPhysCPUs == 0) {
        Log("HOSTINFO: numPhysCPUs is 0, bumping to 1.\n");
        info->numPhysCPUs = 1;
    }
    info->numCores = numLogCPUs / threadsPerCore;
    if (info->numCores == 0) {
        Log("HOSTINFO: numCores is 0, bumping to 1.\n");
        info->numCores = 1;
    }
    Log("HOSTINFO: This machine has %u physical CPUS, %u total cores, and %u logical CPUs.\n",
        info->numPhysCPUs, info->numCores, info->numLogCPUs);

    info->version = leaves->leaf1[0];
    // These are the base fields alone; the extended family and model remain in version. The
    // signature 0x906EA gives family 6, model 0xE and stepping 0xA.
    info->family = (info->version >> 8) & 0xF;
    info->model = (info->version >> 4) & 0xF;
    info->stepping = info->version & 0xF;
    info->type = (info->version >> 12) & 0x3;
    info->features = leaves->leaf1[3];
    info->extFeatures = leaves->leaf1[2];
    return TRUE;
}

Bool Hostinfo_GetCpuid(HostinfoCpuRecord *info)
{
    // Zeroed, so a leaf that is not queried reads as zero.
    HostinfoCpuidLeaves leaves = {};
    HostinfoCpuid(0, 0, leaves.leaf0);
    if (leaves.leaf0[0] != 0) {
        HostinfoCpuid(1, 0, leaves.leaf1);
        HostinfoCpuid(0xA, 0, leaves.leafA);
        HostinfoCpuid(0x80000000, 0, leaves.ext0);
        HostinfoCpuid(0x80000001, 0, leaves.ext1);
        HostinfoCpuid(0x80000008, 0, leaves.ext8);
        // Leaf 4 is queried only where the processor offers it, the same condition under which
        // HostinfoCpuTopology uses it.
        if (leaves.leaf0[0] > 3) {
            HostinfoCpuid(4, 0, leaves.leaf4);
        }
    }
    return HostinfoCpuRecordFromLeaves(&leaves, leaves.leaf0[0] != 0 ? Hostinfo_NumCPUs() : 0,
                                       info);
}

// The hypervisor leaf returns its 12-character signature in EBX, ECX and EDX; the fourth word is a
// zero that ends it as a string. The caller frees the array.
uint32 *Hostinfo_GetHypervisorSignature(void)
{
    uint32 regs[4];
    HostinfoCpuid(0x40000000, 0, regs);
    uint32 *signature = (uint32 *)Util_SafeMalloc(4 * sizeof(uint32));
    signature[0] = regs[1];
    signature[1] = regs[2];
    signature[2] = regs[3];
    signature[3] = 0;
    return signature;
}

Bool Hostinfo_TouchBackDoor(void)
{
    return FALSE;
}

Bool Hostinfo_TouchOtherHypervisor(void)
{
    return FALSE;
}

/*
 * Memory, timers and load.
 */

// Reads "MemTotal" and "MemFree" of /proc/meminfo, in bytes.
static Bool HostinfoReadMemInfo(uint64 *totalBytes, uint64 *freeBytes)
{
    FILE *f = fopen("/proc/meminfo", "r");
    if (f == NULL) {
        return FALSE;
    }
    Bool haveTotal = FALSE;
    Bool haveFree = FALSE;
    char *line;
    while (!(haveTotal && haveFree) && StdIO_ReadNextLine(f, &line, 0, NULL) == StdIO_Success) {
        unsigned long long kB;
        // A space in the format matches any run of blanks, so the column alignment of the file
        // does not matter. The kernel's kB are units of 1024 bytes.
        if (sscanf(line, "MemTotal: %llu kB", &kB) == 1) {
            *totalBytes = kB * 1024;
            haveTotal = TRUE;
        } else if (sscanf(line, "MemFree: %llu kB", &kB) == 1) {
            *freeBytes = kB * 1024;
            haveFree = TRUE;
        }
        free(line);
    }
    fclose(f);
    return haveTotal && haveFree;
}

// The current size is the free memory, not the memory in use. A MemTotal of 16384 kB is 16777216
// bytes and gives a maximum of 4096 pages. On failure the outputs are left alone.
Bool Hostinfo_GetMemoryInfoInPages(unsigned int *minSize, unsigned int *maxSize,
                                   unsigned int *currentSize)
{
    uint64 totalBytes = 0;
    uint64 freeBytes = 0;
    if (!HostinfoReadMemInfo(&totalBytes, &freeBytes)) {
        Warning("%s: Unable to retrieve host vm stats.\n", __func__);
        return FALSE;
    }
    *minSize = HOSTINFO_MIN_MEM_PAGES;
    *maxSize = (unsigned int)(totalBytes >> HOSTINFO_PAGE_SHIFT);
    *currentSize = (unsigned int)(freeBytes >> HOSTINFO_PAGE_SHIFT);
    return TRUE;
}

// Setting the wall clock does not move this timer, so differences between two readings measure
// elapsed time. Its starting point has no meaning of its own.
VmTimeType Hostinfo_RawSystemTimerUS(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The cast comes before the multiplication so that the product is formed in VmTimeType: 2 s
    // and 500000 ns give 2000500.
    return (VmTimeType)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

VmTimeType Hostinfo_SystemTimerUS(void)
{
    return Hostinfo_RawSystemTimerUS();
}

VmTimeType Hostinfo_SystemUpTime(void)
{
    // Linux starts the monotonic clock at about boot and halts it during suspend, so time asleep
    // is not counted.
    return Hostinfo_RawSystemTimerUS();
}

// Microseconds since the Unix epoch by the wall clock, which can jump when the time is set;
// intervals need the monotonic timer instead.
void Hostinfo_GetTimeOfDay(VmTimeType *time)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    *time = (VmTimeType)tv.tv_sec * 1000000 + tv.tv_usec;
}

// Reports the one-minute load in hundredths: 1.25 becomes 125.
Bool Hostinfo_GetLoadAverage(uint32 *avg)
{
    double loads[3];
    if (getloadavg(loads, 3) < 3) {
        return FALSE;
    }
    double scaled = loads[0] * 100;
    // The result is held within the range of uint32 because converting a double outside it is
    // undefined.
    if (scaled < 0) {
        scaled = 0;
    }
    *avg = scaled >= 4294967296.0 ? UINT32_MAX : (uint32)scaled;
    return TRUE;
}

void Hostinfo_LogLoadAverage(void)
{
    double loads[3];
    if (getloadavg(loads, 3) == 3) {
        Log("LOADAVG: %.2f %.2f %.2f\n", loads[0], loads[1], loads[2]);
    }
}

void Hostinfo_LogMemUsage(void)
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == NULL) {
        return;
    }
    int size, resident, share, trs, lrs, drs, dt;
    // The kernel gives these figures in pages, not bytes. A line with fewer than seven numbers is
    // not logged.
    if (fscanf(f, "%d %d %d %d %d %d %d", &size, &resident, &share, &trs, &lrs, &drs, &dt) == 7) {
        Log("RUSAGE size=%d resident=%d share=%d trs=%d lrs=%d drs=%d dt=%d\n", size, resident,
            share, trs, lrs, drs, dt);
    }
    fclose(f);
}

/*
 * User and executable.
 */

Unicode Hostinfo_GetUser(void)
{
    struct passwd pw;
    struct passwd *found = NULL;
    char buf[1024];
    // The call can succeed with found left NULL when the user ID has no entry, so both are tested.
    // The name points into buf and must be duplicated before returning.
    if (Posix_Getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found != NULL) {
        return Unicode_Duplicate(pw.pw_name);
    }
    // Serves user IDs without a password entry; the environment variable is taken as it is.
    ConstUnicode user = Posix_Getenv("USER");
    return user != NULL ? Unicode_Duplicate(user) : NULL;
}

// The privilege is checked but does not affect the result. The path is the target of the kernel's
// link to the running executable; it is NULL when the link cannot be read, and otherwise the
// caller frees it.
char *Hostinfo_GetModulePath(uint32 priv)
{
    if (priv != 0 && priv != 1) {
        Warning("%s: invalid privilege parameter\n", __func__);
        return NULL;
    }
    Unicode path = Posix_ReadLink("/proc/self/exe");
    if (path == NULL) {
        Warning("HOSTINFO: %s: readlink of /proc/self/exe failed.\n", __func__);
    }
    return path;
}
