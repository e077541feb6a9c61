// Configuration nodes over an XML document (pugixml).
//
//   plexa_host::ConfigDocument doc;
//   std::string error;
//   if (!doc.LoadFile("chain.xml", &error)) { report error; }
//   IConfigNode* plugin = doc.Find("chain/plugin");   // null when missing
//
// Ownership: the document owns every node it hands out and every attribute
// text; both stay valid until the document is destroyed or loaded again. A
// node's Release never ends it. Change the tree through Xml() only before the
// first node is handed out: pugixml may move an attribute's text when it is
// set, and the module keeps the pointers Attr gave it.
//
// Entities: documents with a DOCTYPE are refused outright, so no entity
// declaration (internal or external) can ever be read; pugixml itself expands
// only the five predefined entities and character references.
//
// Threads: loading is for one thread. Once loaded, nodes may be read from any
// thread (handing out a node takes the document's lock; reading is lock free).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>

#include "host/config/config_node.h"

namespace plexa_host {

class ConfigDocument {
public:
    ConfigDocument();
    ~ConfigDocument();
    ConfigDocument(const ConfigDocument&) = delete;
    ConfigDocument& operator=(const ConfigDocument&) = delete;

    // Reads and parses `path`. false with a message naming the file (and, for
    // a parse error, "file:line:column: what is wrong") in *error; the
    // document is empty then.
    bool LoadFile(const std::string& path, std::string* error);
    // Parses `text`; `source` names it in error messages.
    bool LoadText(const std::string& text, const std::string& source, std::string* error);

    // The document element, or null for an empty document.
    ConfigNode* Root();
    // A node by a path of element names separated by "/", the first naming
    // the document element: "chain/plugin", "chain/pub/AppInfo". Each step
    // takes the first child of that name. Null when any step is missing.
    ConfigNode* Find(const char* path);
    // The node for an element of this document (null for a null node or one
    // that is not an element). Asking twice gives the same node.
    ConfigNode* Wrap(pugi::xml_node element);

    pugi::xml_document& Xml() { return m_xml; }
    const std::string& Source() const { return m_source; }

private:
    void Clear();

    pugi::xml_document m_xml;
    std::string m_source;
    std::mutex m_nodesMutex;  // guards m_nodes
    std::unordered_map<const void*, std::unique_ptr<ConfigNode>> m_nodes;
};

// "line L, column C" of byte `offset` in `text`, both counted from 1; the
// column counts bytes. Exposed for the chain-file reader's messages.
void LineAndColumn(const char* text, size_t size, size_t offset, size_t* line, size_t* column);

}  // namespace plexa_host
