// One element of a ConfigDocument, seen through IConfigNode.
//
// Next() gives the next sibling element with the same name, so that walking
// from the first <in> of <inparams> visits every <in> and nothing else (a
// stray element between them is skipped instead of read as a parameter).
//
// AddRef and Release count (the host reads the count in tests); the node
// belongs to its document all the same, and Release never ends it.
// QueryInterface answers no identifier: a node is reached only as the
// IConfigNode it is handed out as.
#pragma once

#include <atomic>
#include <cstdint>
#include <pugixml.hpp>

#include "interfaces/iconfig_node.h"

namespace plexa_host {

class ConfigDocument;

class ConfigNode final : public IConfigNode {
public:
    ConfigNode(ConfigDocument* document, pugi::xml_node element) : m_document(document), m_element(element) {}

    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override;
    int32_t Release() override;
    IConfigNode* Child(const char* name) override;
    int32_t Reserved4() override { return 0; }
    const char* Attr(const char* name) override;
    int32_t Reserved6() override { return 0; }
    int32_t Reserved7() override { return 0; }
    int32_t Reserved8() override { return 0; }
    IConfigNode* Next() override;

    // AddRef calls minus Release calls, never below 0.
    int32_t RefCount() const { return m_refs.load(std::memory_order_relaxed); }
    pugi::xml_node Element() const { return m_element; }

private:
    ConfigDocument* m_document;
    pugi::xml_node m_element;
    std::atomic<int32_t> m_refs{0};
};

}  // namespace plexa_host
