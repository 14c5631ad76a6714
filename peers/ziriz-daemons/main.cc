// Stand-in for the network service daemons, chosen by the name it is run under:
//   ziriz-netifup -s fd -d pidfile device ifname   (a TAP interface with the host adapter's MAC)
//   ziriz-dhcpd -s fd -cf conf -lf leases -pf pidfile zirizN
//   ziriz-natd -s fd -d pidfile -m nat.mac -c nat.conf
//   ziriz-detect -s fd -d pidfile
// Each one records its arguments in $ZIRIZ_PEER_ARGV_DIR/<name>.argv (one a line), detaches
// (the started process exits at once), writes its pid file, reports two status bytes on fd
// and runs until SIGTERM. $ZIRIZ_PEER_MODE switches failures on: "silent" closes fd without
// a status and exits, "ignoreterm" ignores SIGTERM.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <net/if_arp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vnetlibInt.h"

extern char **environ;

namespace {

volatile sig_atomic_t stop;

void OnTerm(int)
{
    stop = 1;
}

std::string Option(const std::vector<std::string> &args, const char *name)
{
    for (size_t i = 0; i + 1 < args.size(); i++) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return "";
}

// A test's folder below the host root ("" without a host root).
std::string BelowRoot(const char *rel)
{
    const char *root = getenv("OMBRIX_ROOT");
    return root != NULL ? std::string(root) + rel : "";
}

void WriteLines(const std::string &path, char **lines, int count)
{
    FILE *f = fopen(path.c_str(), "w");
    if (f == NULL) {
        return;
    }
    for (int i = 0; i < count && lines[i] != NULL; i++) {
        fprintf(f, "%s\n", lines[i]);
    }
    fclose(f);
}

// The arguments and the environment, into "NAME.argv" and "NAME.env" of the folder the test
// names ($ZIRIZ_PEER_ARGV_DIR, else "argv" below the host root, when it exists).
void RecordArguments(const std::string &name, int argc, char **argv)
{
    const char *named = getenv("ZIRIZ_PEER_ARGV_DIR");
    std::string dir = named != NULL ? named : BelowRoot("/argv");
    if (dir.empty() || access(dir.c_str(), W_OK) != 0) {
        return;
    }
    WriteLines(dir + "/" + name + ".argv", argv, argc);
    WriteLines(dir + "/" + name + ".env", environ, INT_MAX);
}

// The behaviour the test asks for: $ZIRIZ_PEER_MODE, else the file "ziriz-peer-mode" below
// the host root.
std::string Mode(void)
{
    const char *mode = getenv("ZIRIZ_PEER_MODE");
    if (mode != NULL) {
        return mode;
    }
    std::string text;
    FILE *f = fopen(BelowRoot("/ziriz-peer-mode").c_str(), "r");
    if (f != NULL) {
        char buf[64] = "";
        if (fgets(buf, sizeof buf, f) != NULL) {
            text = buf;
        }
        fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// A TAP interface named ifname whose MAC is the host adapter's address of the vnet; the
// interface goes away with the returned descriptor.
int MakeTap(const std::string &device, const std::string &ifname)
{
    size_t digits = device.find_last_not_of("0123456789") + 1;
    int vnet = atoi(device.c_str() + digits);
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct ifreq req;
    memset(&req, 0, sizeof req);
    req.ifr_flags = IFF_TAP | IFF_NO_PI;
    snprintf(req.ifr_name, IFNAMSIZ, "%s", ifname.c_str());
    struct ifreq mac = req;
    mac.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    const unsigned char bytes[6] = {VNL_HOST_ADAPTER_OUI_0, VNL_HOST_ADAPTER_OUI_1,
                                    VNL_HOST_ADAPTER_OUI_2,
                                    (unsigned char)(0xC0 | ((vnet >> 16) & 0x3F)),
                                    (unsigned char)((vnet >> 8) & 0xFF),
                                    (unsigned char)(vnet & 0xFF)};
    memcpy(mac.ifr_hwaddr.sa_data, bytes, sizeof bytes);
    if (ioctl(fd, TUNSETIFF, &req) != 0 || ioctl(fd, SIOCSIFHWADDR, &mac) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string name = basename(argv[0]);
    std::vector<std::string> args(argv + 1, argv + argc);
    RecordArguments(name, argc, argv);
    int statusFd = atoi(Option(args, "-s").c_str());
    std::string pidFile = Option(args, name == "ziriz-dhcpd" ? "-pf" : "-d");
    std::string modeText = Mode();
    const char *mode = modeText.c_str();
    if (statusFd <= 2 || pidFile.empty()) {
        fprintf(stderr, "%s: missing -s or the pid file\n", name.c_str());
        return 2;
    }
    if (strcmp(mode, "silent") == 0) {
        close(statusFd);
        return 1;
    }
    int tap = -1;
    if (name == "ziriz-netifup" && (args.size() < 2 ||
                                    (tap = MakeTap(args[args.size() - 2], args.back())) < 0)) {
        fprintf(stderr, "%s: cannot make the interface: %s\n", name.c_str(), strerror(errno));
        close(statusFd);
        return 1;
    }
    signal(SIGTERM, strcmp(mode, "ignoreterm") == 0 ? SIG_IGN : OnTerm);
    pid_t child = fork();
    if (child != 0) {
        return child < 0 ? 1 : 0;
    }
    setsid();
    FILE *pid = fopen(pidFile.c_str(), "w");
    if (pid == NULL) {
        close(statusFd);
        _exit(1);
    }
    fprintf(pid, "%ld\n", (long)getpid());
    fclose(pid);
    const unsigned char status[2] = {1, 0};
    if (write(statusFd, status, sizeof status) != (ssize_t)sizeof status) {
        _exit(1);
    }
    close(statusFd);
    while (!stop) {
        pause();
    }
    if (tap >= 0) {
        close(tap);
    }
    return 0;
}
