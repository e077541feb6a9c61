/*
 * Turns XML text into a tree of configuration nodes: Parse loads the document and indexes each
 * element, and lookups then go from a pugixml node to its wrapper through a shared map. A lookup
 * that finds no element gives null.
 */
#include "bench/system_nodes.h"

namespace plexa_bench {

IConfigNode* BenchConfigNode::Find(pugi::xml_node node) const {
    // Only elements are nodes; text and comments between them are skipped.
    while (node && node.type() != pugi::node_element) node = node.next_sibling();
    if (!node) return nullptr;
    auto found = m_index->find(node.internal_object());
    return found == m_index->end() ? nullptr : found->second;
}

bool BenchChainNodes::Parse(const std::string& text, std::string* error) {
    pugi::xml_parse_result parsed = m_document.load_string(text.c_str());
    if (!parsed) {
        *error = parsed.description();
        return false;
    }
    Index(m_document.document_element());
    return true;
}

void BenchChainNodes::Index(pugi::xml_node node) {
    // A deque keeps its elements in place when it grows at the end, so the address stored in the
    // map on the next line stays valid while children are added.
    m_nodes.emplace_back(node, &m_index);
    m_index[node.internal_object()] = &m_nodes.back();
    for (pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_element) Index(child);
    }
}

IConfigNode* BenchChainNodes::Element(const char* name) {
    pugi::xml_node node = m_document.document_element().child(name);
    if (!node) return nullptr;
    auto found = m_index.find(node.internal_object());
    return found == m_index.end() ? nullptr : found->second;
}

}  // namespace plexa_bench
