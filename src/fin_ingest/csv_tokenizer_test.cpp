/*
 * Runs each sample text through the tokenizer until it is used up and compares all cells of all
 * records with a table. An error is turned into a record of one cell, so good and bad input share
 * one table and one comparison.
 */
#include "fin_ingest/csv_tokenizer.h"

#include <gtest/gtest.h>

namespace fin_ingest {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of the text; an error record reads as one cell "error: {text}".
Records tokenize(std::string_view text, char delimiter = ',') {
  CsvTokenizer tokenizer(text, delimiter);
  Records records;
  // An error record still fills the optional, so the loop ends only when the text is used up.
  while (auto record = tokenizer.next()) {
    if (*record) {
      // The cells are copied because the next call writes over them.
      records.emplace_back((*record)->begin(), (*record)->end());
    } else {
      records.push_back({"error: " + record->error()});
    }
  }
  return records;
}

// In the last case the open quote takes in the line "2,3" as well, so one error is expected and no
// record after it. The header is row 1, which makes the broken record row 2.
TEST(CsvTokenizerTest, Records) {
  const struct {
    const char* name;
    std::string_view text;
    char delimiter;
    Records records;
  } cases[] = {
      {"plain", "a,b,c\n1,2,3\n", ',', {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"no final line end", "a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"CRLF", "a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"ragged rows", "a,b,c\n1\n1,2,3,4\n", ',', {{"a", "b", "c"}, {"1"}, {"1", "2", "3", "4"}}},
      {"empty cells", ",a,,\n", ',', {{"", "a", "", ""}}},
      {"trimmed",
       "  a  ,\tb\t, \xC2\xA0"
       "c\xE3\x80\x80\n",
       ',',
       {{"a", "b", "c"}}},
      {"blank lines are records", "a\n\n  \r\nb\n", ',', {{"a"}, {""}, {""}, {"b"}}},
      {"quoted delimiter", "\"Smith, John\",1\n", ',', {{"Smith, John", "1"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x\n", ',', {{"say \"hi\"", "x"}}},
      {"quoted cell over two lines",
       "\"Corner\r\nDeli\",1\r\n2,3\r\n",
       ',',
       {{"Corner\r\nDeli", "1"}, {"2", "3"}}},
      {"quoted content trimmed", "\" padded \",\"\"\n", ',', {{"padded", ""}}},
      {"blank before the opening quote", "a, \"b, c\"\n", ',', {{"a", "b, c"}}},
      {"text after the closing quote kept", "\"12\" ruler,x\n", ',', {{"12 ruler", "x"}}},
      {"quote inside a plain cell", "5\" pipe,x\n", ',', {{"5\" pipe", "x"}}},
      {"semicolon", "a;b,c;d\n", ';', {{"a", "b,c", "d"}}},
      {"tab keeps empty cells", "a\t\tb\n", '\t', {{"a", "", "b"}}},
      {"one byte-order mark ignored",
       "\xEF\xBB\xBF"
       "Date,x\n",
       ',',
       {{"Date", "x"}}},
      {"a second mark is text",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "Date\n",
       ',',
       {{"\xEF\xBB\xBF"
         "Date"}}},
      {"empty text", "", ',', {}},
      {"never closed",
       "a,b\n1,\"open\n2,3\n",
       ',',
       {{"a", "b"}, {"error: row 2: a quoted cell is never closed"}}},
  };
  // The name is printed on a failure, and the remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(tokenize(c.text, c.delimiter), c.records) << c.name;
}

}  // namespace
}  // namespace fin_ingest
