/*
 * Adapts one pugixml element to IConfigNode. Child and Next go back through the document's Wrap,
 * so the same element gives the same pointer, while Attr returns text straight from the tree.
 */
#include "host/config/config_node.h"

#include "host/config/config_document.h"

namespace plexa_host {

int32_t ConfigNode::QueryInterface(const char*, void** out) {
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t ConfigNode::AddRef() { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t ConfigNode::Release() {
    // The document owns the node: an unmatched Release only stops at zero.
    int32_t refs = m_refs.load(std::memory_order_relaxed);
    // A failed exchange reloads refs, so a concurrent Release is seen before the zero test
    // repeats.
    while (refs > 0 && !m_refs.compare_exchange_weak(refs, refs - 1, std::memory_order_relaxed)) {
    }
    return refs > 0 ? refs - 1 : 0;
}

IConfigNode* ConfigNode::Child(const char* name) {
    if (name == nullptr) return nullptr;
    return m_document->Wrap(m_element.child(name));
}

const char* ConfigNode::Attr(const char* name) {
    if (name == nullptr) return nullptr;
    pugi::xml_attribute attribute = m_element.attribute(name);
    // An attribute that is present but empty gives an empty string, not null.
    return attribute ? attribute.value() : nullptr;
}

IConfigNode* ConfigNode::Next() { return m_document->Wrap(m_element.next_sibling(m_element.name())); }

}  // namespace plexa_host
