// A <bridge> takes only the attributes the bridge reads, and no answering-service fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bridge/bridge_checks.h"

// Parses small <bridge> elements for the attribute check, then hands key and value lists straight
// to the fault check. Both checks return false on refusal and put the reason in the shared error
// string.
TEST(BridgeChecks, TyposAndFaultsNothingAppliesAreRefused) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<bridge nats="nats://h:1" subjet="x"/>)"));
    std::string error;
    EXPECT_FALSE(plexa_bridge::CheckBridgeAttributes(doc.document_element(), &error));
    EXPECT_NE(error.find("unknown attribute 'subjet' of <bridge>"), std::string::npos) << error;
    // Loading again replaces the earlier tree, so the root element has to be fetched anew from
    // doc.
    ASSERT_TRUE(doc.load_string(R"(<bridge nats="nats://h:1" subject="x" timeout_ms="5" buffered="1"/>)"));
    EXPECT_TRUE(plexa_bridge::CheckBridgeAttributes(doc.document_element(), &error)) << error;

    using Settings = std::vector<std::pair<std::string, std::string>>;
    for (const Settings& on : {Settings{{"drop_every", "3"}}, Settings{{"refuse_every", "1"}},
                               Settings{{"workers", "2"}, {"delay_every", "5"}, {"delay_ms", "10"}},
                               Settings{{"answer_registration", "0"}}, Settings{{"refuse_registration", "1"}},
                               Settings{{"misaddress_every", "2"}}, Settings{{"duplicate_every", "9"}}}) {
        // A failure prints just the last key of the list, so the three-setting case shows up as
        // delay_ms.
        EXPECT_FALSE(plexa_bridge::RefuseAnswerFaults(on, &error)) << on.back().first;
        EXPECT_NE(error.find("NATS bridge takes its place"), std::string::npos) << error;
    }
    // Values decide, not the mere presence of a key: drop_every=3 and answer_registration=0 are
    // refused above, while drop_every=0 and answer_registration=1 pass here.
    EXPECT_TRUE(plexa_bridge::RefuseAnswerFaults(
        {{"workers", "0"}, {"processing_ms", "0"}, {"drop_every", "0"}, {"answer_registration", "1"}},
        &error));
}
