/*
 * Searches a parsed XML document for an element that repeats an attribute and reports the first
 * one found in document order. The names of each element are sorted so that equal ones become
 * neighbours.
 */
#include "host/run/chain_checks.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace plexa_host {

namespace {

// Climbs from the node to the root, putting each name in front, and stops at the document node,
// which is no element. An args element gives "<chain>/<plugin>/<args>".
std::string PathOf(pugi::xml_node node) {
    std::string path;
    for (; node && node.type() == pugi::node_element; node = node.parent())
        path = "<" + std::string(node.name()) + ">" + (path.empty() ? "" : "/") + path;
    return path;
}

}  // namespace

bool CheckUniqueAttributes(const pugi::xml_document& xml, std::string* problem) {
    std::vector<const char*> names;
    // Walked without recursion, as the document may nest deeply.
    pugi::xml_node node = xml.first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            names.clear();
            for (pugi::xml_attribute attribute : node.attributes()) names.push_back(attribute.name());
            // Compares the characters, as the pointers of two equal names differ.
            std::sort(names.begin(), names.end(),
                      [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
            auto twice = std::adjacent_find(names.begin(), names.end(), [](const char* a, const char* b) {
                return std::strcmp(a, b) == 0;
            });
            if (twice != names.end()) {
                *problem = PathOf(node) + " has the attribute '" + *twice + "' more than once";
                return false;
            }
        }
        // Children come before siblings. A node without children climbs until an ancestor has a
        // next sibling; climbing past the document gives a null node, which ends the walk.
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) node = node.parent();
        if (node) node = node.next_sibling();
    }
    return true;
}

}  // namespace plexa_host
