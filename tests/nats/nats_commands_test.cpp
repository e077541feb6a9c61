// Choosing the bridge: the main command's options and the chain file's
// <bridge> element, the command line winning where both speak.
#include "host/cli/nats_commands.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <pugixml.hpp>

namespace {

// Keeps the app and the options it fills together, because AddNatsCommands is handed the address
// of nats and parsing writes there.
struct Parsed {
    CLI::App app{"test", "plexa-host"};
    plexa_nats::NatsCommands nats;
    bool ok = false;
    explicit Parsed(std::vector<std::string> args) {
        plexa_nats::AddNatsCommands(app, &nats);
        // The parser takes the first entry as the program's name, so the real arguments start at
        // index 1. The pointers refer to the strings in args, which live until the constructor
        // returns.
        std::vector<const char*> argv{"plexa-host"};
        for (auto& a : args) argv.push_back(a.c_str());
        try {
            app.parse(static_cast<int>(argv.size()), const_cast<char**>(argv.data()));
            ok = true;
        } catch (const CLI::ParseError&) {
            ok = false;
        }
    }
};

// The returned node points into doc, so doc has to outlive it. Loading again replaces the document
// and ends the use of earlier nodes.
pugi::xml_node Chain(pugi::xml_document& doc, const char* xml) {
    EXPECT_TRUE(doc.load_string(xml));
    return doc.document_element();
}

}  // namespace

TEST(NatsCommands, TheChainFileFillsWhatTheCommandLineLeaves) {
    // Three settings come from the command line, and the element below gives a rival value for
    // each. They must stay at 750 rather than 9000 and 5 rather than 9, while the settings left
    // out here take the file's values.
    Parsed p({"--nats", "nats://cli:4222", "--nats-timeout-ms", "750", "--nats-max-pings-out", "5"});
    ASSERT_TRUE(p.ok);
    pugi::xml_document doc;
    std::string error;
    ASSERT_TRUE(plexa_nats::ReadBridgeElement(
        Chain(doc, R"(<chain><bridge nats="nats://file:4222" subject="s.file" timeout_ms="9000"
                      reconnect_wait_ms="250" max_reconnects="-1" buffered="0"
                      ping_interval_ms="300" max_pings_out="9"/></chain>)"),
        &p.nats, &error))
        << error;
    const plexa_nats::BridgeOptions& b = p.nats.bridge;
    EXPECT_EQ(b.connection.url, "nats://cli:4222");
    EXPECT_EQ(b.timeout_ms, 750);
    EXPECT_EQ(b.subject, "s.file");
    EXPECT_EQ(b.connection.reconnect_wait_ms, 250);
    // -1 is the lowest value accepted; the test of malformed elements has -2 refused.
    EXPECT_EQ(b.connection.max_reconnects, -1);
    // Buffered is the default; the element turns it off.
    EXPECT_TRUE(b.connection.send_asap);
    EXPECT_EQ(b.connection.ping_interval_ms, 300);
    EXPECT_EQ(b.connection.max_pings_out, 5);
    EXPECT_TRUE(plexa_nats::BridgeRequested(p.nats));
    int status = -1;
    // False tells the caller to carry on itself, and status is then of no use.
    EXPECT_FALSE(plexa_nats::RunChosenCommand(p.nats, &status)) << "no subcommand was chosen";
}

TEST(NatsCommands, WithoutOptionOrElementThereIsNoBridge) {
    Parsed p({});
    ASSERT_TRUE(p.ok);
    pugi::xml_document doc;
    std::string error;
    // A chain without a bridge element is no error: the read succeeds and leaves the bridge
    // unrequested.
    EXPECT_TRUE(
        plexa_nats::ReadBridgeElement(Chain(doc, "<chain><answer workers=\"2\"/></chain>"), &p.nats, &error));
    EXPECT_FALSE(plexa_nats::BridgeRequested(p.nats));

    // An element alone selects it, with the URL from the environment.
    Parsed q({});
    ASSERT_TRUE(
        plexa_nats::ReadBridgeElement(Chain(doc, "<chain><bridge subject=\"x\"/></chain>"), &q.nats, &error));
    EXPECT_TRUE(plexa_nats::BridgeRequested(q.nats));
    // A requested bridge may still have an empty url at this point, so an empty url must not be
    // taken to mean that no bridge is wanted.
    EXPECT_TRUE(q.nats.bridge.connection.url.empty());
}

TEST(NatsCommands, MalformedElementsAndOptionsAreRefused) {
    // In turn: a zero time-out, a number with a unit after it, a count below -1, a value beyond
    // the 2147483647 of a 32-bit int, and an empty subject.
    for (const char* xml :
         {R"(<chain><bridge timeout_ms="0"/></chain>)", R"(<chain><bridge timeout_ms="5s"/></chain>)",
          R"(<chain><bridge max_reconnects="-2"/></chain>)",
          R"(<chain><bridge reconnect_wait_ms="99999999999"/></chain>)",
          R"(<chain><bridge subject=""/></chain>)"}) {
        // Fresh options for each element, so nothing read from one case carries over to the next.
        Parsed p({});
        pugi::xml_document doc;
        std::string error;
        EXPECT_FALSE(plexa_nats::ReadBridgeElement(Chain(doc, xml), &p.nats, &error)) << xml;
        EXPECT_FALSE(error.empty()) << xml;
    }
    // The command line keeps the same limits as the element, but refuses while parsing, so ok is
    // what tells.
    EXPECT_FALSE(Parsed({"--nats-timeout-ms", "0"}).ok);
    EXPECT_FALSE(Parsed({"--nats-max-reconnects", "-5"}).ok);
    EXPECT_FALSE(Parsed({"serve", "--workers", "0"}).ok);
    // An empty queue name is accepted, unlike an empty subject in the element.
    EXPECT_TRUE(Parsed({"serve", "--nats", "nats://h:1", "--queue", "", "--workers", "8"}).ok);
}
