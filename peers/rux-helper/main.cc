// The VM process as a helper VM: "ombrix-rux-helper -x -q <config>". It checks the keys the
// import writes into the helper's configuration, then plays the helper's run as the
// configuration's "helperTest.*" keys (set by the test's importer files) describe it:
//   helperTest.pidFile  a file that receives the helper's process id first
//   helperTest.waitFor  a file to wait for before finishing (the test releases the helper)
//   helperTest.line<N>  the lines to write into "ombrix.log" beside the configuration, N from 0
//   helperTest.crash    "TRUE": die of SIGABRT before writing anything
//   helperTest.exit     the exit status (default 0)
// A configuration that fails a check writes no result line and exits with 3.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dictionary.h"

namespace {

std::string Get(Dictionary *dict, const std::string &key)
{
    const char *value = Dictionary_GetAsString(dict, key.c_str());
    return value != NULL ? value : "";
}

bool Exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The helper needs the tools image at ide0:1, the system disk (ide0:0, or scsi0:1 with the
// tools image also at ide0:0) and a known reconfiguration type.
const char *CheckKeys(Dictionary *dict)
{
    std::string type = Get(dict, "guestinfo.reconfigType");
    if (type != "importer" && type != "bootcamp-import" && type != "trialvhd") {
        return "guestinfo.reconfigType";
    }
    if (Get(dict, "ide0:1.present") != "TRUE" || Get(dict, "ide0:1.deviceType") != "cdrom-image" ||
        !Exists(Get(dict, "ide0:1.fileName"))) {
        return "tools image at ide0:1";
    }
    std::string systemDisk = "ide0:0";
    if (Get(dict, "ide0:0.deviceType") == "cdrom-image") {
        if (Get(dict, "ide0:0.fileName") != Get(dict, "ide0:1.fileName")) {
            return "tools image at ide0:0";
        }
        systemDisk = "scsi0:1";
    }
    std::string disk = Get(dict, systemDisk + ".fileName");
    if (Get(dict, systemDisk + ".present") != "TRUE" || disk.empty() || disk[0] != '/' ||
        !Exists(disk)) {
        return "system disk";
    }
    return NULL;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || strcmp(argv[1], "-x") != 0 || strcmp(argv[2], "-q") != 0) {
        fprintf(stderr, "usage: %s -x -q <config>\n", argv[0]);
        return 2;
    }
    std::string config = argv[3];
    Dictionary *dict = Dictionary_Create();
    if (!Dictionary_Load(dict, config.c_str(), 0)) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], config.c_str());
        return 3;
    }
    const char *bad = CheckKeys(dict);
    if (bad != NULL) {
        fprintf(stderr, "%s: bad helper configuration: %s\n", argv[0], bad);
        Dictionary_Free(dict);
        return 3;
    }
    std::string pidFile = Get(dict, "helperTest.pidFile");
    if (!pidFile.empty()) {
        FILE *f = fopen(pidFile.c_str(), "w");
        if (f != NULL) {
            fprintf(f, "%d\n", (int)getpid());
            fclose(f);
        }
    }
    std::string release = Get(dict, "helperTest.waitFor");
    while (!release.empty() && !Exists(release)) {
        usleep(10000);
    }
    if (Get(dict, "helperTest.crash") == "TRUE") {
        abort();
    }
    std::string folder = config.substr(0, config.rfind('/') + 1);
    FILE *log = fopen((folder + "ombrix.log").c_str(), "w");
    if (log == NULL) {
        return 3;
    }
    for (int i = 0;; i++) {
        const char *line =
            Dictionary_GetAsString(dict, ("helperTest.line" + std::to_string(i)).c_str());
        if (line == NULL) {
            break;
        }
        fprintf(log, "%s\n", line);
    }
    fclose(log);
    int status = atoi(Get(dict, "helperTest.exit").c_str());
    Dictionary_Free(dict);
    return status;
}
