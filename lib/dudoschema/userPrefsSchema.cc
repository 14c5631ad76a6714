// The preferences of a user: console input, the user interface and a support value.
#include "dudoSchema.h"
#include "dudoSchemaTable.h"
#include "userPrefsTables.h"

namespace {

using namespace dudorow;

// clang-format off

constexpr const char *kKeyStates[] = {"down", "up", "unused", nullptr};
constexpr const char *kMouseModes[] = {"automatic", "relativeMouse", "absoluteMouse", nullptr};
constexpr const char *kFitModes[] = {"none", "fitHostToGuest", "fitGuestToHost", "stretchGuestToHost", nullptr};
constexpr const char *kConnectionTypes[] = {"local", "remote", nullptr};
constexpr const char *kImageFormats[] = {"png", "bmp", nullptr};
constexpr const char *kCompatibility[] = {"hosted", "tarn", nullptr};
constexpr const char *kPermissions[] = {"allow", "ask", "deny", nullptr};

constexpr DudoSchemaRow kUserPrefsRows[] = {
    Node(0, "mks"),
      Node(1, "hotkey"),
        Enum(2, "ctrl", kKeyStates, "down"),
        Enum(2, "shift", kKeyStates, "up"),
        Enum(2, "alt", kKeyStates, "up"),
        Enum(2, "gui", kKeyStates, "down"),
      Boolean(1, "grabOnKeyPress", "0"),
      Boolean(1, "grabOnMouseClick", "1"),
      Boolean(1, "grabOnMouseEnter", "1"),
      Boolean(1, "ungrabOnMouseLeave", "1"),
      Boolean(1, "ungrabIfObscured", "1"),
      Boolean(1, "hideCursorOnUngrab", "1"),
      Enum(1, "gamingMouseMode", kMouseModes, "automatic"),
      Boolean(1, "forceRemoteMks", "0"),
      Str(1, "cycleVMPrevKey"),
      Str(1, "cycleVMNextKey"),
    Node(0, "vmui"),
      Boolean(1, "trestleMode", "0"),
      Boolean(1, "koruExtension", "0"),
      OneOf(1, "defaultVMPath"),
        Str(2, "default"),
        Str(2, "path"),
      OneOf(1, "defaultKORUPath"),
        Str(2, "default"),
        Str(2, "path"),
      Boolean(1, "autoFitWindowToGuest", "1"),
      Boolean(1, "autoFitGuestToKVM", "0"),
      Boolean(1, "autoFitGuestToWindow", "0"),
      Boolean(1, "showSnapWarden", "0"),
      Enum(1, "autoFitFullScreen", kFitModes, "fitGuestToHost"),
      Int(1, "kvmMenuDelay", "400"),
      Boolean(1, "kvmEnabled", "1"),
      Int(1, "fsBarPixels", "3"),
      Int(1, "fsShowDelay", "400"),
      Int(1, "fsHideDelay", "1000"),
      Int(1, "fsTipDelay", "5000"),
      Boolean(1, "autohideFSBar", "0"),
      Boolean(1, "fullScreenV5", "0"),
      Boolean(1, "ignoreToolsPkgCheck", "0"),
      Boolean(1, "enableReplayTrace", "0"),
      Boolean(1, "minimizeOnEnteringSeamwork", "1"),
      Boolean(1, "seamworkHelperLaunchMenuHotkeyEnabled", "1"),
      Str(1, "seamworkHelperLaunchMenuHotkey"),
      Node(1, "proxyApps"),
        Str(2, "hostPublishDirectory"),
      Use(1, userprefs::kVMWizard),
      Use(1, userprefs::kView),
      Use(1, userprefs::kInstances),
      Use(1, userprefs::kDrover),
      Str(1, "webBrowser"),
      Boolean(1, "allowScreenCapture", "1"),
      Boolean(1, "allowMovieCapture", "1"),
      Boolean(1, "saveOpenedObjs", "1"),
      Use(1, userprefs::kHistory),
      Enum(1, "cnxType", kConnectionTypes, "local"),
      Boolean(1, "saveDest", "1"),
      Boolean(1, "saveDestUser", "1"),
      Use(1, userprefs::kRecent),
      Use(1, userprefs::kPlacements),
      Boolean(1, "ignoreSigInt", "0"),
      Node(1, "webUpdate"),
        Boolean(2, "enabled", "1"),
        Int(2, "failCount", "0"),
        Int(2, "lastCheckTime", "0"),
        Boolean(2, "updatesAvailable", "0"),
        Node(2, "proxy"),
          Str(3, "server"),
          Int(3, "port", "-1"),
      // The licence agreements accepted, one element per application.
      Node(1, "eula"),
        Node(2, "#"),
          Boolean(3, "present", "0"),
          Str(3, "appName"),
          Int(3, "buildNumber", "0"),
      Boolean(1, "backgroundOnClose", "0"),
      Boolean(1, "enableAllSharedFolders", "0"),
      Node(1, "trayicon"),
        Boolean(2, "enabled", "1"),
      Node(1, "screenCapture"),
        Boolean(2, "saveToClipboard", "1"),
        Boolean(2, "saveToDisk", "1"),
        Boolean(2, "saveAutomatically", "1"),
        Str(2, "lastSavePath"),
        Enum(2, "lastSaveFormat", kImageFormats, "png"),
      Node(1, "defaultVirtualHW"),
        Int(2, "version", "1"),
        Boolean(2, "useLatest", "1"),
        Enum(2, "productCompatibility", kCompatibility, "hosted"),
      Use(1, userprefs::kDevices),
      Boolean(1, "betaDebuggingEnabled", "1"),
      Boolean(1, "releaseDebuggingEnabled", "1"),
      Boolean(1, "partialGrabEnabled", "1"),
      Boolean(1, "mapControlAndGUIClickEnabled", "1"),
      Boolean(1, "mapISONumpadEnterToAltGrEnabled", "1"),
      Str(1, "locale"),
      Use(1, userprefs::kKeyboardAndMouse),
      Enum(1, "downloadPermission", kPermissions, "allow"),
      Str(1, "downloadProxy"),
      Str(1, "downloadProxyUsername"),
      Str(1, "downloadProxyPassword"),
      Int(1, "downloadRemindTimeout", "3600"),
      Int(1, "downloadConnectRetry", "600"),
      Int(1, "downloadBusyTimeout", "5"),
    Node(0, "support"),
      Str(1, "mvmtid"),















};

// clang-format on

}  // namespace

DUDO_SCHEMA_DECLARER(UserPrefs, kUserPrefsRows)
