/*
 * Parses XML text into a pugixml tree and hands out one ConfigNode per element on demand. LoadFile
 * reads the file and passes its text to LoadText, which empties the tree again on a parse error, a
 * DOCTYPE or a missing root. Afterwards Root, Find and the nodes themselves reach elements through
 * Wrap, which caches nodes by element under m_nodesMutex, so repeated lookups return the same
 * pointer.
 */
#include "host/config/config_document.h"
#include "host/text/input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plexa_host {
namespace {

// DOCTYPE kept in the tree so that it can be found and refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype;

// The first DOCTYPE anywhere in the tree, walked without recursion so that a
// deeply nested document cannot exhaust the stack.
pugi::xml_node FindDoctype(const pugi::xml_document& xml) {
    pugi::xml_node node = xml.first_child();
    // Goes down to a first child, else climbs until an ancestor has a next sibling. Climbing past
    // the document node empties node, which ends the walk.
    while (node) {
        if (node.type() == pugi::node_doctype) return node;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    return {};
}

std::string At(const std::string& source, const char* text, size_t size, ptrdiff_t offset) {
    size_t line = 0;
    size_t column = 0;
    LineAndColumn(text, size, offset < 0 ? 0 : static_cast<size_t>(offset), &line, &column);
    return source + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
}

}  // namespace

void LineAndColumn(const char* text, size_t size, size_t offset, size_t* line, size_t* column) {
    if (offset > size) offset = size;
    size_t lines = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++lines;
            lineStart = i + 1;
        }
    }
    *line = lines;
    *column = offset - lineStart + 1;
}

ConfigDocument::ConfigDocument() = default;
ConfigDocument::~ConfigDocument() = default;

void ConfigDocument::Clear() {
    // Nodes hold handles into the tree, so they are dropped before it; node pointers handed out
    // earlier are dead from here on.
    std::lock_guard<std::mutex> lock(m_nodesMutex);
    m_nodes.clear();
    m_xml.reset();
}

bool ConfigDocument::LoadFile(const std::string& path, std::string* error) {
    Clear();
    m_source = path;
    std::string text, reason;
    if (!ReadInputFile(path, &text, &reason)) {
        if (error) *error = path + ": " + reason;
        return false;
    }
    return LoadText(text, path, error);
}

bool ConfigDocument::LoadText(const std::string& text, const std::string& source, std::string* error) {
    Clear();
    m_source = source;
    // UTF-8 without conversion: bytes of other code pages in attribute values
    // reach the module unchanged, and pugixml's offsets are offsets in `text`.
    pugi::xml_parse_result parsed =
        m_xml.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed) {
        if (error) *error = At(source, text.data(), text.size(), parsed.offset) + parsed.description();
        // pugixml can leave a partly parsed tree after an error; without the reset, Root and Find
        // would serve it.
        m_xml.reset();
        return false;
    }
    if (pugi::xml_node doctype = FindDoctype(m_xml)) {
        if (error) {
            // pugixml points past the keyword; the message points at "<!".
            ptrdiff_t at = doctype.offset_debug();
            // rfind searches backwards from the reported offset for the nearest keyword; when
            // there is none, the message keeps pugixml's own offset.
            const size_t keyword =
                at < 0 ? std::string::npos : text.rfind("<!DOCTYPE", static_cast<size_t>(at));
            if (keyword != std::string::npos) at = static_cast<ptrdiff_t>(keyword);
            *error = At(source, text.data(), text.size(), at) +
                     "DOCTYPE declarations are not accepted (no entities are read from a configuration)";
        }
        m_xml.reset();
        return false;
    }
    if (!m_xml.document_element()) {
        if (error) *error = source + ": no root element";
        m_xml.reset();
        return false;
    }
    return true;
}

ConfigNode* ConfigDocument::Root() { return Wrap(m_xml.document_element()); }

ConfigNode* ConfigDocument::Find(const char* path) {
    if (path == nullptr) return nullptr;
    // Starting at the document node makes the first step name the root element. An empty path
    // never leaves that node and gives null.
    pugi::xml_node node = m_xml;
    const char* step = path;
    while (*step != '\0') {
        const char* end = std::strchr(step, '/');
        const size_t length = end ? static_cast<size_t>(end - step) : std::strlen(step);
        const std::string name(step, length);
        node = node.child(name.c_str());
        if (!node) return nullptr;
        if (end == nullptr) break;
        step = end + 1;
    }
    return node == m_xml ? nullptr : Wrap(node);
}

ConfigNode* ConfigDocument::Wrap(pugi::xml_node element) {
    if (!element || element.type() != pugi::node_element) return nullptr;
    std::lock_guard<std::mutex> lock(m_nodesMutex);
    // A new key inserts an empty slot, filled below. The map holds nodes by pointer, so a rehash
    // moves no ConfigNode.
    std::unique_ptr<ConfigNode>& slot = m_nodes[element.internal_object()];
    if (!slot) slot = std::make_unique<ConfigNode>(this, element);
    return slot.get();
}

}  // namespace plexa_host
