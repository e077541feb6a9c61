// An answer record shown as a text table, as the command-line host prints
// management answers.
#include <gtest/gtest.h>

#include <string>

#include "host/pack/management_record.h"
#include "host/pack/record_packer.h"
#include "host/pack/record_unpacker.h"

using plexa_host::RecordPacker;

namespace {

std::string Table(RecordPacker& packer) {
    std::string table, error;
    EXPECT_TRUE(plexa_host::RenderAnswerTable(packer.Data(), packer.Size(), &table, &error)) << error;
    return table;
}

}  // namespace

TEST(AnswerTable, ColumnsFitTheirWidestCellAndEveryType) {
    RecordPacker answer;
    answer.DeclareField("q", 'S', 255, 4);
    answer.DeclareField("MaxMsgInQ", 'S', 255, 4);
    answer.DeclareField("note", 'S', 255, 4);
    answer.PutInt(123456);
    answer.PutDouble(2.5);
    answer.PutChar('Y');
    answer.PutInt(-1);
    answer.PutText("");
    answer.PutText("end");
    answer.PutInt(7);  // a short last row
    EXPECT_EQ(Table(answer),
              "q       MaxMsgInQ  note\n"
              "------  ---------  ----\n"
              "123456  2.5        Y\n"
              "-1                 end\n"
              "7\n");
}

TEST(AnswerTable, TextsCannotMoveTheCursorAndUtf8LinesUp) {
    RecordPacker answer;
    answer.DeclareField("name", 'S', 255, 4);
    answer.DeclareField("n", 'S', 255, 4);
    answer.PutText("\x1b[2J\r\n\xC2\x9B");  // ESC, CR, LF and a UTF-8 C1 CSI
    answer.PutInt(1);
    answer.PutText("\xE6\xB5\x8B\xE8\xAF\x95");  // two characters in UTF-8
    answer.PutInt(2);
    answer.PutText("\xB2\xE2");  // not UTF-8: a column per byte
    answer.PutInt(3);
    EXPECT_EQ(Table(answer),
              "name     n\n"
              "-------  -\n"
              "?[2J???  1\n"
              "\xE6\xB5\x8B\xE8\xAF\x95     2\n"  // two wide characters take four columns
              "\xB2\xE2       3\n");
}

TEST(AnswerTable, NoFieldsGiveNoTable) {
    RecordPacker empty;
    EXPECT_EQ(Table(empty), "");
    std::string table = "unchanged", error;
    EXPECT_FALSE(plexa_host::RenderAnswerTable(nullptr, 0, &table, &error));
    EXPECT_EQ(table, "unchanged");
    EXPECT_FALSE(error.empty());
}
