// A contextual-menu plug-in bundle's Info.plist as the host loads it: the input is the file,
// in a bundle without an executable, asked for the factory the shipped plug-in names. Nothing
// may stop the program, and every load fails with a reason and leaves nothing loaded.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "finderPlugIns.h"
#include "fuzzSupport.h"

namespace {

const char kFactory[] = "7C3E0B52-94A1-4F6D-B8E2-15D0A6C94F3B";

const std::string &Bundle()
{
    static const std::string bundle = [] {
        std::filesystem::path path =
            std::filesystem::path(fuzz::ScratchFolder()) / "Fuzz.plugin";
        std::filesystem::create_directories(path / "Contents");
        return path.string();
    }();
    return bundle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile((Bundle() + "/Contents/Info.plist").c_str(), data, size)) {
        abort();
    }
    FinderContextualMenuPlugIn plugIn;
    std::string error;
    if (plugIn.Load(Bundle(), kFactory, &error) || error.empty() ||
        plugIn.Instance() != nullptr || plugIn.Factory() != nullptr) {
        abort();
    }
    return 0;
}
