#include "xmlDocument.h"

#include <math.h>

namespace {

void IgnoreXmlError(void *, const char *, ...) {}

}  // namespace

ImportXmlDocument::~ImportXmlDocument()
{
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
}

bool ImportXmlDocument::Parse(const std::string &path)
{
    xmlSetGenericErrorFunc(NULL, IgnoreXmlError);
    // No network, no external entities, no DTD: the configuration is outside input.
    doc =
        xmlReadFile(path.c_str(), NULL, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    return doc != NULL;
}

bool ImportXmlDocument::MakeContext()
{
    context = xmlXPathNewContext(doc);
    return context != NULL;
}

xmlXPathObjectPtr ImportXmlDocument::Eval(const std::string &expression)
{
    return xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
}

int32 ImportXmlDocument::NumberOf(const std::string &expression)
{
    xmlXPathObjectPtr result = Eval(expression);
    double value = 0;
    if (result != NULL && result->type == XPATH_NODESET) {
        value = xmlXPathCastNodeSetToNumber(result->nodesetval);
    }
    xmlXPathFreeObject(result);
    if (isnan(value) || value <= -2147483649.0 || value >= 2147483648.0) {
        return 0;
    }
    return (int32)value;
}

std::string ImportXmlDocument::StringOf(const std::string &expression)
{
    xmlXPathObjectPtr result = Eval(expression);
    std::string text;
    if (result != NULL && result->type == XPATH_NODESET) {
        xmlChar *value = xmlXPathCastNodeSetToString(result->nodesetval);
        if (value != NULL) {
            text = (const char *)value;
            xmlFree(value);
        }
    }
    xmlXPathFreeObject(result);
    return text;
}

bool ImportXmlDocument::BooleanOf(const std::string &expression)
{
    xmlXPathObjectPtr result = Eval(expression);
    bool value = false;
    if (result != NULL && result->type == XPATH_NODESET) {
        value = xmlXPathCastNodeSetToBoolean(result->nodesetval) != 0;
    }
    xmlXPathFreeObject(result);
    return value;
}

int ImportXmlDocument::Count(const std::string &expression)
{
    xmlXPathObjectPtr result = Eval(expression);
    if (result == NULL) {
        return -1;
    }
    int count = result->nodesetval != NULL ? result->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(result);
    return count;
}
