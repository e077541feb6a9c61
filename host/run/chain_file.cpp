/*
 * Loads a chain from a file or the built-in text, checks its shape and fills the Chain with what
 * the run needs. LoadChain runs CheckShape twice, on the text as loaded and again once the
 * overrides are written into the XML, so the derived fields describe the final document. The
 * plugin and pub nodes are handles into chain->document and are valid only while it lives. Helpers
 * report a bare problem, to which LoadChain adds the source.
 */
#include "host/run/chain_file.h"

#include <cstring>

#include "host/esb/message_factory.h"
#include "host/run/chain_checks.h"
#include "host/run/host_settings.h"
#include "host/text/did_you_mean.h"

namespace plexa_host {

namespace {

constexpr char kDefaultSource[] = "built-in default";
constexpr char kDefaultServiceName[] = "norvclient";

// The one child element `name` of `parent`; a second one would be ignored
// silently by whoever reads the first, so it is an error here.
bool OnlyChild(pugi::xml_node parent, const char* name, bool required, pugi::xml_node* out,
               std::string* problem) {
    pugi::xml_node first = parent.child(name);
    if (!first) {
        if (required) *problem = std::string("<") + parent.name() + "> has no <" + name + "> element";
        *out = first;
        // A missing optional element is a success with an empty handle, on which pugixml's reads
        // simply give nothing.
        return !required;
    }
    // Looks past siblings of other names, so a second element is found even when it does not
    // follow directly.
    if (first.next_sibling(name)) {
        *problem = std::string("<") + parent.name() + "> has more than one <" + name + "> element";
        return false;
    }
    *out = first;
    return true;
}

// Replaces a value in place and appends only when the key is new, so an override never creates a
// duplicate attribute. Of two overrides for one key, the later wins.
void SetAttribute(pugi::xml_node node, const std::string& key, const std::string& value) {
    pugi::xml_attribute attribute = node.attribute(key.c_str());
    if (!attribute) attribute = node.append_attribute(key.c_str());
    attribute.set_value(value.c_str());
}

// Stops at the first problem, with the fields after it not yet filled. It runs twice on the same
// Chain, so each field it sets must be overwritten or cleared, never just added to.
bool CheckShape(Chain* chain, std::string* problem) {
    pugi::xml_node root = chain->document.Xml().document_element();
    if (!root || std::strcmp(root.name(), "chain") != 0) {
        *problem = "the root element must be <chain>";
        return false;
    }
    for (pugi::xml_node child : root.children()) {
        // Comments and text between the elements are children too and are passed over.
        if (child.type() != pugi::node_element) continue;
        const char* name = child.name();
        if (std::strcmp(name, "plugin") != 0 && std::strcmp(name, "pub") != 0 &&
            std::strcmp(name, "answer") != 0 && std::strcmp(name, "bridge") != 0 &&
            std::strcmp(name, "host") != 0) {
            *problem = std::string("unknown element <") + name +
                       "> in <chain> (expected plugin, pub, answer, bridge, host)" +
                       DidYouMean(name, {"plugin", "pub", "answer", "bridge", "host"});
            return false;
        }
    }
    for (pugi::xml_attribute attribute : root.attributes()) {
        if (std::strcmp(attribute.name(), "service") != 0) {
            *problem = std::string("unknown attribute '") + attribute.name() +
                       "' of <chain> (expected service)" + DidYouMean(attribute.name(), {"service"});
            return false;
        }
    }
    if (!OnlyChild(root, "plugin", true, &chain->plugin, problem)) return false;
    if (!OnlyChild(root, "pub", true, &chain->pub, problem)) return false;
    pugi::xml_node appInfo;
    if (!OnlyChild(chain->pub, "AppInfo", true, &appInfo, problem)) return false;
    pugi::xml_node answer;
    if (!OnlyChild(root, "answer", false, &answer, problem)) return false;
    // Takes the handles of elements that are checked here only for appearing at most once; the
    // handle itself is not read.
    pugi::xml_node once;
    if (!OnlyChild(root, "bridge", false, &once, problem)) return false;
    pugi::xml_node host;
    if (!OnlyChild(root, "host", false, &host, problem)) return false;
    if (!OnlyChild(chain->plugin, "args", false, &once, problem)) return false;
    if (!CheckUniqueAttributes(chain->document.Xml(), problem)) return false;

    // The default applies only when the attribute is absent; service="" stays empty and is refused
    // below.
    chain->serviceName = root.attribute("service").as_string(kDefaultServiceName);
    if (chain->serviceName.empty()) {
        *problem = "<chain service=\"\">: the service name is empty";
        return false;
    }
    if (chain->serviceName.size() > 261) {
        *problem = "<chain service>: the service name is longer than 261 characters";
        return false;
    }

    // Read as the module reads it, so the summary names the mode the client runs.
    chain->client = ReadClientArgs(chain->plugin);
    chain->sendFlag = chain->client.sendFlag;
    chain->mode = chain->client.Mode();

    // Without this, the second pass would list each answer setting twice.
    chain->answerSettings.clear();
    for (pugi::xml_attribute attribute : answer.attributes())
        chain->answerSettings.emplace_back(attribute.name(), attribute.value());
    // A value that is no rate is the settings check's error.
    chain->rate = 0;
    std::string notRate;
    if (pugi::xml_attribute rate = host.attribute("rate")) ParseRate(rate.value(), &chain->rate, &notRate);
    chain->stages.clear();
    for (pugi::xml_node stage : host.children("stage")) {
        RateStage read;
        // A stage is parsed with the rate the one before it ends on, 0 for the first: with stages
        // of 100/s and 500/s, the second is read with 100 as its predecessor.
        const double before = chain->stages.empty() ? 0 : chain->stages.back().perSecond;
        if (!ParseStage(stage.attribute("duration").value(), stage.attribute("rate").value(), before, &read,
                        &notRate)) {
            // One unreadable stage discards them all, so a partial sequence is never kept. The
            // shape check still succeeds.
            chain->stages.clear();
            break;
        }
        chain->stages.push_back(read);
    }
    return true;
}

}  // namespace

// 0 means there is no window to state: the send flag is not 0, an argument is out of range, or the
// result exceeds kMostWindowMessages. The arguments are checked before WindowMessages is given
// them.
int64_t AsyncWindowMessages(const Chain& chain) {
    const ClientArgs& args = chain.client;
    if (args.sendFlag != 0) return 0;
    if (args.senders < 1 || args.transferNum < 0 || args.workers < 1 || args.sendNum < 1) return 0;
    const int64_t messages = CMessageFactory::WindowMessages(args.senders, args.transferNum, args.workers);
    return messages > kMostWindowMessages ? 0 : messages;
}

bool LoadChain(const std::string& path, const Assignments& argOverrides, const Assignments& answerOverrides,
               Chain* chain, std::string* error) {
    chain->source = path.empty() ? kDefaultSource : path;
    std::string reason;
    bool loaded = path.empty() ? chain->document.LoadText(DefaultChainText(), kDefaultSource, &reason)
                               : chain->document.LoadFile(path, &reason);
    if (!loaded) {
        *error = "chain file " + reason;
        return false;
    }

    // This pass comes before the overrides because it sets chain->plugin, which they write to, and
    // because a problem already in the file is then not blamed on them.
    std::string problem;
    if (!CheckShape(chain, &problem)) {
        *error = "chain file " + chain->source + ": " + problem;
        return false;
    }
    if (!argOverrides.empty()) {
        pugi::xml_node args = chain->plugin.child("args");
        // A chain without <args> gets one, so overrides work there too; the new node is part of
        // the document that the second pass reads.
        if (!args) args = chain->plugin.prepend_child("args");
        for (const auto& [key, value] : argOverrides) SetAttribute(args, key, value);
    }
    // Only the named keys change: with workers="2" and seed="7" in the file, an override workers=4
    // leaves the seed at 7.
    if (!answerOverrides.empty()) {
        pugi::xml_node root = chain->document.Xml().document_element();
        pugi::xml_node answer = root.child("answer");
        if (!answer) answer = root.append_child("answer");
        for (const auto& [key, value] : answerOverrides) SetAttribute(answer, key, value);
    }
    // Overrides may change the mode or the answering service; read the result again.
    if (!CheckShape(chain, &problem)) {
        *error = "chain file " + chain->source + " with the overrides: " + problem;
        return false;
    }
    return true;
}

}  // namespace plexa_host
