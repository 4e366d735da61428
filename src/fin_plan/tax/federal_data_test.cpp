/*
 * Checks the built-in federal record against figures written out by hand, and the JSON reader
 * against small texts. Pieces builds a valid text from separately replaceable parts, and
 * read_error reduces a read to one string, so that accepted and refused texts share a single
 * table. The remaining tests cover repeated statuses, the array form and the lookups that end the
 * process.
 */
#include "fin_plan/tax/federal_data.h"

#include <gtest/gtest.h>

#include <string>

namespace fin_plan::tax {
namespace {

using enum FilingStatus;

TEST(FederalData, BuiltInRecordHoldsThe2026Figures) {
  // The compiled-in text is the data file byte for byte, CRLF line ends included.
  const std::string_view text = data::federal_2026();
  // An exact length catches a stray edit or a line-end conversion that the comparison of parsed
  // values would miss.
  EXPECT_EQ(text.size(), 1561u);
  EXPECT_NE(text.find("\r\n"), std::string_view::npos);

  const FederalTaxYear year = FederalTaxYear::built_in();
  EXPECT_NE(year.source.find("Rev. Proc."), std::string::npos);
  EXPECT_NE(year.source.find("SSA"), std::string::npos);

  FederalTaxYear expected;
  expected.year = 2026;
  // Copied from the record under test, so the final comparison says nothing about the source; the
  // two searches above are its only check.
  expected.source = year.source;
  // Amounts are in cents, so 1610000 is 16,100 dollars.
  expected.standard_deduction = {{single, 1610000},
                                 {married_joint, 3220000},
                                 {married_separate, 1610000},
                                 {head_of_household, 2415000}};
  expected.aged_extra_deduction = {{single, 205000},
                                   {married_joint, 165000},
                                   {married_separate, 165000},
                                   {head_of_household, 205000}};
  expected.brackets = {
      {single,
       {{0, 0.10},
        {1240000, 0.12},
        {5040000, 0.22},
        {10570000, 0.24},
        {20177500, 0.32},
        {25622500, 0.35},
        {64060000, 0.37}}},
      {married_joint,
       {{0, 0.10},
        {2480000, 0.12},
        {10080000, 0.22},
        {21140000, 0.24},
        {40355000, 0.32},
        {51245000, 0.35},
        {76870000, 0.37}}},
      {married_separate,
       {{0, 0.10},
        {1240000, 0.12},
        {5040000, 0.22},
        {10570000, 0.24},
        {20177500, 0.32},
        {25622500, 0.35},
        {38435000, 0.37}}},
      {head_of_household,
       {{0, 0.10},
        {1770000, 0.12},
        {6745000, 0.22},
        {10570000, 0.24},
        {20175000, 0.32},
        {25620000, 0.35},
        {64060000, 0.37}}},
  };
  expected.ltcg = {
      {single, {{0, 0.0}, {4945000, 0.15}, {54550000, 0.20}}},
      {married_joint, {{0, 0.0}, {9890000, 0.15}, {61370000, 0.20}}},
      {married_separate, {{0, 0.0}, {4945000, 0.15}, {30685000, 0.20}}},
      {head_of_household, {{0, 0.0}, {6620000, 0.15}, {57960000, 0.20}}},
  };
  expected.fica = {18450000,
                   0.062,
                   0.0145,
                   0.009,
                   {{single, 20000000},
                    {married_joint, 25000000},
                    {married_separate, 12500000},
                    {head_of_household, 20000000}}};
  // Compares every member, doubles exactly: a rate in the data must parse to the same double as
  // the literal here.
  EXPECT_EQ(year, expected);
}

// A small valid text; each case of the table below swaps one piece of it.
struct Pieces {
  // Each piece up to ltcg carries its own trailing comma and fica has none, so any of the earlier
  // ones can be cleared or extended without breaking the JSON around it. Changing a default's
  // length shifts the columns expected in the table below.
  std::string year = R"("year":2026,)";
  std::string source = R"("source":"s",)";
  std::string standard = R"("standard_deduction":{"single":100,"head_of_household":300},)";
  std::string aged = R"("aged_extra_deduction":{"single":5},)";
  std::string brackets = R"("brackets":{"single":[[0,0.1],[1000,0.2]]},)";
  std::string ltcg = R"("ltcg":{"single":[[0,0.0]]},)";
  std::string fica = R"("fica":{"ss_wage_base":7,"ss_rate":0.062,"medicare_rate":0.0145,)"
                     R"("addl_medicare_rate":0.009,"addl_medicare_threshold":{"single":9}})";
  std::string tail;

