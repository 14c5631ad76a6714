#include "foundationThread.h"

#include <errno.h>
#include <math.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace {

id_t ThisThread()
{
    return (id_t)syscall(SYS_gettid);
}

}  // namespace

double NSThread::threadPriority()
{
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, ThisThread());
    if (nice == -1 && errno != 0) {
        nice = 0;
    }
    return std::clamp((20 - nice) / 40.0, 0.0, 1.0);
}

bool NSThread::setThreadPriority(double priority)
{
    priority = std::clamp(priority, 0.0, 1.0);
    int nice = std::clamp((int)lround(20 - 40 * priority), -20, 19);
    return setpriority(PRIO_PROCESS, ThisThread(), nice) == 0;
}
