// The program's entry: the command, the configure decision and flows, and the settings file
// kept in step with the database.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "file.h"
#include "locations.h"
#include "netcfgtool.h"
#include "panic.h"
#include "unicode.h"
#include "vthread.h"

namespace {

// Takes a run from the command line to its exit status. Every command but status first needs root,
// its folders and the lock; a configure also saves the settings, picks a flow from the age of two
// files, and ends by discarding the saved copy or putting it back. The chosen flow travels through
// the shared arguments, which ChooseConfigureFlow fills and RunCommand reads. After an install or
// upgrade the locations file is extended and dated before the database, which steers the next
// configure.
const char kExportName[] = "networking_export";

volatile sig_atomic_t interrupted;

void OnInterrupt(int)
{
    // A signal handler may do very little, so it only sets the flag; the steps of a configure ask
    // for it through NetcfgInterrupted.
    interrupted = 1;
}

// From here on an interrupt asks the configure to stop instead of ending the program.
void CatchInterrupt(void)
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    // Restarted system calls keep an interrupt from showing up as an EINTR failure in the middle
    // of a step.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
}

// The caller frees the result and need not test it, since running out of memory panics here.
char *ConfigPath(const char *name)
{
    char *mac = Str_AsprintfSafe(NULL, "%s/%s", NETCFG_CONFIG_DIR, name);
    char *host = Location_HostPath(mac);
    free(mac);
    if (host == NULL) {
        Panic("Unrecoverable memory allocation failure\n");
    }
    return host;
}

// A failed stat for whatever reason counts as an absent file, and *mtime then keeps its value.
bool Modified(const char *path, time_t *mtime)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        return false;
    }
    *mtime = st.st_mtime;
    return true;
}

// The settings lines of one network.
void AppendNetworkLines(FILE *file, unsigned n)
{
    char vnet[16];
    snprintf(vnet, sizeof vnet, "ziriz%u", n);
    char subnet[16], mask[16];
    uint32 subnetLen = sizeof subnet, maskLen = sizeof mask;
    // Both values are fetched before anything is written, so a network lacking one gets no lines
    // instead of half a set.
    if (!VNL_GetVnetSubnetAddr(vnet, subnet, &subnetLen) ||
        !VNL_GetVnetSubnetMask(vnet, mask, &maskLen)) {
        LogMesg(LOG_ERR, "Failed to get subet/netmask values for %s", vnet);
        return;
    }
    uint32 address;
    char host[16];
    if (!IPStr2Int(subnet, &address) || !IPInt2Str(address + 1, host)) {
        return;
    }
    // The file is only appended to, so older answers remain in its text; a remove_answer line
    // therefore goes before each new answer.
    fprintf(file, "%s VNET_%u_%s\n", "remove_answer", n, "HOSTONLY_HOSTADDR");
    fprintf(file, "%s VNET_%u_%s\n", "remove_answer", n, "HOSTONLY_NETMASK");
    fprintf(file, "%s VNET_%u_%s %s\n", "answer", n, "HOSTONLY_HOSTADDR", host);
    fprintf(file, "%s VNET_%u_%s %s\n", "answer", n, "HOSTONLY_NETMASK", mask);
    if (n == 8) {
        fprintf(file, "%s VNET_%u_NAT\n", "remove_answer", 8u);
        fprintf(file, "%s VNET_%u_NAT yes\n", "answer", 8u);
    }
    fprintf(file, "%s VNET_%u_DHCP\n", "remove_answer", n);
    fprintf(file, "%s VNET_%u_DHCP yes\n", "answer", n);
}

// Sets the locations file 60 seconds behind the database. With a database time of 1000 it gets
// 940, so NetcfgDecideConfigureFlow picks the upgrade next time. Without this the lines just
// appended would make the file the newer one and lead to a migration.
void DateLocationsFile(const char *locations)
{
    char *db = NetcfgDatabasePath();
    struct stat st;
    struct timeval now;
    if (stat(db, &st) != 0 || gettimeofday(&now, NULL) != 0) {
        LogMesg(LOG_ERR, "stat or getting time failed, error: %s", strerror(errno));
    } else {
        struct timeval times[2] = {now, {st.st_mtime - 60, now.tv_usec}};
        if (utimes(locations, times) != 0) {
            LogMesg(LOG_ERR, "stat or getting time failed, error: %s", strerror(errno));
        }
    }
    free(db);
}

