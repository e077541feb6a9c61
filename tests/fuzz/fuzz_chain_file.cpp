// Fuzzes the chain-file reader with text. A refused text must leave the
// document empty and name where it went wrong; an accepted one must read
// through IConfigNode exactly as its tree stands: every attribute, every
// first child by name, every same-name sibling.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config/config_document.h"

using plexa_host::ConfigDocument;
using plexa_host::ConfigNode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ConfigDocument doc;
    std::string error;
    if (!doc.LoadText(text, "fuzz.xml", &error)) {
        if (doc.Root() != nullptr || error.rfind("fuzz.xml:", 0) != 0) std::abort();
        return 0;
    }
    if (doc.Root() == nullptr) std::abort();
    // Walk the tree without recursion, comparing each node's answers with it.
    pugi::xml_node element = doc.Xml().document_element();
    while (element) {
        IConfigNode* node = doc.Wrap(element);
        if (node == nullptr) std::abort();
        for (pugi::xml_attribute a : element.attributes()) {
            const char* value = node->Attr(a.name());
            // A repeated name answers with its first attribute on both sides.
            if (value == nullptr || std::strcmp(value, element.attribute(a.name()).value()) != 0)
                std::abort();
        }
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element) continue;
            if (node->Child(child.name()) != doc.Wrap(element.child(child.name()))) std::abort();
        }
        IConfigNode* next = node->Next();
        if (next != doc.Wrap(element.next_sibling(element.name()))) std::abort();
        if (next != nullptr &&
            std::strcmp(static_cast<ConfigNode*>(next)->Element().name(), element.name()) != 0) {
            std::abort();
        }
        // Pre-order step among elements.
        pugi::xml_node step = element.first_child();
        while (step && step.type() != pugi::node_element) step = step.next_sibling();
        if (!step) {
            pugi::xml_node up = element;
            while (up && up != doc.Xml()) {
                pugi::xml_node sibling = up.next_sibling();
                while (sibling && sibling.type() != pugi::node_element) sibling = sibling.next_sibling();
                if (sibling) {
                    step = sibling;
                    break;
                }
                up = up.parent();
            }
        }
        element = step;
    }
    return 0;
}
