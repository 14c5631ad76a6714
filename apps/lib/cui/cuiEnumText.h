// Settings that DUDO nodes and configuration files store as fixed words and the UI model
// handles as small integers. Words are compared exactly (case and every byte). A word or a
// value outside an enumeration's list is logged and taken as the list's first value, so
// callers always get a listed value back.
#pragma once

#include "utfString.h"

namespace cui {

// Stored as ints: values read from elsewhere may lie outside the lists.
enum BuildType : int {
    BUILD_TYPE_DEBUG = 0,
    BUILD_TYPE_RELEASE = 1,  // also read from "default"
    BUILD_TYPE_STATS = 2,
};

// No word for 0.
enum ViewMode : int {
    VIEW_MODE_WINDOWED = 1,
    VIEW_MODE_FULLSCREEN = 2,
    VIEW_MODE_SEAMWORK = 3,
    VIEW_MODE_NONE = 4,
};

enum MouseMode : int {
    MOUSE_MODE_AUTOMATIC = 0,
    MOUSE_MODE_RELATIVE = 1,
    MOUSE_MODE_ABSOLUTE = 2,
};

enum ScreenCaptureFormat : int {
    SCREEN_CAPTURE_FORMAT_PNG = 0,
    SCREEN_CAPTURE_FORMAT_BMP = 1,
};

enum ResourceSigningMode : int {
    RESOURCE_SIGNING_MODE_NONE = 0,
    RESOURCE_SIGNING_MODE_SCRIPTS = 1,
    RESOURCE_SIGNING_MODE_ALL_RESOURCES = 2,
};

enum SortOrder : int {
    SORT_ORDER_NONE = 0,
    SORT_ORDER_ASCENDING = 1,
    SORT_ORDER_DESCENDING = 2,
};

enum HostBufferMode : int {
    HOST_BUFFER_MODE_AUTOMATIC = 0,
    HOST_BUFFER_MODE_ENABLED = 1,
    HOST_BUFFER_MODE_DISABLED = 2,
};

enum PageAlignment : int {
    PAGE_ALIGNMENT_UNKNOWN = 0,
    PAGE_ALIGNMENT_ALIGNED = 1,
    PAGE_ALIGNMENT_UNALIGNED = 2,
};

enum ToolsUpgradePolicy : int {
    TOOLS_UPGRADE_POLICY_MANUAL = 0,
    TOOLS_UPGRADE_POLICY_AT_POWER_CYCLE = 1,
    TOOLS_UPGRADE_POLICY_USE_GLOBAL = 2,
};

// The policy model's enumerations, in the integer order their policies keep.
enum ExitBehavior : int {
    EXIT_BEHAVIOR_USER = 0,
    EXIT_BEHAVIOR_SUSPEND = 1,
    EXIT_BEHAVIOR_POWER_OFF = 2,
};

// Unlike the others, "user" is not the first value here.
enum KeyboardFilterAction : int {
    KEYBOARD_FILTER_ACTION_LOG = 0,
    KEYBOARD_FILTER_ACTION_USER = 1,
    KEYBOARD_FILTER_ACTION_ABORT = 2,
};

enum SessionOp : int {
    SESSION_OP_USER = 0,
    SESSION_OP_COMMIT = 1,
    SESSION_OP_KEEP = 2,
    SESSION_OP_DISCARD = 3,
};

// How the bridged network picks its physical adapter.
enum MediaType : int {
    MEDIA_TYPE_DEFAULT = 0,
    MEDIA_TYPE_WIRED = 1,
    MEDIA_TYPE_WIRELESS = 2,
    MEDIA_TYPE_PREFER_WIRED = 3,
    MEDIA_TYPE_PREFER_WIRELESS = 4,
};

utf::string BuildTypeToString(BuildType value);
BuildType StringToBuildType(const utf::string &word);
utf::string ViewModeToString(ViewMode value);
ViewMode StringToViewMode(const utf::string &word);
utf::string MouseModeToString(MouseMode value);
MouseMode StringToMouseMode(const utf::string &word);
utf::string ScreenCaptureFormatToString(ScreenCaptureFormat value);
ScreenCaptureFormat StringToScreenCaptureFormat(const utf::string &word);
utf::string ResourceSigningModeToString(ResourceSigningMode value);
ResourceSigningMode StringToResourceSigningMode(const utf::string &word);
utf::string SortOrderToString(SortOrder value);
SortOrder StringToSortOrder(const utf::string &word);
utf::string HostBufferModeToString(HostBufferMode value);
HostBufferMode StringToHostBufferMode(const utf::string &word);
utf::string PageAlignmentToString(PageAlignment value);
PageAlignment StringToPageAlignment(const utf::string &word);
utf::string ToolsUpgradePolicyToString(ToolsUpgradePolicy value);
ToolsUpgradePolicy StringToToolsUpgradePolicy(const utf::string &word);
utf::string ExitBehaviorToString(ExitBehavior value);
ExitBehavior StringToExitBehavior(const utf::string &word);
utf::string KeyboardFilterActionToString(KeyboardFilterAction value);
KeyboardFilterAction StringToKeyboardFilterAction(const utf::string &word);
utf::string SessionOpToString(SessionOp value);
SessionOp StringToSessionOp(const utf::string &word);
utf::string MediaTypeToString(MediaType value);
MediaType StringToMediaType(const utf::string &word);
// The resource-signing words of a managed VM's policies; an unknown word or value is taken as
// "allResources", the strictest level, instead of the first.
ResourceSigningMode SignatureCheckingFromString(const utf::string &word);
utf::string SignatureCheckingToString(ResourceSigningMode value);

}  // namespace cui