// Exports the database into a fresh private folder and rebuilds the networks from it.
int UpgradeReadableDatabase(void)
{
    char *templ = Location_HostPath(NETCFG_BACKUP_TEMPLATE);
    // mkdtemp writes the real folder name into templ, which the later paths and the rmdir use.
    if (templ == NULL || mkdtemp(templ) == NULL) {
        LogMesg(LOG_DBG, "Failed to create temporary backup file, error: %s", strerror(errno));
        LogMesg(LOG_ERR, "Failed to create temporary file to backup existing network settings");
        free(templ);
        // Negative, unlike the 1 of a failed restore, so PostInstall returns before it touches the
        // locations file.
        return -1;
    }
    char *backup = Str_AsprintfSafe(NULL, "%s/%s", templ, kExportName);
    // The stop comes before the import, while the loaded database still describes the running
    // services. Its result is not used: a service that will not stop does not end the upgrade.
    if (VNL_CanReadNetworkingDB() && InitLibrary(TRUE)) {
        DoPostConfigurationOperation(POST_CONFIG_STOP);
        LogMesg(LOG_DBG, "Making sure all services are stopped");
    }
    int status;
    if (VNL_ExportDatabaseToFile(backup)) {
        // The export is removed below: the console names no file that will be gone.
        LogMesg(LOG_INFO, "Backed up existing network settings");
        LogMesg(LOG_DBG, "Backup file (removed when the configure ends): \"%s\"", backup);
        // InitLibrary keeps a library that is already loaded, so it is unloaded here to make the
        // restore load it anew after the import.
        InitLibrary(FALSE);
        status = RestoreNetworkSettings(backup, FALSE);
    } else {
        LogMesg(LOG_ERR, "Failed to export network settings to a backup file");
        status = 1;
    }
    InitLibrary(FALSE);
    // The file goes first because rmdir removes only an empty folder.
    unlink(backup);
    rmdir(templ);
    free(backup);
    free(templ);
    return status;
}

int PostInstall(void)
{
    int status;
    if (strcmp(arguments.oldVersion, "0") == 0) {
        CleanupNetworkSettings();
        status = ConfigureDefaultSettings();
    } else if (!VNL_CanReadNetworkingDB()) {
        LogMesg(LOG_INFO,
                "Network settings database seems to be invalid,configuring default settings");
        status = ConfigureDefaultSettings();
    } else {
        status = UpgradeReadableDatabase();
        if (status < 0) {
            return 1;
        }
    }
    // An interrupted run leaves the locations file alone; RunConfigure then puts the saved
    // settings back.
    if (NetcfgInterrupted()) {
        return 1;
    }
    NetcfgUpdateLocationsFile();
    return status;
}

int Migrate(void)
{
    // Checked before the clean-up, which deletes the current database and would leave nothing to
    // import.
    if (!File_Exists(arguments.legacyBackupFile)) {
        LogMesg(LOG_ERR, "Settings file \"%s\" does not exist", arguments.legacyBackupFile);
        return 1;
    }
    CleanupNetworkSettings();
    return RestoreNetworkSettings(arguments.legacyBackupFile, TRUE);
}

// The database must be there and readable before start and status work on it.
bool DatabaseUsable(void)
{
    char *db = NetcfgDatabasePath();
    bool usable = true;
    if (!VNL_NetworkingDBExists()) {
        LogMesg(LOG_ERR,
                "There are no network settings (\"%s\" is missing): run %s --configure first", db,
                progName);
        usable = false;
    } else if (!VNL_CanReadNetworkingDB()) {
        LogMesg(LOG_ERR,
                "The network settings database \"%s\" cannot be read: run %s --configure first", db,
                progName);
        usable = false;
    }
    free(db);
    return usable;
}

int RunOperation(uint16 operation)
{
    // Stop is exempt because RunCommand has already dealt with a missing database, and services
    // may need stopping even when it cannot be read.
    if (operation != POST_CONFIG_STOP && !DatabaseUsable()) {
        return 1;
    }
    if (!InitLibrary(TRUE)) {
        return 1;
    }
    if (operation == POST_CONFIG_START) {
        VThread_Init(3, "netcfgtool");
    }
    int status = DoPostConfigurationOperation(operation);
    InitLibrary(FALSE);
    return status;
}

// Stores the decision as the fields RunCommand looks at. The strings are heap copies because
// NetcfgMain frees them at the end.
void ChooseConfigureFlow(void)
{
    char *db = NetcfgDatabasePath();
    char *settings = NetcfgLocationsPath();
    switch (NetcfgDecideConfigureFlow(db, settings)) {
        case NETCFG_FLOW_FRESH:
            arguments.postInstall = 1;
            arguments.oldVersion = strdup("0");
            break;
        case NETCFG_FLOW_UPGRADE:
            arguments.postInstall = 1;
            arguments.oldVersion = strdup("1");
            break;
        case NETCFG_FLOW_MIGRATE:
            arguments.migrateSettings = 1;
            arguments.legacyBackupFile = strdup(settings);
            break;
    }
    free(db);
    free(settings);
}

int RunCommand(void)
{
    if (arguments.postInstall) {
        return PostInstall();
    }
    if (arguments.migrateSettings) {
        return Migrate();
    }
    if (arguments.stopVnets) {
        // Without a database a stop has nothing to do, which counts as success.
        if (!VNL_NetworkingDBExists()) {
            LogMesg(LOG_INFO, "Database file is not present.");
            return 0;
        }
        return RunOperation(POST_CONFIG_STOP);
    }
    return RunOperation(arguments.statusVnets ? POST_CONFIG_STATUS : POST_CONFIG_START);
}

