// Configuration nodes for the benchmark's chains, made from XML text: the
// `plugin` and `pub` elements of a small chain document.
//
// Every element gets its node up front, so Child and Next hand out pointers
// that stay valid as long as the document. Not thread-safe to build; the
// module only reads the nodes, during Initialise.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>

#include <pugixml.hpp>

#include "interfaces/iconfig_node.h"

namespace plexa_bench {

class BenchConfigNode final : public IConfigNode {
public:
    BenchConfigNode(pugi::xml_node node, const std::unordered_map<const void*, BenchConfigNode*>* index)
        : m_node(node), m_index(index) {}

    int32_t QueryInterface(const char*, void** out) override {
        if (out) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    IConfigNode* Child(const char* name) override { return Find(m_node.child(name)); }
    int32_t Reserved4() override { return 0; }
    const char* Attr(const char* name) override {
        pugi::xml_attribute attribute = m_node.attribute(name);
        return attribute ? attribute.value() : nullptr;
    }
    int32_t Reserved6() override { return 0; }
    int32_t Reserved7() override { return 0; }
    int32_t Reserved8() override { return 0; }
    IConfigNode* Next() override { return Find(m_node.next_sibling()); }

private:
    IConfigNode* Find(pugi::xml_node node) const;

    pugi::xml_node m_node;
    const std::unordered_map<const void*, BenchConfigNode*>* m_index;
};

// <chain><pub>..</pub><plugin>..</plugin></chain> as text.
class BenchChainNodes {
public:
    // false with pugixml's reason in *error.
    bool Parse(const std::string& text, std::string* error);
    IConfigNode* Plugin() { return Element("plugin"); }
    IConfigNode* Pub() { return Element("pub"); }

private:
    IConfigNode* Element(const char* name);
    void Index(pugi::xml_node node);

    pugi::xml_document m_document;
    std::deque<BenchConfigNode> m_nodes;
    std::unordered_map<const void*, BenchConfigNode*> m_index;
};

}  // namespace plexa_bench
