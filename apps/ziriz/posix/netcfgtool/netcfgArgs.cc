// The command line: exactly one command, with the verbose switch, help and version.
#include <getopt.h>

#include "netcfgtool.h"

namespace {

// Turns the command line into a request to run or an exit result. Commands are counted, configure
// through the caller's pointer and the rest in the shared arguments, so the final check can demand
// exactly one. The values of the long-only options begin at 256, above any character, so they
// cannot be mistaken for a short option letter.
enum {
    OPT_START = 256,
    OPT_STOP,
    OPT_STATUS,
    OPT_VERSION,
};

const struct option kOptions[] = {
    {"configure", no_argument, NULL, 'c'}, {"start", no_argument, NULL, OPT_START},
    {"stop", no_argument, NULL, OPT_STOP}, {"status", no_argument, NULL, OPT_STATUS},
    {"verbose", no_argument, NULL, 'v'},   {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, OPT_VERSION}, {NULL, 0, NULL, 0},
};

}  // namespace

NetcfgParseResult NetcfgParseCommandLine(int argc, char **argv, int *configure)
{
    *configure = 0;
    if (argc < 2) {
        PrintUsage(FALSE);
        return NETCFG_PARSE_EXIT_FAIL;
    }
    optind = 0;  // a fresh scan, also when called again
    int opt;
    while ((opt = getopt_long(argc, argv, "cvh", kOptions, NULL)) != -1) {
        switch (opt) {
            case 'c': (*configure)++; break;
            case OPT_START: arguments.startVnets++; break;
            case OPT_STOP: arguments.stopVnets++; break;
            case OPT_STATUS: arguments.statusVnets++; break;
            case 'v': arguments.verbose = TRUE; break;
            // Help and version end the scan at once, so whatever follows them is not examined.
            case 'h': PrintUsage(TRUE); return NETCFG_PARSE_EXIT_OK;
            case OPT_VERSION: PrintVersion(); return NETCFG_PARSE_EXIT_OK;
            default: PrintUsage(FALSE); return NETCFG_PARSE_EXIT_FAIL;
        }
    }
    // What getopt_long leaves over is no option; each leftover is named before the run is refused.
    if (optind < argc) {
        for (int i = optind; i < argc; i++) {
            LogMesg(LOG_ERR, "Unknown option/argument: %s\n", argv[i]);
        }
        return NETCFG_PARSE_EXIT_FAIL;
    }
    LogMesg(LOG_DBG, "Commands specified: %s%s%s%s", *configure ? "configure " : "",
            arguments.startVnets ? "start " : "", arguments.stopVnets ? "stop " : "",
            arguments.statusVnets ? "status " : "");
    // The sum catches repeats too: "--start --start" gives 2 and "-v" alone gives 0, and both are
    // refused.
    if (*configure + arguments.startVnets + arguments.stopVnets + arguments.statusVnets != 1) {
        LogMesg(LOG_ERR, "Exactly one command must be specified");
        PrintUsage(FALSE);
        return NETCFG_PARSE_EXIT_FAIL;
    }
    return NETCFG_PARSE_RUN;
}