// Configure under the saved copy of the settings: on failure or an interrupt they are put
// back. Either way the services it stopped are started again.
int RunConfigure(void)
{
    if (!NetcfgSaveSettings()) {
        return 1;
    }
    // Until here SIGINT is ignored, so the save cannot be cut short by it.
    CatchInterrupt();
    ChooseConfigureFlow();
    int status = RunCommand();
    // This overrides a successful status too, so an interrupt during the last step still leads to
    // the rollback.
    if (NetcfgInterrupted()) {
        LogMesg(LOG_ERR, "Interrupted: the configure stops");
        status = 1;
    }
    if (status == 0) {
        // Discarded before the restart: a service that fails to start makes the exit status
        // nonzero, but the new settings stay.
        NetcfgDiscardSaved();
        return RestartStoppedNetworks();
    }
    std::string problem = NetcfgFolderProblem();
    if (!problem.empty()) {
        char *config = Location_HostPath(NETCFG_CONFIG_DIR);
        LogMesg(LOG_ERR, "Cannot write in \"%s\": %s", config, problem.c_str());
        free(config);
    }
    // Services restart only when every file was put back. The status returned remains that of the
    // failed configure, whatever the restart gives.
    if (NetcfgRollBack()) {
        LogMesg(LOG_ERR, "The configure failed: the previous network settings are kept");
        RestartStoppedNetworks();
    }
    return status;
}

// Configure, start and stop change the host: they need root, their folders and the lock.
int RunGuarded(bool configure)
{
    // Status takes neither root nor the lock, so it can run while a configure is at work.
    if (arguments.statusVnets) {
        return RunCommand();
    }
    if (!NetcfgRequireRoot() || !NetcfgPrepareFolders(configure)) {
        return 1;
    }
    int lock = NetcfgLock();
    if (lock < 0) {
        return 1;
    }
    // Must happen under the lock: a saved copy found now was left by a run that has ended, not by
    // one still using it.
    NetcfgRecoverInterruptedConfigure();
    int status = configure ? RunConfigure() : RunCommand();
    close(lock);
    return status;
}

}  // namespace

bool NetcfgInterrupted(void)
{
    return interrupted != 0;
}

char *NetcfgDatabasePath(void)
{
    return ConfigPath("networking");
}

char *NetcfgLocationsPath(void)
{
    return ConfigPath("locations");
}

// A missing database means migrate when there is a settings file and fresh when there is none.
// With both, only a strictly newer database upgrades: times 500 and 500 migrate, 501 and 500
// upgrade.
NetcfgConfigureFlow NetcfgDecideConfigureFlow(const char *dbPath, const char *settingsPath)
{
    time_t dbTime = 0, settingsTime = 0;
    bool db = Modified(dbPath, &dbTime);
    bool settings = Modified(settingsPath, &settingsTime);
    if (!db) {
        return settings ? NETCFG_FLOW_MIGRATE : NETCFG_FLOW_FRESH;
    }
    return !settings || dbTime > settingsTime ? NETCFG_FLOW_UPGRADE : NETCFG_FLOW_MIGRATE;
}

void NetcfgUpdateLocationsFile(void)
{
    char *locations = NetcfgLocationsPath();
    FILE *file = fopen(locations, "a+e");
    if (file == NULL) {
        LogMesg(LOG_ERR, "Failed to open locations file");
        free(locations);
        return;
    }
    if (InitLibrary(TRUE)) {
        AppendNetworkLines(file, 1);
        AppendNetworkLines(file, 8);
    }
    fclose(file);
    InitLibrary(FALSE);
    // Dated after fclose, because writing out the buffered lines would set the file's time to now
    // again.
    DateLocationsFile(locations);
    free(locations);
}

int NetcfgMain(int argc, char **argv)
{
    Panic_SetBody(NetcfgPanic);  // the tool's own fatal-error text, also for the library code
    Unicode_Init(argc, &argv, NULL);
    const char *debug = getenv("OMBRIX_DEBUG");
    if (debug != NULL && strcmp(debug, "yes") == 0) {
        arguments.verbose = TRUE;
    }
    progName = argv[0];
    int configure = 0;
    int status;
    switch (NetcfgParseCommandLine(argc, argv, &configure)) {
        case NETCFG_PARSE_EXIT_OK:
            return 0;
        case NETCFG_PARSE_EXIT_FAIL:
            return 1;
        case NETCFG_PARSE_RUN:
            break;
    }
    // Start, stop and status run to their end with SIGINT ignored; only RunConfigure replaces this
    // with a handler.
    signal(SIGINT, SIG_IGN);
    status = RunGuarded(configure != 0);
    if (status != 0) {
        LogMesg(LOG_ERR, "Details are in the log \"%s\"", NetcfgLogPath().c_str());
    }
    free(arguments.legacyBackupFile);
    free(arguments.oldVersion);
    arguments.legacyBackupFile = NULL;
    arguments.oldVersion = NULL;
    return status;
}
