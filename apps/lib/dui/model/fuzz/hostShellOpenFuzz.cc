// The locations of a guest's "run" shell action, one a line, as the host plans to open them:
// share URLs "x-ombrix-share:///share/REL" name REL below a share that holds text files, an
// executable, an application bundle and a link out of it. Nothing may stop the program, and
// every planned open is an http, https or mailto URL or a file inside the share that is no
// code, opened by an application that is no proxy of this VM.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "duiGuestAppMgr.h"
#include "foundationObject.h"
#include "fuzzSupport.h"
#include "launchServices.h"
#include "unicode.h"

namespace {

const char kThisVM[] = "com.ombrix.halvar.proxyApp.564d12.1";
const char kSharePrefix[] = "x-ombrix-share:///share/";

bool IsThisVMProxy(const std::string &id)
{
    return id.rfind("com.ombrix.halvar.proxyApp.564d12.", 0) == 0;
}

// The share's real path, made once with its files and the applications that open them.
const std::string &Share()
{
    static const std::string share = [] {
        namespace fs = std::filesystem;
        fs::path root = fs::path(fuzz::ScratchFolder()) / "hostShellOpen";
        std::error_code ignored;
        fs::create_directories(root / "share" / "Evil.app" / "Contents", ignored);
        fs::create_directories(root / "outside", ignored);
        std::ofstream(root / "share" / "notes.txt") << "n\n";
        std::ofstream(root / "share" / "photo.jpg") << "j\n";
        std::ofstream(root / "share" / "tool.sh") << "#!/bin/sh\n";
        chmod((root / "share" / "tool.sh").c_str(), 0755);
        std::ofstream(root / "share" / "Evil.app" / "Contents" / "Info.plist") << "<plist/>\n";
        std::ofstream(root / "outside" / "secret.txt") << "s\n";
        fs::create_symlink(root / "outside" / "secret.txt", root / "share" / "link.txt", ignored);
        LaunchServices_ForgetApplications();
        LaunchServices_RegisterApplication("org.example.editor", "/Applications/Editor.app");
        LaunchServices_RegisterDocumentExtension("txt", "org.example.editor");
        LaunchServices_RegisterApplication(kThisVM, "/x/Viewer.app");
        LaunchServices_RegisterDocumentExtension("jpg", kThisVM);
        LaunchServices_RegisterApplication("org.example.browser", "/Applications/Browser.app");
        for (const char *scheme : {"http", "https", "mailto", "ftp", "file"}) {
            LaunchServices_RegisterURLHandler(scheme, "org.example.browser");
        }
        return fs::canonical(root / "share").string();
    }();
    return share;
}

// As the VM's shared folders answer: the real path below the share, "" outside it.
std::string ShareToPath(const std::string &url)
{
    if (url.compare(0, sizeof kSharePrefix - 1, kSharePrefix) != 0) {
        return "";
    }
    char real[PATH_MAX];
    std::string path = Share() + "/" + url.substr(sizeof kSharePrefix - 1);
    if (realpath(path.c_str(), real) == nullptr) {
        return "";
    }
    std::string resolved = real;
    return resolved.compare(0, Share().size() + 1, Share() + "/") == 0 ? resolved : "";
}

bool Planned(const std::string &target)
{
    if (target.compare(0, 1, "/") == 0) {
        struct stat st;
        return target.compare(0, Share().size() + 1, Share() + "/") == 0 &&
               lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0;
    }
    std::string scheme = target.substr(0, target.find(':'));
    for (char &c : scheme) {
        c = char(tolower((unsigned char)c));
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    Share();
    std::string input(reinterpret_cast<const char *>(data), size);
    std::list<utf::string> locations;
    for (size_t pos = 0; pos <= input.size() && locations.size() < 16;) {
        size_t end = std::min(input.find('\n', pos), input.size());
        std::string line = input.substr(pos, end - pos);
        pos = end + 1;
        if (Unicode_IsBufferValid(line.c_str(), ssize_t(line.size()), STRING_ENCODING_UTF8)) {
            locations.push_back(line.c_str());
        }
    }
    NSAutoreleasePool pool;
    dui::HostShellPlan plan = dui::PlanHostShellOpen(locations, ShareToPath, IsThisVMProxy);
    for (const auto &[app, targets] : plan.opens) {
        if (app.empty() || IsThisVMProxy(app) || targets.empty()) {
            abort();
        }
        for (const std::string &target : targets) {
            if (!Planned(target)) {
                abort();
            }
        }
    }
    return 0;
}
