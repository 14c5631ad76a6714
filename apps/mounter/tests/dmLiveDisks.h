// Real disks for the live tests of the mounter and of whoever hands it files: qemu-img disks
// with an ext4 partition in a sandbox home, served by the FUSE engine and attached as loop
// devices. Cleanup() takes down whatever a case left there, also when it failed: volumes,
// loop devices, flat files and the processes started with the sandbox as their home.
#pragma once

#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diskImages.h"
#include "fuseMount.h"
#include "fuseMountInt.h"
#include "testSupport.h"

namespace ombrix::test {

// What the host lacks for live disks ("" for nothing): root, FUSE, loop devices, the tools.
inline std::string LiveDisksMissingFacility()
{
    if (geteuid() != 0) {
        return "needs root";
    }
    for (const char *path : {"/dev/fuse", "/dev/loop-control", "/usr/sbin/losetup",
                             "/usr/bin/partx", "/usr/sbin/mkfs.ext4", "/usr/sbin/sfdisk"}) {
        if (access(path, F_OK) != 0) {
            return std::string("needs ") + path;
        }
    }
    if (CommandOutput("grep -w ext4 /proc/filesystems").empty()) {
        return "needs ext4 in the kernel";
    }
    if (CommandOutput("command -v qemu-img").empty()) {
        return "needs qemu-img";
    }
    return "";
}

// The mount points of this process's view, in mount order, with mountinfo's octal escapes
// (a blank is "\040") undone; each with its mount id.
inline std::vector<std::pair<std::string, std::string>> LiveDisksMounts()
{
    std::vector<std::pair<std::string, std::string>> mounts;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, escaped;
        fields >> id >> parent >> devs >> root >> escaped;
        std::string point;
        for (size_t i = 0; i < escaped.size(); i++) {
            if (escaped[i] == '\\' && i + 3 < escaped.size() &&
                isdigit((unsigned char)escaped[i + 1])) {
                point += (char)std::stoi(escaped.substr(i + 1, 3), nullptr, 8);
                i += 3;
            } else {
                point += escaped[i];
            }
        }
        mounts.emplace_back(id, point);
    }
    return mounts;
}

// The mount id of whatever is mounted at dir, or "" for nothing.
inline std::string MountIdAt(const std::string &dir)
{
    for (const auto &[id, point] : LiveDisksMounts()) {
        if (point == dir) {
            return id;
        }
    }
    return "";
}

inline bool WaitFor(const std::function<bool()> &done, int seconds = 30)
{
    for (int i = 0; i < seconds * 20; i++) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class LiveDisks {
public:
    explicit LiveDisks(const SandboxHome &home) : home_(home)
    {
        char *root = FuseMountVolumeRoot();
        volumeRoot_ = root != NULL ? root : "";
        free(root);
    }

    // A 32 MB disk with one ext4 partition at relative in the home, made by qemu-img from a
    // raw image; its path. The file system holds a copy of the folder contents when given.
    std::string MakeDisk(const std::string &relative, const std::string &contents = "") const
    {
        std::string raw = home_.dir().file("raw.img");
        std::string vmdk = home_.dir().file(relative);
        RunTool("mkdir -p \"$(dirname '" + vmdk + "')\"");
        RunTool("rm -f '" + raw + "' && truncate -s 32M '" + raw + "'");
        RunTool("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" + raw + "'");
        RunTool("mkfs.ext4 -q -F " + (contents.empty() ? "" : "-d '" + contents + "' ") +
                "-E offset=" + std::to_string(2048 * 512) + " '" + raw + "' 30M");
        RunTool("qemu-img convert -q -f raw -O vmdk -o subformat=monolithicSparse '" + raw + "' '" +
                vmdk + "'");
        RunTool("rm -f '" + raw + "'");
        return vmdk;
    }
    // The folder the first partition of the disk file named diskName is mounted at.
    std::string Volume(const std::string &diskName) const { return volumeRoot_ + "/" + diskName; }
    bool Mounted(const std::string &diskName) const { return !MountIdAt(Volume(diskName)).empty(); }

    // Shows the mounter's log of the home.
    void PrintLog() const
    {
        std::ifstream log(home_.path() + "/Library/Logs/DiskMounter/diskMounter.log");
        std::cerr << log.rdbuf();
    }

    void Cleanup() const
    {
        const std::string &home = home_.path();
        auto under = [](const std::string &path, const std::string &dir) {
            return path.compare(0, dir.size() + 1, dir + "/") == 0;
        };
        // The disks' volumes through the engine first, so their daemons end.
        for (const auto &[id, point] : LiveDisksMounts()) {
            if (!volumeRoot_.empty() && under(point, volumeRoot_)) {
                FuseMount_UnmountAt(point.c_str(), TRUE);
            }
        }
        // Whatever else is left: volumes, flat files (innermost first), loop devices.
        auto mounts = LiveDisksMounts();
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (under(it->second, home)) {
                umount2(it->second.c_str(), MNT_DETACH);
            }
        }
        for (int n = 0; n < 256; n++) {
            std::string device = "/dev/loop" + std::to_string(n);
            char *backing = DiskImages_BackingFile(device.c_str());
            if (backing != NULL && under(backing, home)) {
                CommandOutput("/usr/sbin/losetup -d " + device);
            }
            free(backing);
        }
        // The programs started with the home as theirs (an application, a disk's daemon):
        // asked to end, then killed.
        std::vector<pid_t> left = Processes();
        for (pid_t pid : left) {
            kill(pid, SIGTERM);
        }
        if (!WaitFor([&] { return Processes().empty(); }, 5)) {
            for (pid_t pid : Processes()) {
                kill(pid, SIGKILL);
                left.push_back(pid);
            }
        }
        // This process's own children are reaped here (others' fail at once).
        for (pid_t pid : left) {
            waitpid(pid, NULL, 0);
        }
    }

private:
    // The processes other than this one whose environment names the home as $HOME.
    std::vector<pid_t> Processes() const
    {
        std::vector<pid_t> pids;
        const std::string entry = "HOME=" + home_.path();
        DIR *proc = opendir("/proc");
        if (proc == NULL) {
            return pids;
        }
        while (struct dirent *d = readdir(proc)) {
            pid_t pid = (pid_t)atoi(d->d_name);
            if (pid <= 0 || pid == getpid()) {
                continue;
            }
            std::string environment = ReadFile(std::string("/proc/") + d->d_name + "/environ");
            std::istringstream entries(environment);
            bool ours = false;
            for (std::string e; !ours && std::getline(entries, e, '\0');) {
                ours = e == entry;
            }
            // A child that ended is reaped rather than counted.
            if (ours && waitpid(pid, NULL, WNOHANG) != pid) {
                std::string stat = ReadFile(std::string("/proc/") + d->d_name + "/stat");
                size_t close = stat.rfind(')');
                if (close == std::string::npos || stat.compare(close, 3, ") Z") != 0) {
                    pids.push_back(pid);
                }
            }
        }
        closedir(proc);
        return pids;
    }

    const SandboxHome &home_;
    std::string volumeRoot_;
};

}  // namespace ombrix::test
