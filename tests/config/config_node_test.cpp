// Configuration nodes over XML: the tree as the module walks it, reference
// counts, and the errors a chain file can give.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/config/config_document.h"

using plexa_host::ConfigDocument;
using plexa_host::ConfigNode;

namespace {

// Loads XML into a ConfigDocument and checks the nodes reached with Find, Child and Next, and the
// errors of failed loads. The document owns its nodes and their texts, so the tests use plain
// pointers and release nothing. kChain is the shared well-formed sample; the comment and the note
// between its in elements, and the escaped characters in the last one, are there for the sibling
// walk. Loaded and LoadError wrap the two outcomes of a load, and TempFile serves the tests that
// need a real file.
constexpr char kChain[] = R"(<chain service="norvclient">
  <pub><AppInfo AppName="Client" AppID="0001" SvrName="srv" SvrID="0002"/></pub>
  <plugin>
    <args thread_num="4" send_num="1000"/>
    <sub id="1001">
      <inparams>
        <in name="a" value="8" type="Int"/>
        <!-- a comment between parameters -->
        <note text="not a parameter"/>
        <in name="b" value="10001" type="S"/>
        <in name="c" value="&lt;&amp;&gt;" type="S"/>
      </inparams>
    </sub>
  </plugin>
</chain>
)";

// Uses EXPECT because GoogleTest's ASSERT macros need a function returning void. A failed load
// therefore does not end the calling test.
ConfigDocument* Loaded(ConfigDocument* doc, const std::string& text) {
    std::string error;
    EXPECT_TRUE(doc->LoadText(text, "test.xml", &error)) << error;
    return doc;
}

// Each call uses a fresh document. The name broken.xml is what the callers look for in the
// message.
std::string LoadError(const std::string& text) {
    ConfigDocument doc;
    std::string error;
    EXPECT_FALSE(doc.LoadText(text, "broken.xml", &error)) << text;
    EXPECT_EQ(doc.Root(), nullptr);
    return error;
}

std::string TempFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

}  // namespace

