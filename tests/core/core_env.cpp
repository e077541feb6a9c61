/*
 * Builds an in-memory configuration for the core tests. The constructor writes the given
 * attributes as XML and loads that text with the host's parser; the accessors then look nodes up
 * in the document, which lives as long as the ConfigNodes object.
 */
#include "tests/core/core_env.h"

#include <cstdlib>
#include <string>

#include "host/config/config_document.h"

namespace core_env {
namespace {

// Works character by character in one pass, so an ampersand it inserts is not escaped again.
// Apostrophes may stay, as Element quotes with double quotes.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Element(const char* name, const Attrs& attrs) {
    std::string out = std::string("<") + name;
    for (const auto& [key, value] : attrs) out += " " + key + "=\"" + Escaped(value) + "\"";
    return out + "/>";
}

}  // namespace

struct ConfigNodes::Impl {
    plexa_host::ConfigDocument document;
};

ConfigNodes::ConfigNodes(const ConfigSpec& setup) : m_impl(new Impl) {
    // Both parent elements are written even without attributes, so Pub and Plugin still find their
    // nodes.
    std::string xml = "<config><pub>";
    if (setup.hasAppInfo) xml += Element("AppInfo", setup.appInfo);
    xml += "</pub><plugin>";
    if (setup.hasArgs) xml += Element("args", setup.args);
    xml += "</plugin></config>";
    std::string error;
    if (!m_impl->document.LoadText(xml, "core test config", &error)) std::abort();
}

ConfigNodes::~ConfigNodes() = default;

IConfigNode* ConfigNodes::Pub() { return m_impl->document.Find("config/pub"); }

IConfigNode* ConfigNodes::Plugin() { return m_impl->document.Find("config/plugin"); }

}  // namespace core_env
