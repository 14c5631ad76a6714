#include "blockDevices.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

std::string ReadLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    size_t end = line.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : line.substr(0, end + 1);
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string BaseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string DirName(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> Segments(const std::string &path)
{
    std::vector<std::string> out;
    std::stringstream ss(path);
    for (std::string seg; std::getline(ss, seg, '/');) {
        if (!seg.empty()) {
            out.push_back(seg);
        }
    }
    return out;
}

// "usb2" for prefix "usb": the prefix followed by digits only.
bool IsNumbered(const std::string &seg, const std::string &prefix, bool digitsRequired)
{
    if (seg.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = seg.substr(prefix.size());
    if (rest.empty()) {
        return !digitsRequired;
    }
    return std::all_of(rest.begin(), rest.end(), ::isdigit);
}

struct Bus {
    const char *prefix;
    bool digitsRequired;
    const char *interconnect;
    const char *location;
};

// Checked in this order: a USB disk also sits below a SCSI host, for example.
const Bus buses[] = {
    {"usb", true, "USB", "External"},
    {"nvme", false, "PCI-Express", "Internal"},
    {"ata", true, "SATA", "Internal"},
    {"virtio", true, "Virtio", "Internal"},
};

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (struct dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') {
                names.push_back(e->d_name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string RealPath(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != NULL ? buf : "";
}

// The value of KEY= in a uevent file.
std::string UeventValue(const std::string &path, const std::string &key)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

}  // namespace

bool BlockDevice_IsPlainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

BlockDeviceTable::BlockDeviceTable(std::string sysRoot, std::string devRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot))
{
}

std::vector<BlockDevice> BlockDeviceTable::All() const
{
    std::vector<BlockDevice> devices;
    for (const std::string &name : ListDir(sysRoot_ + "/class/block")) {
        if (auto dev = Read(name)) {
            devices.push_back(*dev);
        }
    }
    return devices;
}

std::optional<BlockDevice> BlockDeviceTable::Find(const std::string &name) const
{
    if (!BlockDevice_IsPlainName(name)) {
        return std::nullopt;
    }
    return Read(name);
}

std::string BlockDeviceTable::UUIDOf(const std::string &name) const
{
    for (const char *dir : {"/disk/by-partuuid", "/disk/by-uuid"}) {
        std::string base = devRoot_ + dir;
        for (const std::string &id : ListDir(base)) {
            char target[PATH_MAX];
            ssize_t n = readlink((base + "/" + id).c_str(), target, sizeof target - 1);
            if (n > 0 && BaseName(std::string(target, n)) == name) {
                return id;
            }
        }
    }
    return "";
}

std::optional<BlockDevice> BlockDeviceTable::Read(const std::string &name) const
{
    std::string path = RealPath(sysRoot_ + "/class/block/" + name);
    if (path.empty()) {
        return std::nullopt;
    }
    BlockDevice dev;
    dev.name = name;
    dev.partition = Exists(path + "/partition");
    std::string wholePath = dev.partition ? DirName(path) : path;
    dev.wholeName = BaseName(wholePath);
    dev.sizeBytes = strtoull(ReadLine(path + "/size").c_str(), NULL, 10) * 512;
    dev.removable = ReadLine(wholePath + "/removable") == "1";
    dev.devNumber = ReadLine(path + "/dev");
    dev.model = ReadLine(wholePath + "/device/model");
    dev.partName = dev.partition ? UeventValue(path + "/uevent", "PARTNAME") : "";
    dev.backingFile = ReadLine(wholePath + "/loop/backing_file");
    dev.uuid = UUIDOf(name);

    if (Exists(wholePath + "/loop")) {
        if (!dev.backingFile.empty()) {
            dev.interconnect = "Virtual Interface";
            dev.location = "File";
        }
        return dev;
    }
    std::string root = RealPath(sysRoot_);
    std::vector<std::string> segments = Segments(
        wholePath.compare(0, root.size() + 1, root + "/") == 0 ? wholePath.substr(root.size())
                                                               : wholePath);
    for (const Bus &bus : buses) {
        bool found = std::any_of(segments.begin(), segments.end(), [&](const std::string &seg) {
            return IsNumbered(seg, bus.prefix, bus.digitsRequired);
        });
        if (found) {
            dev.interconnect = bus.interconnect;
            dev.location = dev.removable ? "External" : bus.location;
            break;
        }
    }
    return dev;
}