TEST(ConfigNode, ChildrenAndAttributesAsTheModuleReadsThem) {
    ConfigDocument doc;
    Loaded(&doc, kChain);
    IConfigNode* pub = doc.Find("chain/pub");
    ASSERT_NE(pub, nullptr);
    IConfigNode* info = pub->Child("AppInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->Attr("AppName"), "Client");
    EXPECT_STREQ(info->Attr("SvrID"), "0002");
    EXPECT_EQ(info->Attr("appname"), nullptr) << "names count case";
    EXPECT_EQ(info->Attr("Missing"), nullptr);
    EXPECT_EQ(info->Attr(nullptr), nullptr);
    EXPECT_EQ(pub->Child("Missing"), nullptr);
    EXPECT_EQ(pub->Child(nullptr), nullptr);
    EXPECT_EQ(info->Next(), nullptr);

    IConfigNode* args = doc.Find("chain/plugin/args");
    ASSERT_NE(args, nullptr);
    EXPECT_STREQ(args->Attr("thread_num"), "4");
    EXPECT_EQ(doc.Find("chain/plugin/nothing"), nullptr);
    // A path begins with the root element's own name, so a wrong first part finds nothing even
    // though plugin exists.
    EXPECT_EQ(doc.Find("other/plugin"), nullptr);
    EXPECT_EQ(doc.Find(""), nullptr);
    EXPECT_EQ(doc.Root(), doc.Find("chain"));
    // The same element is the same node, so counts and pointers agree.
    EXPECT_EQ(doc.Find("chain/pub")->Child("AppInfo"), info);
}

TEST(ConfigNode, NextWalksTheSiblingsOfTheSameName) {
    ConfigDocument doc;
    Loaded(&doc, kChain);
    IConfigNode* inparams = doc.Find("chain/plugin/sub/inparams");
    ASSERT_NE(inparams, nullptr);
    std::string walked;
    for (IConfigNode* in = inparams->Child("in"); in != nullptr; in = in->Next()) {
        // Attr gives null for a missing attribute, so this walk needs a name and a value on each
        // in element.
        walked += std::string(in->Attr("name")) + "=" + in->Attr("value") + ";";
    }
    // The third value is written with entities in the XML and arrives decoded as <&>.
    EXPECT_EQ(walked, "a=8;b=10001;c=<&>;") << "the <note> and the comment are skipped";
    EXPECT_EQ(inparams->Next(), nullptr);
    EXPECT_EQ(doc.Find("chain/pub")->Next(), nullptr) << "<plugin> has another name";
}

TEST(ConfigNode, AttributeTextsLiveAsLongAsTheDocument) {
    ConfigDocument doc;
    Loaded(&doc, kChain);
    const char* name = doc.Find("chain/pub/AppInfo")->Attr("AppName");
    // Further lookups in between: a text kept in a buffer shared by the calls would be overwritten
    // here.
    for (int i = 0; i < 100; ++i) doc.Find("chain/plugin/sub/inparams")->Child("in")->Next();
    EXPECT_STREQ(name, "Client");
    // Compares the pointers, not the characters: the second lookup must return the very same text.
    EXPECT_EQ(name, doc.Find("chain/pub/AppInfo")->Attr("AppName"));
}

TEST(ConfigNode, AddRefAndReleaseCountButNeverEndTheNode) {
    ConfigDocument doc;
    Loaded(&doc, kChain);
    ConfigNode* plugin = doc.Find("chain/plugin");
    ASSERT_NE(plugin, nullptr);
    // A node in use has the count 0, as the document and not the count keeps it alive.
    EXPECT_EQ(plugin->RefCount(), 0);
    EXPECT_EQ(plugin->AddRef(), 1);
    EXPECT_EQ(plugin->AddRef(), 2);
    EXPECT_EQ(plugin->RefCount(), 2);
    EXPECT_EQ(plugin->Release(), 1);
    EXPECT_EQ(plugin->Release(), 0);
    EXPECT_EQ(plugin->Release(), 0) << "an unmatched Release stops at 0";
    EXPECT_NE(plugin->Child("args"), nullptr) << "the node still works";

    // Starts as a non-null pointer, so the null seen below must have been written by
    // QueryInterface.
    void* out = &doc;
    EXPECT_EQ(plugin->QueryInterface("com.orvane.plexa.config", &out), 0);
    EXPECT_EQ(out, nullptr);
    // A null output pointer is accepted too.
    EXPECT_EQ(plugin->QueryInterface("anything", nullptr), 0);
}

TEST(ConfigDocument, ParseErrorsNameFileLineAndColumn) {
    struct Case {
        const char* text;
        const char* where;
    };
    // The column is where the parser stopped. In the first text it is the p after "  </", column
    // 5; in the second the unquoted 2 after b=, column 17. For the unclosed element only the line
    // is fixed.
    const Case cases[] = {
        {"<chain>\n  <pub>\n  </plugin>\n</chain>\n", "broken.xml:3:5: "},
        {"<chain>\n  <args a=\"1\" b=2/>\n</chain>", "broken.xml:2:17: "},
        {"<chain>\n<pub>", "broken.xml:2:"},
    };
    for (const Case& c : cases) {
        const std::string error = LoadError(c.text);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
        EXPECT_GT(error.size(), std::string(c.where).size()) << "says what is wrong";
    }
    // Texts without any element must fail as well; only the source name is required in the
    // message.
    EXPECT_NE(LoadError("").find("broken.xml"), std::string::npos);
    EXPECT_NE(LoadError("   <!-- only a comment -->").find("broken.xml"), std::string::npos);
}

TEST(ConfigDocument, LineAndColumnCountFromOne) {
    const char text[] = "ab\ncd\n\nx";
    size_t line = 0, column = 0;
    // Offset 6 is the line end of the empty third line, so it counts as 3:1. Offset 99 lies past
    // the 8 characters and is taken as the end of the text, one column after the x: 4:2.
    const struct {
        size_t offset, line, column;
    } cases[] = {{0, 1, 1}, {1, 1, 2}, {3, 2, 1}, {6, 3, 1}, {7, 4, 1}, {99, 4, 2}};
    for (const auto& c : cases) {
        // The length leaves out the literal's terminating zero.
        plexa_host::LineAndColumn(text, sizeof text - 1, c.offset, &line, &column);
        EXPECT_EQ(line, c.line) << c.offset;
        EXPECT_EQ(column, c.column) << c.offset;
    }
}

TEST(ConfigDocument, DoctypeIsRefusedSoNoEntityIsEverRead) {
    // A file that exists and has a known text, so an entity that was resolved would show up in the
    // error message.
    const std::string secretPath = TempFile("cfg_entity_secret.txt", "TOPSECRET");
    const std::string documents[] = {
        "<?xml version=\"1.0\"?>\n<!DOCTYPE chain [\n  <!ENTITY xxe SYSTEM \"file:///etc/passwd\">\n]>\n"
        "<chain><pub a=\"&xxe;\">&xxe;</pub></chain>",
        "<!DOCTYPE chain [<!ENTITY s SYSTEM \"file://" + secretPath +
            "\">]><chain><pub a=\"&s;\">&s;</pub></chain>",
        "<!DOCTYPE chain [<!ENTITY big \"xxxxxxxxxx\"><!ENTITY big2 \"&big;&big;&big;\">]>"
        "<chain><pub a=\"&big2;\"/></chain>",
        "<!DOCTYPE chain SYSTEM \"http://example.invalid/chain.dtd\"><chain/>",
    };
    for (const std::string& text : documents) {
        const std::string error = LoadError(text);
        EXPECT_NE(error.find("DOCTYPE"), std::string::npos) << error;
        EXPECT_EQ(error.find("root:"), std::string::npos);
        EXPECT_EQ(error.find("TOPSECRET"), std::string::npos);
    }
    EXPECT_EQ(LoadError(documents[0]).rfind("broken.xml:2:1: ", 0), 0u);

    // Without a DOCTYPE an entity reference stays the literal text.
    ConfigDocument doc;
    Loaded(&doc, "<chain><pub a=\"&xxe;\"/></chain>");
    EXPECT_STREQ(doc.Find("chain/pub")->Attr("a"), "&xxe;");
    std::remove(secretPath.c_str());
}

TEST(ConfigDocument, ReadsFilesAndNamesTheOnesItCannot) {
    ConfigDocument doc;
    std::string error;
    const std::string path = TempFile("cfg_chain.xml", kChain);
    ASSERT_TRUE(doc.LoadFile(path, &error)) << error;
    EXPECT_STREQ(doc.Find("chain/plugin/sub")->Attr("id"), "1001");
    EXPECT_EQ(doc.Source(), path);

    // The same document is loaded again on purpose: the tree of the earlier successful load must
    // be gone after the failure.
    const std::string missing = ::testing::TempDir() + "cfg_no_such_chain.xml";
    EXPECT_FALSE(doc.LoadFile(missing, &error));
    EXPECT_EQ(error, missing + ": cannot open: No such file or directory");
    EXPECT_EQ(doc.Root(), nullptr) << "a failed load leaves the document empty";

    EXPECT_FALSE(doc.LoadFile(::testing::TempDir(), &error)) << "a directory";
    EXPECT_NE(error.find(::testing::TempDir()), std::string::npos) << error;

    const std::string broken = TempFile("cfg_broken.xml", "<chain>\n <pub>\n</chain>\n");
    EXPECT_FALSE(doc.LoadFile(broken, &error));
    EXPECT_EQ(error.rfind(broken + ":3:3: ", 0), 0u) << error;
    std::remove(path.c_str());
    std::remove(broken.c_str());
}

TEST(ConfigDocument, PassesOtherCodePagesThroughUnchanged) {
    // GBK bytes of a Chinese name ("测试") in an attribute reach the module as they are.
    const std::string gbk = "\xB2\xE2\xCA\xD4";
    ConfigDocument doc;
    Loaded(&doc, "<chain><pub name=\"" + gbk + "\"/></chain>");
    EXPECT_EQ(std::string(doc.Find("chain/pub")->Attr("name")), gbk);
}

TEST(ConfigNode, ThreadsReadOneDocumentAndMeetTheSameNodes) {
    ConfigDocument doc;
    Loaded(&doc, kChain);
    IConfigNode* inparams = doc.Find("chain/plugin/sub/inparams");
    ASSERT_NE(inparams, nullptr);
    // Sized before the threads start: each thread keeps a reference to its own inner vector, which
    // growth of the outer one would invalidate.
    std::vector<std::vector<IConfigNode*>> seen(4);
    std::vector<std::thread> readers;
    for (auto& walk : seen) {
        readers.emplace_back([&doc, &walk] {
            for (int round = 0; round < 200; ++round) {
                IConfigNode* in = doc.Find("chain/plugin/sub/inparams")->Child("in");
                for (; in != nullptr; in = in->Next()) {
                    in->AddRef();
                    // One round is enough to compare the pointers; recording all 200 would give
                    // 600 entries per thread instead of 3.
                    if (round == 0) walk.push_back(in);
                }
            }
        });
    }
    for (std::thread& t : readers) t.join();
    for (const auto& walk : seen) EXPECT_EQ(walk, seen[0]);
    ASSERT_EQ(seen[0].size(), 3u);
    // The walks never call Release, so each node keeps one count per visit: 4 threads times 200
    // rounds make 800. An increment lost between threads would leave less.
    EXPECT_EQ(static_cast<ConfigNode*>(seen[0][0])->RefCount(), 4 * 200);
}
