// The network configuration tool: one command per run (configure, start, stop or status)
// over the host's virtual networks, through the network library's public interface.
#pragma once

#include <stdarg.h>

#include <string>

#include "vm_assert.h"
#include "vm_basic_types.h"
#include "vnetlib.h"

// The console's own log types (not the library log's).
typedef enum LogType {
    LOG_DBG = 4660,
    LOG_INFO = 4661,
    LOG_ERR = 4662,
} LogType;

typedef struct NetcfgArguments {
    Bool verbose;
    int postInstall;
    int migrateSettings;
    int startVnets;
    int stopVnets;
    int statusVnets;
    char *legacyBackupFile;
    char *oldVersion;
} NetcfgArguments;

extern NetcfgArguments arguments;
extern const char *progName;
extern Bool libraryLoaded;

#define NETCFG_CONFIG_DIR "/Library/Application Support/Ombrix Halvar"
// The folder of the tool's lock, root's alone, inside the run folder that every user enters.
#define NETCFG_LOCK_DIR "/var/run/ombrix/netcfgtool"
#define NETCFG_BACKUP_TEMPLATE "/tmp/ombrix.XXXXXX"

void LogMesg(LogType type, const char *format, ...) PRINTF_DECL(2, 3);
void PrintVersion(void);
void PrintUsage(Bool full);
Bool InitLibrary(Bool init);
// The body of the program's Panic: "Panic:" and the message on standard output, a
// backtrace, exit status 1.
NORETURN void NetcfgPanic(const char *format, va_list args);
char *Str_AsprintfSafe(size_t *length, const char *format, ...) PRINTF_DECL(2, 3);
Bool IPStr2Int(const char *text, uint32 *value);
Bool IPInt2Str(uint32 value, char *text);

// What the command line asks for.
typedef enum NetcfgParseResult {
    NETCFG_PARSE_RUN = 0,    // exactly one command; see *configure and the counts
    NETCFG_PARSE_EXIT_OK,    // --help or --version was printed
    NETCFG_PARSE_EXIT_FAIL,  // the messages are printed
} NetcfgParseResult;

// Reads the options into arguments (verbose may already be set); *configure counts -c.
NetcfgParseResult NetcfgParseCommandLine(int argc, char **argv, int *configure);

// The operations over every network (0 success, 1 failure).
#define POST_CONFIG_PROPAGATE 1
#define POST_CONFIG_START 2
#define POST_CONFIG_STOP 4
#define POST_CONFIG_STATUS 8

int DoPostConfigurationOperation(uint16 operation);
int ConfigureDefaultSettings(void);
int CleanupNetworkSettings(void);
int RestoreNetworkSettings(const char *backupFile, Bool migrate);
// Starts again the services of the networks whose services the stops of this run ended
// (0 when there were none or all started); a configure calls it once it is done or undone.
int RestartStoppedNetworks(void);
int PropagateNetworkConfiguration(const char *vnet, const VNL_FeatureStruct *ft);
int NetworkServiceStop(const char *vnet, const VNL_FeatureStruct *ft);

// Host paths of the tool's files (caller frees).
char *NetcfgDatabasePath(void);
char *NetcfgLocationsPath(void);

// The configure flow the two files call for.
typedef enum NetcfgConfigureFlow {
    NETCFG_FLOW_FRESH = 0,    // post-install, oldVersion "0"
    NETCFG_FLOW_UPGRADE = 1,  // post-install, oldVersion "1"
    NETCFG_FLOW_MIGRATE = 2,  // from the settings file
} NetcfgConfigureFlow;

NetcfgConfigureFlow NetcfgDecideConfigureFlow(const char *dbPath, const char *settingsPath);
// Appends the ziriz1 and ziriz8 lines to the settings file and dates it 60 s before the
// database.
void NetcfgUpdateLocationsFile(void);

// The guards of one run (netcfgGuard.cc). Each logs its own failure with the cause.
bool NetcfgRequireRoot(void);
// Creates the lock's run folder and the log folder; for configure also the database folder,
// the pid folder, the leases folder and the temporary folder. Missing folders are made root's, 0755 (run 0700).
bool NetcfgPrepareFolders(bool configure);
// The tool's lock, held until the process ends; -1 on failure.
int NetcfgLock(void);
// Copies the settings a configure writes aside; NetcfgRollBack puts them back (and removes
// what the configure added), NetcfgDiscardSaved drops the copy once the configure is done.
bool NetcfgSaveSettings(void);
bool NetcfgRollBack(void);
void NetcfgDiscardSaved(void);
// Puts back the settings of a configure that was killed before it finished.
void NetcfgRecoverInterruptedConfigure(void);
std::string NetcfgLogPath(void);
// Why the library cannot load, when the host's files tell ("" otherwise): the log or the
// settings folder the lock is taken in cannot be written.
std::string NetcfgLoadProblem(void);
// Why the database folder takes no file ("" when it does): read-only, full, ...
std::string NetcfgFolderProblem(void);

// Whether an interrupt (Ctrl-C) asked the running configure to stop; its steps check it
// between one another and the configure then puts the previous state back.
bool NetcfgInterrupted(void);

int NetcfgMain(int argc, char **argv);
