// Step codes and percentages as the packaging commands report them, over any work sizes: the
// overall percentage never goes below 0 nor past the points of the tasks finished so far plus
// the 100 of the one under way, and the durations log without fault.
#include "cuiPkgTaskTimer.h"
#include "fuzzSupport.h"
#include "utfString.h"

#include <stdint.h>

namespace {

uint64_t Read(fuzz::Input &in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; i++) {
        value = value << 8 | in.Byte();
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();
    cui::PkgTaskTimer::Work work;
    work.instanceCustomization = flags & 1;
    work.preview = flags & 2;
    work.packageSize = Read(in, 8);
    work.installerSize = Read(in, 8);
    time_t now = 0;
    sigc::signal<void, unsigned, const utf::string &> stepChanged;
    cui::PkgTaskTimer timer(
        nullptr, [&] { return work; }, stepChanged, [&] { return now; });
    int64_t finished = 0;
    while (in.Left() > 0) {
        now += in.Byte();
        int step = static_cast<int32_t>(Read(in, 4));
        int percent = static_cast<int32_t>(Read(in, 4));
        if (step & 0x100) {
            stepChanged.emit(static_cast<unsigned>(step), utf::string());
        }
        finished += percent >= 100;
        int overall = timer.Update(step, percent);
        if (overall < 0 || overall > 100 * finished + 100) {
            __builtin_trap();
        }
    }
    timer.LogTimes();
    return 0;
}
