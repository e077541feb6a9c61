// Credentials in NATS URLs never reach what is shown or written.
#include <gtest/gtest.h>

#include "host/bridge/redact.h"

using plexa_bridge::RedactCredentials;

TEST(NatsRedact, RemovesUserInformationFromEveryUrl) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
        {"nats://alice:s3cret@127.0.0.1:4222", "nats://***@127.0.0.1:4222"},
        {"nats://t0ken@host:4222", "nats://***@host:4222"},
        {"tls://alice:p@ss@host:4222", "tls://***@host:4222"},  // an unescaped '@' in the password
        {"nats://a:b@h1:1,nats://c:d@h2:2", "nats://***@h1:1,nats://***@h2:2"},
        {"cannot connect to nats://u:p@h:1: No server available",
         "cannot connect to nats://***@h:1: No server available"},
        {"nats://host:4222/path@x",
         "nats://host:4222/path@x"},  // '@' after the authority is not user information
        {"user@example.com wrote", "user@example.com wrote"},  // no URL at all
        {"nats://", "nats://"},
        {"", ""},
        {"nats://:@h:1", "nats://***@h:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(RedactCredentials(c.in), c.out) << c.in;
}

TEST(NatsRedact, NoSecretSurvivesInAnyPosition) {
    const std::string secret = "Zq9-secret";
    for (const std::string& text :
         {"nats://me:" + secret + "@h:1", "x nats://" + secret + "@h:1 y", "\"nats://me:" + secret + "@h\"",
          "nats://h:1,nats://me:" + secret + "@h:2"}) {
        EXPECT_EQ(RedactCredentials(text).find(secret), std::string::npos) << text;
    }
}
