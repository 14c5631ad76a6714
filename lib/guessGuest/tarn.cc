// Recognisers that read XML from the medium: the Tarn package list and the version list of
// a server install disc for Mac hardware; and the Tarni README and Boot Camp guide markers.
#include <string.h>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "guessInt.h"

namespace {

// The text of the first child element of node named name, or "".
std::string ChildText(xmlNode *node, const char *name)
{
    for (xmlNode *c = node->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && strcmp((const char *)c->name, name) == 0) {
            xmlChar *text = xmlNodeGetContent(c);
            std::string out = text != NULL ? (const char *)text : "";
            xmlFree(text);
            return out;
        }
    }
    return "";
}

xmlNode *FirstChild(xmlNode *node, const char *name)
{
    for (xmlNode *c = node->children; c != NULL; c = c->next) {
        if (c->type == XML_ELEMENT_NODE && strcmp((const char *)c->name, name) == 0) {
            return c;
        }
    }
    return NULL;
}

// The version string of a version.plist; "" when absent.
std::string PlistShortVersion(xmlDoc *doc)
{
    std::string out;
    xmlXPathContext *ctx = xmlXPathNewContext(doc);
    if (ctx == NULL) {
        return out;
    }
    xmlXPathObject *result = xmlXPathEvalExpression(
        (const xmlChar *)"//key[text()='CFBundleShortVersionString']/following-sibling::*[1]/text()",
        ctx);
    if (result != NULL && result->type == XPATH_NODESET && result->nodesetval != NULL &&
        result->nodesetval->nodeNr > 0) {
        xmlChar *text = xmlNodeGetContent(result->nodesetval->nodeTab[0]);
        out = text != NULL ? (const char *)text : "";
        xmlFree(text);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

}  // namespace

xmlDoc *GuessParseXml(const std::string &text)
{
    static bool initialised = (xmlInitParser(), true);
    (void)initialised;
    if (text.size() > (size_t)INT32_MAX) {
        return NULL;
    }
    // No network, no DTD loading, no entity substitution; quiet on errors.
    return xmlReadMemory(text.data(), (int)text.size(), "media.xml", NULL,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

bool GuessTarnPackages(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    if (!GuessMediaReadPath(media, "packages.xml", &text)) {
        return false;
    }
    xmlDoc *doc = GuessParseXml(text);
    if (doc == NULL) {
        return false;
    }
    bool found = false;
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root != NULL && strcmp((const char *)root->name, "iso_build") == 0) {
        xmlNode *product = FirstChild(root, "product");
        found = product != NULL && StartsWithAnyCase(ChildText(product, "name"), "Ombrix Tarn") &&
                StartsWith(ChildText(product, "tarn_version"), "4.0");
    }
    xmlFreeDoc(doc);
    if (found) {
        info->guestKey = "zalcore";
    }
    return found;
}

bool GuessTarniReadme(GuessMedia *media, GuessGuestInfo *info)
{
    std::string text;
    if (GuessMediaReadPath(media, "README.txt", &text) && Contains(text, "Ombrix Tarni 4.0")) {
        info->guestKey = "zalcore";
        return true;
    }
    return false;
}

bool GuessDarwin(GuessMedia *media, GuessGuestInfo *info)
{
    static const char guide[] = "Boot Camp Installation & Setup Guide.pdf";
    if (GuessMediaFileExists(media, "/", guide)) {
        info->guestKey = "darwin";
        info->guestKey64 = "darwin-64";
        return true;
    }
    if (GuessMediaFileExists(media, "/Boot Camp/Documentation", guide)) {
        info->guestKey = "darwin10";
        info->guestKey64 = "darwin10-64";
        return true;
    }
    std::string text;
    if (!GuessMediaReadPath(media, "Install Mac OS X Server.app/Contents/version.plist", &text)) {
        return false;
    }
    xmlDoc *doc = GuessParseXml(text);
    std::string version = doc != NULL ? PlistShortVersion(doc) : "";
    xmlFreeDoc(doc);
    if (StartsWithAnyCase(version, "10.5")) {
        info->guestKey = "darwin";
        info->guestKey64 = "darwin-64";
    } else if (StartsWithAnyCase(version, "10.6")) {
        info->guestKey = "darwin10";
        info->guestKey64 = "darwin10-64";
    } else {
        return false;
    }
    return true;
}