  [[nodiscard]] std::string text() const {
    return "{" + year + source + standard + aged + brackets + ltcg + fica + "}" + tail;
  }
};

// A successful read gives "ok", which lets the table state success and failure in the same column.
std::string read_error(const std::string& text) {
  auto year = FederalTaxYear::from_json(text);
  return year ? "ok" : fin_json::json_error_text(year.error());
}

TEST(FederalData, FromJsonNamesTheFault) {
  Pieces no_aged;
  no_aged.aged.clear();
  Pieces no_ltcg;
  no_ltcg.ltcg.clear();
  Pieces year_twice;
  // The repeated key is refused at its closing quote: the brace, the year and the source take 26
  // characters, and the six of the quoted key end at column 32.
  year_twice.source += R"("year":2027,)";
  Pieces married;
  married.standard = R"("standard_deduction":{"married":100},)";
  Pieces trailing_x;
  trailing_x.tail = "\r\nx";
  Pieces trailing_crlf;
  trailing_crlf.tail = " \r\n\t\r\n";
  Pieces note;
  // The value is nested on purpose: the reader has to skip a whole object with an array inside to
  // reach the next key.
  note.year += R"("note":{"a":[1,2]},)";
  Pieces fraction_amount;
  fraction_amount.standard = R"("standard_deduction":{"single":1.0},)";
  Pieces exponent_amount;
  // The value is a whole number, yet the exponent makes it floating point, and an amount accepts
  // only integers.
  exponent_amount.fica = R"("fica":{"ss_wage_base":1e2}})";
  Pieces wide_year;
  // One more than the largest 32-bit signed integer, 2147483647.
  wide_year.year = R"("year":2147483648,)";
  Pieces short_fica;
  short_fica.fica = R"("fica":[7,0.062,0.0145,0.009]})";
  Pieces short_bracket;
  short_bracket.brackets = R"("brackets":{"single":[[0]]},)";
  Pieces null_aged;
  null_aged.aged = R"("aged_extra_deduction":null,)";

  // Columns point to where the reader could first tell the fault. A missing ltcg is known only at
  // the closing brace, column 296, while the oversized year is refused at its last digit, column
  // 18.
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no aged extra deduction", no_aged.text(), "ok"},
      {"no ltcg", no_ltcg.text(), "missing field `ltcg` at line 1 column 296"},
      {"year twice", year_twice.text(), "duplicate field `year` at line 1 column 32"},
      {"unknown status", married.text(),
       "unknown variant `married`, expected one of `single`, `married_joint`, "
       "`married_separate`, `head_of_household` at line 1 column 57"},
      {"trailing x", trailing_x.text(), "trailing characters at line 2 column 1"},
      {"trailing white space", trailing_crlf.text(), "ok"},
      {"unknown top-level key", note.text(), "ok"},
      {"amount with a fraction", fraction_amount.text(),
       "invalid type: floating point `1.0`, expected i64 at line 1 column 60"},
      {"amount with an exponent", exponent_amount.text(),
       "invalid type: floating point `100.0`, expected i64 at line 1 column 219"},
      {"year beyond 32 bits", wide_year.text(),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 18"},
      {"fica array cut short", short_fica.text(),
       "invalid length 4, expected struct Fica with 5 elements at line 1 column 222"},
      {"bracket of one element", short_bracket.text(),
       "invalid length 1, expected a tuple of size 2 at line 1 column 147"},
      {"aged table null", null_aged.text(),
       "invalid type: null, expected a map at line 1 column 113"},
  };
  // EXPECT rather than ASSERT, so one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.name << ": " << c.text;
}

TEST(FederalData, MissingAgedTableAndRepeatedStatus) {
  Pieces pieces;
  pieces.aged.clear();
  // A status repeated within a table is accepted and the later amount wins, here 250 over 100,
  // whereas a repeated field of the record is a fault.
  pieces.standard = R"("standard_deduction":{"single":100,"single":250},)";
  const auto year = FederalTaxYear::from_json(pieces.text());
  // Has to stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(year) << year.error().text();
  EXPECT_EQ(by_filing(year->standard_deduction, single), 250);
  for (auto status : {single, married_joint, married_separate, head_of_household}) {
    EXPECT_EQ(by_filing_or_zero(year->aged_extra_deduction, status), 0);
  }
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ(year->brackets_for(single), (Schedule{{0, 0.1}, {1000, 0.2}}));
}

TEST(FederalData, ArrayFormHoldsAllSevenValues) {
  const std::string fica = R"({"ss_wage_base":7,"ss_rate":0.062,"medicare_rate":0.0145,)"
                           R"("addl_medicare_rate":0.009,"addl_medicare_threshold":{}})";
  const std::string seven =
      R"([2026,"s",{"single":1},{},{"single":[[0,0.1]]},{"single":[[0,0.0]]},)" + fica + "]";
  // Stops after the gain schedules, leaving out the fica value; the fault is reported at the
  // closing bracket, column 61.
  const std::string six = R"([2026,"s",{"single":1},{},{"single":[[0,0.1]]},{"single":[]}])";
  EXPECT_EQ(read_error(seven), "ok");
  // The aged table may be left out of the object form only.
  EXPECT_EQ(read_error(six),
            "invalid length 6, expected struct FederalTaxYear with 7 elements at line 1 column 61");
  // A bare JSON string is neither an object nor an array, so it is refused as a whole.
  EXPECT_EQ(read_error(R"("2026")"),
            "invalid type: string \"2026\", expected struct FederalTaxYear at line 1 column 6");
}

TEST(FederalDataDeathTest, MissingStatusIsAFaultOfTheData) {
  // The default text gives standard deductions for single and head_of_household and a gain
  // schedule for single alone, so both lookups below miss.
  Pieces pieces;
  const auto year = FederalTaxYear::from_json(pieces.text());
  ASSERT_TRUE(year);
  // Each death check runs its statement in a child process, so the second still runs after the
  // first has ended its own.
  EXPECT_DEATH((void)by_filing(year->standard_deduction, married_joint), "no entry found for key");
  EXPECT_DEATH((void)year->ltcg_for(head_of_household), "no entry found for key");
}

}  // namespace
}  // namespace fin_plan::tax
