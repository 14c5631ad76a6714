// An Info.plist found in a VM's publish folder, of any format and any value types: the folder's
// index reads it (upgrading the two older formats), looks handlers up in it, and republishes
// its bundle by URI, which merges it into the new Info.plist. Nothing is written outside the
// publish folder.
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "duiProxyAppPublisher.h"
#include "foundationObject.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    NSAutoreleasePool pool;
    namespace fs = std::filesystem;
    const std::string root = fuzz::ScratchFolder() + "/proxyApp";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root + "/Applications/App.app/Contents", ec);
    fs::create_directories(root + "/template.app/Contents", ec);
    static const char kTemplate[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleVersion</key><string>1</string>"
        "<key>CFBundleIconFile</key><string>app.icns</string></dict></plist>\n";
    const std::string templatePlist = root + "/template.plist";
    fuzz::WriteFile(templatePlist.c_str(), (const uint8_t *)kTemplate, sizeof kTemplate - 1);
    fuzz::WriteFile((root + "/Applications/App.app/Contents/Info.plist").c_str(), data, size);

    dui::ProxyAppVM vm;
    vm.vmUUID = "56 4d 12";
    vm.configPath = root + "/vm.rux";
    vm.name = "VM";
    vm.publishFolder = root + "/Applications";
    vm.publishHandlers = size > 0 && (data[0] & 1) != 0;
    vm.templateApp = root + "/template.app";
    vm.templateInfoPlist = templatePlist;
    dui::DUIProxyAppCache cache([&] { return vm; });
    for (const std::string &path : cache.proxyAppPaths()) {
        std::string uri = cache.guestAppURIForProxyAppAtPath(path);
        std::string id = dui::proxyApp::BundleIdentifier(vm.vmUUID, uri);
        (void)cache.targetURIForProxyAppWithBundleIdentifier(id, "http", "");
        (void)cache.targetURIForProxyAppWithBundleIdentifier(id, "", "txt");
        if (!uri.empty()) {
            dui::DUIProxyAppPublisher publisher(vm, &cache, uri);
            (void)publisher.publishAndLaunch(false, false, nullptr);
        }
    }
    for (const auto &entry : fs::directory_iterator(root, ec)) {
        std::string name = entry.path().filename().string();
        if (name != "Applications" && name != "template.app" && name != "template.plist") {
            abort();
        }
    }
    return 0;
}
