// An XML configuration parsed for reading with XPath, alive while a reader's constructor
// runs. Parsing never touches the network and loads no external entity or DTD.
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>

#include "vm_basic_types.h"

struct ImportXmlDocument {
    xmlDocPtr doc = NULL;
    xmlXPathContextPtr context = NULL;

    ImportXmlDocument() = default;
    ImportXmlDocument(const ImportXmlDocument &) = delete;
    ImportXmlDocument &operator=(const ImportXmlDocument &) = delete;
    ~ImportXmlDocument();

    // False when the file is no well-formed XML (doc stays NULL).
    bool Parse(const std::string &path);
    // False when the context cannot be made.
    bool MakeContext();

    xmlXPathObjectPtr Eval(const std::string &expression);
    // The text of what the expression selects, read as a number; a missing, empty,
    // non-numeric or out-of-range number reads as 0.
    int32 NumberOf(const std::string &expression);
    std::string StringOf(const std::string &expression);
    // XPath's boolean of the selected nodes: true when there is any.
    bool BooleanOf(const std::string &expression);
    // The number of nodes the expression selects; -1 when it fails.
    int Count(const std::string &expression);

    // The same for the text of an element path.
    int32 Number(const std::string &path) { return NumberOf(path + "/text()"); }
    std::string String(const std::string &path) { return StringOf(path + "/text()"); }
    bool Flag(const std::string &path) { return Number(path) != 0; }
};
