#include "cuiComponentMgr.h"

#include "cdsClient.h"
#include "cuiText.h"
#include "vm_assert.h"

namespace cui {

namespace {

struct ProductRow {
    const char *identifier;
    const char *name;
};

const ProductRow kProducts[] = {
    {"halvar", "@&!*@*@(msg.cui.componentMgr.componentName.halvar)Ombrix Halvar"},
    {"trq-windows",
     "@&!*@*@(msg.cui.componentMgr.componentName.trestle.windows)Ombrix Trestle for Windows"},
    {"trq-linux",
     "@&!*@*@(msg.cui.componentMgr.componentName.trestle.linux)Ombrix Trestle for Linux"},
    {"drover-windows",
     "@&!*@*@(msg.cui.componentMgr.componentName.drover.windows)Ombrix Drover for Windows"},
    {"drover-linux",
     "@&!*@*@(msg.cui.componentMgr.componentName.drover.linux)Ombrix Drover for Linux"},
    {"halvar-antivirus-windows",
     "@&!*@*@(msg.cui.componentMgr.componentName.halvar.antivirus.windows)McAfee VirusScan Plus"},
    {"halvar-macfuse", "@&!*@*@(msg.cui.componentMgr.componentName.halvar.macfuse)MacFUSE"},
};

// Indexed by CdsResult.
const char *const kResultTexts[] = {
    "@&!*@*@(msg.cui.cdsResult.success)Success",
    "@&!*@*@(msg.cui.cdsResult.proxyConfigurationError)Proxy configuration error. Check your proxy "
    "settings.",
    "@&!*@*@(msg.cui.cdsResult.archiveError)Invalid archive",
    "@&!*@*@(msg.cui.cdsResult.filesystemError)Filesystem error",
    "@&!*@*@(msg.cui.cdsResult.filesystemFullError)No free disk space on filesystem",
    "@&!*@*@(msg.cui.cdsResult.argumentError)Bad CDS argument. Please report this error to Ombrix.",
    "@&!*@*@(msg.cui.cdsResult.authorizationError)Authorization failure",
    "@&!*@*@(msg.cui.cdsResult.authorizationCancelError)User cancelled the authorization prompt",
    "@&!*@*@(msg.cui.cdsResult.invalidSchemaVersionError)Invalid update schema version",
    "@&!*@*@(msg.cui.cdsResult.metadataXMLError)Invalid metadata XML for update",
    "@&!*@*@(msg.cui.cdsResult.vendorXMLError)Invalid vendor XML for update",
    "@&!*@*@(msg.cui.cdsResult.installerError)Error installing update",
    "@&!*@*@(msg.cui.cdsResult.sysOutdatedError)Your system is too outdated for the update system",
    "@&!*@*@(msg.cui.cdsResult.pendingDownloadError)There are still pending downloads.",
    "@&!*@*@(msg.cui.cdsResult.pendingInstallError)There are still pending installs.",
    "@&!*@*@(msg.cui.cdsResult.unknownProductError)Update product identifier not recognized",
    "@&!*@*@(msg.cui.cdsResult.unknownError)Unknown update error",
    "@&!*@*@(msg.cui.cdsResult.clientNotConnectedError)Update client not connected",
    "@&!*@*@(msg.cui.cdsResult.clientAlreadyConnectedError)Update client already connected",
    "@&!*@*@(msg.cui.cdsResult.clientWorkspaceNotWritableError)Update workspace not writable",
    "@&!*@*@(msg.cui.cdsResult.httpError)HTTP error when contacting the update server",
    "@&!*@*@(msg.cui.cdsResult.httpTimeoutError)Connection timed out when contacting the update "
    "server",
    "@&!*@*@(msg.cui.cdsResult.httpBadURLError)Invalid URL for the update server",
    "@&!*@*@(msg.cui.cdsResult.httpHostResolveError)Unable to connect to the update server. Check "
    "your network and proxy settings.",
    "@&!*@*@(msg.cui.cdsResult.httpStatusError)Bad HTTP status when contacting the update server",
    "@&!*@*@(msg.cui.cdsResult.httpConnectError)HTTP connection error when contacting the update "
    "server",
    "@&!*@*@(msg.cui.cdsResult.httpCertificateError)Invalid certificate when contacting the update "
    "server",
    "@&!*@*@(msg.cui.cdsResult.httpNotFoundError)Requested resource not found",
    "@&!*@*@(msg.cui.cdsResult.httpUnauthorizedError)You are not authorized to access the "
    "requested resource",
    "@&!*@*@(msg.cui.cdsResult.httpForbiddenError)You are not allowed to access the requested "
    "resource",
    "@&!*@*@(msg.cui.cdsResult.httpProxyAuthenticationError)Your proxy requires credentials. Check "
    "your proxy settings.",
    "@&!*@*@(msg.cui.cdsResult.httpServerFailureError)The update server reported a failure and "
    "couldn't complete a request.",
    "@&!*@*@(msg.cui.cdsResult.httpConnectionLostError)The connection to the update server was "
    "interrupted.",
    "@&!*@*@(msg.cui.cdsResult.bulletinError)Error in metadata for update",
    "@&!*@*@(msg.cui.cdsResult.bulletinXMLError)Invalid bulletin XML for update",
    "@&!*@*@(msg.cui.cdsResult.bulletinInstallError)Update component failed to install",
    "@&!*@*@(msg.cui.cdsResult.bulletinDownloadInProgressError)Update component is already being "
    "downloaded",
    "@&!*@*@(msg.cui.cdsResult.bulletinInfoOnlyError)Update component is informative only, it is "
    "not downloadable",
    "@&!*@*@(msg.cui.cdsResult.unauthorizedError)Not authorized to install update component",
    "@&!*@*@(msg.cui.cdsResult.componentError)Update component error",
    "@&!*@*@(msg.cui.cdsResult.componentXMLError)Update server configuration problem: CDS "
    "component XML error. Please report this to Ombrix or your system administrator as "
    "appropriate.",
    "@&!*@*@(msg.cui.cdsResult.componentChecksumError)Update checksum mismatch",
    "@&!*@*@(msg.cui.cdsResult.componentSizeError)Update size mismatch.",
    "@&!*@*@(msg.cui.cdsResult.componentContentError)Update server configuration problem: CDS "
    "component has unexpected or missing content. Please report this to Ombrix or your system "
    "administrator as appropriate.",
    "@&!*@*@(msg.cui.cdsResult.componentFormatError)Update server configuration problem: CDS "
    "component has unexpected or missing format. Please report this to Ombrix or your system "
    "administrator as appropriate.",
    "@&!*@*@(msg.cui.cdsResult.componentPayloadNotFoundError)Update server configuration problem: "
    "CDS component is missing files. Please report this to Ombrix or your system administrator as "
    "appropriate.",
};

bool IsProductType(int type)
{
    return type >= 0 && type < int(sizeof kProducts / sizeof kProducts[0]);
}

}  // namespace

utf::string ProductTypeToIdentifier(int type)
{
    return IsProductType(type) ? kProducts[type].identifier : "";
}

utf::string ProductTypeToName(int type)
{
    return IsProductType(type) ? GetLocalString(kProducts[type].name) : "";
}

InstallState InstallStateFromCds(int cdsState)
{
    switch (cdsState) {
        case CDS_INSTALLED_OLDER:
            return INSTALL_OLDER;
        case CDS_INSTALLED_MATCH:
            return INSTALL_SAME;
        case CDS_INSTALLED_NEWER:
            return INSTALL_NEWER;
        default:
            return INSTALL_NONE;
    }
}

utf::string GetCdsResultText(int cdsResult)
{
    if (cdsResult < 0 || cdsResult >= int(sizeof kResultTexts / sizeof kResultTexts[0])) {
        NOT_IMPLEMENTED();
    }
    return GetLocalString(kResultTexts[cdsResult]);
}

ConnectResult MakeConnectResult(int cdsResult)
{
    int code = ConnectResult::CONNECT_OTHER;
    if (cdsResult == CDS_SUCCESS) {
        code = ConnectResult::CONNECT_OK;
    } else if (cdsResult == CDS_HTTP_PROXY_AUTHENTICATION_ERROR) {
        code = ConnectResult::CONNECT_PROXY_AUTH;
    } else if (cdsResult >= CDS_HTTP_ERROR && cdsResult <= CDS_HTTP_HOST_RESOLVE_ERROR) {
        code = ConnectResult::CONNECT_NETWORK;
    } else if ((cdsResult >= CDS_HTTP_STATUS_ERROR && cdsResult <= CDS_HTTP_FORBIDDEN_ERROR) ||
               cdsResult == CDS_HTTP_SERVER_FAILURE_ERROR) {
        code = ConnectResult::CONNECT_SERVER;
    }
    return ConnectResult(code, GetCdsResultText(cdsResult));
}

Component::~Component() = default;
ConnectResult::~ConnectResult() = default;
ComponentMgr::~ComponentMgr() = default;

}  // namespace cui
