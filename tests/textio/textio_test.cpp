/*
 * Checks the text-record code at its building blocks: layouts are parsed into items, values are
 * formatted into records, and free or formatted answers are read into variables. Most tests walk a
 * table whose rows carry their own __LINE__, so that a failure names its row. The writers append
 * to a string that is compared whole, while the readers take their text through TextLines, cut
 * into pieces of several lengths, and must give the same result for each. Screen and keyboard need
 * real descriptors, so those tests run in a forked child with files as its standard input and
 * output. Fixed-point output is also compared with a model built on snprintf.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "imgio/textio.hpp"
#include "textio_internal.hpp"  // the line sources and readers inside imgio

using namespace imgio;

namespace {

// Formats into an empty string, so the result is the records and nothing else. The span points
// into the braced list of the call, which lives until the call ends. With `dollar` left null the
// caller does not learn whether the layout held a $.
std::string records(const ParsedLayout& p, std::initializer_list<Value> values, bool* dollar = nullptr) {
  std::string out;
  format_records(p, std::span<const Value>(values.begin(), values.size()), out, dollar);
  return out;
}

// The layout is parsed during compilation and its items are then inspected at run time.
TEST(LayoutParser, ReadsTheItemsOfASystemLayout) {
  // Being constexpr, this makes the build fail if the parser stops being usable in a constant
  // expression.
  constexpr ParsedLayout p =
      detail::parse_layout("(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')");
  static_assert(p.error == nullptr);
  // A repeated item such as 4A4 is one item with repeat 4, not four items: 1X, T10, five texts,
  // 4A4, I5, I4 and I2 make 11. The assertion ends the test here because the lines below index
  // into the items.
  ASSERT_EQ(p.count, 11u);
  EXPECT_EQ(p.items[0].kind, ItemKind::Blanks);
  EXPECT_EQ(p.items[1].kind, ItemKind::Tab);
  EXPECT_EQ(p.items[1].width, 10);
  EXPECT_EQ(p.items[2].text, "DISKIO(2): ");
  EXPECT_EQ(p.items[3].kind, ItemKind::Alpha);
  EXPECT_EQ(p.items[3].repeat, 4);
  EXPECT_EQ(p.items[3].width, 4);
  EXPECT_EQ(p.items[5].kind, ItemKind::Int);
  EXPECT_EQ(p.items[5].width, 5);
}

// Each row breaks one rule: a parenthesis or apostrophe left out, an empty item, a width,
// decimals, count or column not given, an unknown letter, no comma between items, or text behind
// the closing parenthesis. The parser reports through `error` and does not throw, so the rows can
// be checked at run time.
TEST(LayoutParser, RejectsMalformedLayouts) {
  struct Row {
    int line;
    const char* text;
  } rows[] = {
      {__LINE__, "1X,'A'"},   {__LINE__, "(1X,'A'"}, {__LINE__, "(1X,'A)"}, {__LINE__, "(1X,,I4)"},
      {__LINE__, "(I)"},      {__LINE__, "(F8)"},    {__LINE__, "(F8.)"},   {__LINE__, "(Q4)"},
      {__LINE__, "(1X 'A')"}, {__LINE__, "(X)"},     {__LINE__, "(T)"},     {__LINE__, "(I4) junk"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_NE(detail::parse_layout(r.text).error, nullptr) << r.text;
  }
}

// One value goes through each layout. A sign takes a column, so -100 needs four and I3 gives
// asterisks. A text shorter than its field stands at the right, and one longer keeps its leftmost
// characters. The last row has two I5 items but one value: the record ends before the second, and
// the 3X passed on the way leaves no blanks behind.
TEST(LayoutWriter, FormatsItems) {
  struct Row {
    int line;
    const char* layout;
    Value value;
    // In the F rows the zero before the point goes when the text is one column too wide: -0.5 in
    // F3.1 would be -0.5, four characters, and becomes -.5.
    const char* expected;
  } rows[] = {
      {__LINE__, "(I4)", Value::of_int(12345), "****"},
      {__LINE__, "(I5)", Value::of_int(-1), "   -1"},
      {__LINE__, "(I3)", Value::of_int(-100), "***"},
      {__LINE__, "(I3)", Value::of_int(0), "  0"},
      {__LINE__, "(F8.1)", Value::of_real(127.46), "   127.5"},
      {__LINE__, "(F15.0)", Value::of_real(0.0), "             0."},
      {__LINE__, "(F6.1)", Value::of_real(12.25), "  12.2"},
      {__LINE__, "(F6.1)", Value::of_real(12.35), "  12.3"},  // 12.35 is stored a little below
      {__LINE__, "(F8.1)", Value::of_real(0.5), "     0.5"},
      {__LINE__, "(F3.1)", Value::of_real(0.5), "0.5"},
      {__LINE__, "(F2.1)", Value::of_real(0.5), ".5"},
      {__LINE__, "(F3.1)", Value::of_real(-0.5), "-.5"},
      {__LINE__, "(F2.1)", Value::of_real(12.0), "**"},
      {__LINE__, "(F10.3)", Value::of_real(2.0), "     2.000"},
      {__LINE__, "(F7.0)", Value::of_real(2.0), "     2."},
      {__LINE__, "(F13.0)", Value::of_real(16777217.0), "    16777217."},
      {__LINE__, "(A4)", Value::of_text("AB"), "  AB"},
      {__LINE__, "(A2)", Value::of_text("ABCD"), "AB"},
      {__LINE__, "(A)", Value::of_text("ABC "), "ABC "},
      {__LINE__, "('IT''S',I2)", Value::of_int(7), "IT'S 7"},
      {__LINE__, "('ABCDE',T2,A1)", Value::of_text("X"), "AXCDE"},
      {__LINE__, "(1X,'A',I4,'B')", Value::of_int(1), " A   1B"},
      {__LINE__, "(8X,' MIN AND MAX DN',I5,3X,I5)", Value::of_int(300), "         MIN AND MAX DN  300"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(records(detail::parse_layout(r.layout), {r.value}), r.expected) << r.layout;
  }
}

// Follows one record through all its fields, so that a width or column that slips shows at the
// first field it moves.
TEST(LayoutWriter, PlacesTheDiskioLineByColumn) {
  constexpr auto p = detail::parse_layout("(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')");
  std::string r = records(p, {Value::of_text("SCEN"), Value::of_text("E1.I"), Value::of_text("MG  "),
                              Value::of_text("    "), Value::of_int(400), Value::of_int(512), Value::of_int(8)});
  // Layout columns count from 1: column c is r[c - 1].
  EXPECT_EQ(r.substr(0, 9), std::string(9, ' '));
  // T10 is an absolute column, so the 1X before it adds nothing: the text starts at index 10 - 1 =
  // 9 and its 11 characters end before index 20.
  EXPECT_EQ(r.substr(9, 11), "DISKIO(2): ");
  // 4A4 takes four values and joins them without a gap, 4 x 4 = 16 characters, which puts the next
  // text at 20 + 16 = 36.
  EXPECT_EQ(r.substr(20, 16), "SCENE1.IMG      ");
  EXPECT_EQ(r.substr(36, 7), "[LINES ");
  EXPECT_EQ(r.substr(43, 5), "  400");
  EXPECT_EQ(r.substr(48, 7), "PIXELS ");
  EXPECT_EQ(r.substr(55, 4), " 512");
  EXPECT_EQ(r.substr(59, 9), "BYTESIZE ");
  EXPECT_EQ(r.substr(68, 2), " 8");
  EXPECT_EQ(r.substr(70), "]");
}

// A slash ends the current record, and line feeds stand between records with none after the last.
// So a leading slash gives an empty first record, a trailing one an empty last record, and (/)
// alone gives two empty records, written as one line feed.
TEST(LayoutWriter, SlashesDollarAndValuesRunningOut) {
  bool dollar = false;
  EXPECT_EQ(records(detail::parse_layout("(/,1X,'DISKIO: OPEN ERROR = ',I3)"), {Value::of_int(2)}, &dollar),
            "\n DISKIO: OPEN ERROR =   2");
  // The flag started as false, so this shows that a layout without $ does not raise it.
  EXPECT_FALSE(dollar);
  EXPECT_EQ(records(detail::parse_layout("(/)"), {}), "\n");
  EXPECT_EQ(records(detail::parse_layout("(8X,'OUTPUT TITLE',/)"), {}), "        OUTPUT TITLE\n");
  // The $ leaves no character in the record; it is reported through the flag alone, and the blank
  // after the equals sign is kept.
  EXPECT_EQ(records(detail::parse_layout("(1X,'FCB(',I4,') = ',$)"), {Value::of_int(5)}, &dollar), " FCB(   5) = ");
  EXPECT_TRUE(dollar);
  // The list ends: the record stops at the next data item.
  EXPECT_EQ(records(detail::parse_layout("(1X,'A',I4,'B',I4,'C')"), {Value::of_int(1)}), " A   1B");
}

// T and X move the position, and blanks appear when something is written beyond the end. Moving
// back overwrites just the columns of the new field: I3 of 7 at T2 puts two blanks and the 7 over
// BCD, giving A  7EF. In the T200 row the 3 columns of the number and 196 blanks make 199, so X
// lands in column 200.
TEST(LayoutWriter, ColumnsGapsAndOverwrites) {
  const std::string long_text(300, 'L');
  struct Row {
    int line;
    const char* layout;
    std::vector<Value> values;
    std::string expected;
  } rows[] = {
      {__LINE__, "('ABC',T6,'X')", {}, "ABC  X"},
      {__LINE__, "('ABCDE',T2,'XYZW')", {}, "AXYZW"},
      {__LINE__, "('ABCDE',T4,'XYZ')", {}, "ABCXYZ"},
      {__LINE__, "(T3,'A',T1,'B')", {}, "B A"},
      {__LINE__, "('ABCDE',T2,'X',/,'Q')", {}, "AXCDE\nQ"},
      {__LINE__, "(1X,'A',3X)", {}, " A"},
      {__LINE__, "(1X,'A',3X,/,2X,'B')", {}, " A\n  B"},
      {__LINE__, "('ABCDEF',T2,I3)", {Value::of_int(7)}, "A  7EF"},
      {__LINE__, "('ABCDEF',T3,A3)", {Value::of_text("X")}, "AB  XF"},
      {__LINE__, "('ABCDEF',T2,F4.1)", {Value::of_real(2.25)}, "A 2.2F"},
      {__LINE__, "('ABCDEF',T5,I4)", {Value::of_int(-12)}, "ABCD -12"},
      {__LINE__, "(I3,T200,'X')", {Value::of_int(1)}, "  1" + std::string(196, ' ') + "X"},
      {__LINE__, "('<',A,'>')", {Value::of_text(long_text)}, "<" + long_text + ">"},
      {__LINE__, "(A,T2,'*')", {Value::of_text(long_text)}, "L*" + long_text.substr(2)},
      {__LINE__,
       "(3I2,/,2A1)",
       {Value::of_int(1), Value::of_int(22), Value::of_int(333), Value::of_text("P"), Value::of_text("Q")},
       " 122**\nPQ"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string out = "kept";  // records are added behind what the string holds
    // The text already in the string also shows that columns count from the start of the record:
    // T2 must reach the record's second character, not the second of the whole string.
    format_records(detail::parse_layout(r.layout), r.values, out);
    EXPECT_EQ(out, "kept" + r.expected) << r.layout;
  }
}

// Rounding goes by the exact binary value of the double, not by its decimal spelling, and an exact
// half goes to the even digit. The sign survives rounding to zero and takes a column: -0.001 is
// -0.00 in F5.2, while F3.2 has no room even for -.00 and gives asterisks.
TEST(LayoutWriter, FixedRoundsTheExactValueTiesToEven) {
  struct Row {
    int line;
    int w;
    int d;
    double v;
    const char* expected;
  } rows[] = {
      {__LINE__, 5, 2, 0.125, " 0.12"},     // exact tie: to the even digit
      {__LINE__, 5, 2, 0.375, " 0.38"},     // exact tie: to the even digit
      {__LINE__, 4, 0, 2.5, "  2."},        // exact tie
      {__LINE__, 4, 0, 3.5, "  4."},        // exact tie
      {__LINE__, 3, 0, 0.5, " 0."},         // exact tie down to zero
      {__LINE__, 2, 0, 9.5, "**"},          // rounds up to 10., three characters
      {__LINE__, 6, 1, 58.75, "  58.8"},    // exact tie
      {__LINE__, 6, 1, 58.65, "  58.6"},    // stored a little below 58.65
      {__LINE__, 7, 3, 1.0005, "  1.000"},  // stored a little below 1.0005
      {__LINE__, 5, 2, -0.0, "-0.00"},
      {__LINE__, 4, 2, -0.0, "-.00"},
      {__LINE__, 5, 2, -0.001, "-0.00"},  // rounds to zero, keeps its sign
      {__LINE__, 3, 2, -0.001, "***"},
      {__LINE__, 3, 0, 0.4, " 0."},
      {__LINE__, 1, 0, 0.4, "."},
      {__LINE__, 2, 1, 0.04, ".0"},
      {__LINE__, 25, 1, 1e22, "10000000000000000000000.0"},
      {__LINE__, 24, 1, 1e22, "************************"},
      {__LINE__, 20, 0, 1e18, "1000000000000000000."},
      {__LINE__, 20, 0, 999999999999999872.0, " 999999999999999872."},
      {__LINE__, 20, 2, 9007199254740993.0, " 9007199254740992.00"},  // 2^53 + 1 is stored as 2^53
      {__LINE__, 12, 9, 5e-324, " 0.000000000"},
      {__LINE__, 12, 9, -5e-324, "-0.000000000"},
      {__LINE__, 14, 12, 2.5e-12, "0.000000000002"},  // stored a little below 2.5e-12
      {__LINE__, 8, 6, 0.0000005, "0.000000"},        // stored a little below 5e-7
      {__LINE__, 8, 5, 0.000005, " 0.00001"},         // stored a little above 5e-6
      {__LINE__, 20, 18, 0.5, "0.500000000000000000"},
      {__LINE__, 20, 19, 0.5, ".5000000000000000000"},
      {__LINE__, 5, 1, std::numeric_limits<double>::quiet_NaN(), "  NaN"},
      {__LINE__, 4, 1, -std::numeric_limits<double>::infinity(), "-Inf"},
      {__LINE__, 3, 1, std::numeric_limits<double>::infinity(), "Inf"},
      {__LINE__, 2, 1, std::numeric_limits<double>::infinity(), "**"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string out;
    format_fixed(out, r.v, r.w, r.d);
    EXPECT_EQ(out, r.expected) << "F" << r.w << "." << r.d;
  }
  // The largest value: 309 digits, a point and one decimal.
  std::string out;
  // The text is 309 + 1 + 1 = 311 characters, so 320 columns leave 9 blanks in front, and the
  // point stands at index 9 + 309 = 318.
  format_fixed(out, std::numeric_limits<double>::max(), 320, 1);
  ASSERT_EQ(out.size(), 320u);
  EXPECT_EQ(out.substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(out.substr(9, 6), "179769");
  EXPECT_EQ(out.substr(318), ".0");
  // Past the longest text taken, asterisks whatever the width.
  out.clear();
  // 309 digits, the point and 100 decimals would be 410 characters and fit 500 columns, so the
  // asterisks here come from the formatter's own limit on the text and not from the width.
  format_fixed(out, std::numeric_limits<double>::max(), 500, 100);
  EXPECT_EQ(out, std::string(500, '*'));
}

// Fw.d as the C library's printf("%.*f") gives the rounded text: d = 0 ends
// with the point, the zero before the point dropped when the text is one too
// wide, asterisks when it still does not fit.
std::string fixed_model(double v, int w, int d) {
  std::string text;
  // NaN and infinity are spelled here because printf writes them in lower case, and NaN may come
  // with a sign there.
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-Inf" : "Inf";
  } else {
    // The random test asks for at most 9 decimals, so the longest text is a sign, 309 digits, the
    // point and 9 decimals, 320 characters, well within the buffer.
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", d, v);
    text.assign(buf, static_cast<std::size_t>(n));
    // With a precision of 0 printf leaves the point out, but the field keeps it: 2 is written as
    // 2. and the point counts towards the width.
    if (d == 0) text += '.';
    // The zero is dropped just when the text is too wide, and at most one character goes: 0.5 in
    // two columns becomes .5 and -0.5 in three becomes -.5. After the first erase the text starts
    // with the point, so the second test cannot match as well.
    if (static_cast<int>(text.size()) > w) {
      if (text.starts_with("0.")) text.erase(0, 1);
      if (text.starts_with("-0.")) text.erase(1, 1);
    }
  }
  // The width is compared again after the zero may have gone. This check also keeps the
  // subtraction below from wrapping, as the text is then no longer than w.
  if (static_cast<int>(text.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// Random doubles of every exponent, random floats widened, and binary
// fractions (ties at every d), each with d from 0 to 9 and w from 1 to 20.
// TELMIR_FIXED_PROPERTY_VALUES sets the number of values of each kind,
// TELMIR_FIXED_PROPERTY_SEED the seed (for runs side by side).
// The building blocks take any width and any decimals: a field of no
// columns is nothing, negative decimals fit no field.
TEST(LayoutWriter, FieldsOutsideTheLayoutRulesHaveADefinedResult) {
  // The extreme int values are here because arithmetic on them overflows easily: the smallest
  // cannot be negated, and the largest cannot take one more column for the point.
  struct Row {
    int line;
    int w, d;
    const char* expected_int;    // format_int(out, 5, w)
    // The width is decisive before the decimals: -1 with -5 decimals gives nothing, while 5 with
    // -5 decimals gives five asterisks.
    const char* expected_fixed;  // format_fixed(out, 1.0, w, d)
  };
  const Row rows[] = {
      {__LINE__, -1, 1, "", ""},
      {__LINE__, 0, 0, "", ""},
      {__LINE__, std::numeric_limits<int>::min(), -5, "", ""},
      {__LINE__, -1, -5, "", ""},
      {__LINE__, 5, -5, "    5", "*****"},
      {__LINE__, 3, -1, "  5", "***"},
      {__LINE__, 3, std::numeric_limits<int>::max(), "  5", "***"},
      {__LINE__, 4, 1, "   5", " 1.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // Starting from a string that is not empty shows both that the formatters append and that a
    // field without columns leaves the string as it was.
    std::string out = "x";
    format_int(out, 5, r.w);
    EXPECT_EQ(out, std::string("x") + r.expected_int);
    out = "x";
    format_fixed(out, 1.0, r.w, r.d);
    EXPECT_EQ(out, std::string("x") + r.expected_fixed);
  }
}

// Compares format_fixed with fixed_model over random values. The default of 2000 rounds makes 2000
// x 3 values x 10 decimals x 20 widths = 1,200,000 comparisons.
TEST(LayoutWriter, FixedAgreesWithPrintfOnRandomValues) {
  std::size_t count = 2000;
  if (const char* env = std::getenv("TELMIR_FIXED_PROPERTY_VALUES")) count = std::strtoull(env, nullptr, 10);
  std::uint64_t seed = 20261222;
  if (const char* env = std::getenv("TELMIR_FIXED_PROPERTY_SEED")) seed = std::strtoull(env, nullptr, 10);
  // The default seed is fixed, so a run without the environment variables repeats the same values
  // and a failure can be reproduced.
  std::mt19937_64 random(seed);
  // Any 64-bit pattern is taken as it comes, so NaN, infinities and subnormal numbers turn up too.
  auto any_double = [&] { return std::bit_cast<double>(random()); };
  auto any_float = [&] { return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(random()))); };
  auto binary_fraction = [&] {
    // n / 2^k: a value with few binary digits, often exactly halfway at some d.
    const auto n = static_cast<std::int64_t>(random() >> (11 + random() % 50)) - (std::int64_t{1} << 20);
    // The shift of 11 to 60 bits leaves n between 53 and 4 bits wide, so it converts to a double
    // exactly, and ldexp divides it by 2^0 to 2^39 without rounding. For example n = 1 with k = 3
    // is 0.125, a tie at two decimals. Taking 2^20 away makes the smaller n negative.
    return std::ldexp(static_cast<double>(n), -static_cast<int>(random() % 40));
  };
  std::size_t checked = 0;
  std::size_t failures = 0;
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    // A braced list is evaluated from left to right, so the generator is drawn from in a fixed
    // order and a seed stands for one sequence of values.
    for (double v : {any_double(), any_float(), binary_fraction()}) {
      for (int d = 0; d <= 9; ++d) {
        for (int w = 1; w <= 20; ++w) {
          out.clear();
          format_fixed(out, v, w, d);
          ++checked;
          // The count goes up on a mismatch only, because && stops before it otherwise. The first
          // ten mismatches are reported one by one and the rest are just counted, so a broken
          // formatter does not flood the log.
          if (out != fixed_model(v, w, d) && ++failures <= 10) {
            // Hexadecimal floating point shows the exact bits of the value, which a rounded
            // decimal would hide.
            ADD_FAILURE() << "F" << w << "." << d << " of " << std::hexfloat << v << ": '" << out << "'";
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << checked;
  // The property is stored as an int, so the count is capped first in case the environment asks
  // for a very long run.
  RecordProperty("checked", static_cast<int>(std::min<std::size_t>(checked, INT32_MAX)));
}

// A record starts with one blank and then has room for 78 characters. An integer takes 11 columns,
// with one more blank before it when it follows another number, so six take 11 + 5 x 12 = 71 and a
// seventh would reach 83. Texts are joined without a gap. An integer that does not fit moves to a
// new record whole: 70 + 11 = 81 is too long.
TEST(FreeLayoutWriter, FormsRecords) {
  static const std::string x100(100, 'X');
  static const std::string a70(70, 'A');
  struct Row {
    int line;
    std::vector<Value> values;
    std::string expected;
  } rows[] = {
      {__LINE__, {}, " "},
      {__LINE__,
       {Value::of_text(" UNABLE TO OPEN LOG FILE. STATUS = "), Value::of_int(2)},
       "  UNABLE TO OPEN LOG FILE. STATUS =           2"},
      {__LINE__, {Value::of_int(1), Value::of_int(2)}, "           1           2"},
      {__LINE__, {Value::of_int(3)}, "           3"},
      {__LINE__, {Value::of_int(-255)}, "        -255"},
      {__LINE__, {Value::of_text("ABC"), Value::of_int(5), Value::of_text("D")}, " ABC          5D"},
      {__LINE__, {Value::of_text(" ")}, "  "},
      // Six numbers fill 71 columns; the seventh would pass 78 and starts a new record.
      {__LINE__,
       {Value::of_int(1), Value::of_int(2), Value::of_int(3), Value::of_int(4), Value::of_int(5), Value::of_int(6),
        Value::of_int(7)},
       "           1           2           3           4           5           6\n           7"},
      // A text longer than the room is split at 78 characters.
      {__LINE__, {Value::of_text(x100)}, " " + std::string(78, 'X') + "\n " + std::string(22, 'X')},
      {__LINE__, {Value::of_text(a70), Value::of_int(9)}, " " + std::string(70, 'A') + "\n           9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string out;
    format_free(r.values, out);
    EXPECT_EQ(out, r.expected);
  }
  std::string out;
  format_free(std::vector<Value>{Value::of_text(" UNABLE TO OPEN LOG FILE. STATUS = "), Value::of_int(2)}, out);
  // The leading blank, 35 characters of text and 11 columns for the integer: 1 + 35 + 11 = 47.
  EXPECT_EQ(out.size(), 47u);
}

// Runs `body` in a child process whose standard input holds `input` and
// whose standard output is returned; `status` receives the exit status.
std::string with_stdin(const std::string& input, const std::function<void()>& body, int* status = nullptr) {
  // The names are writable arrays because mkstemp replaces the six X in place, and unlink needs
  // the resulting names at the end. Files are used and not pipes, so that input or output of any
  // length cannot block either process while the other waits.
  char in_path[] = "/tmp/textio_in_XXXXXX";
  char out_path[] = "/tmp/textio_out_XXXXXX";
  int in_fd = mkstemp(in_path);
  int out_fd = mkstemp(out_path);
  EXPECT_EQ(::write(in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The child's descriptor shares its file offset with this one, so without the rewind it would
  // start behind the input and find it empty.
  lseek(in_fd, 0, SEEK_SET);
  // Text still buffered in stdio would be copied by the fork and could be written a second time by
  // the child, into the captured output.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    body();
    // _exit flushes nothing, so the streams have to be closed before it.
    close_all_streams();
    // _exit keeps the child from running the exit handlers and static destructors it shares with
    // the test program. A body that ends the run itself does not get here, and its own exit status
    // is the one reported.
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal has no exit status and is reported as -1.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::string out;
  // The child's writes moved the shared offset to the end of the file, so it goes back to the
  // start before reading.
  lseek(out_fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(in_fd);
  close(out_fd);
  unlink(in_path);
  unlink(out_path);
  return out;
}

TEST(ScreenWrites, EachWriteShowsOnlyItsOwnRecords) {
  // A long record, then short ones: nothing of an earlier write's text stays
  // behind in a later one.
  const std::string long_text(5000, 'L');
  const std::string out = with_stdin("", [&] {
    imgio::write(kScreen, "(1X,A)", std::string_view(long_text));
    imgio::write(kScreen, "(1X,A)", std::string_view("S"));
    imgio::write(kScreen, "(1X,'T',I2)", 7);
    imgio::write_free(kScreen, 12);
    imgio::write(kScreen, "(1X,A)", std::string_view(long_text).substr(0, 3));
  });
  // The free-layout record: its leading blank (not shown), then 12 in 11 columns.
  EXPECT_EQ(out, long_text + "\r\nS\r\nT 7\r\n" + std::string(9, ' ') + "12\r\nLLL");
}

// Line sources cut their lines into pieces of these lengths: a value, a
// doubled apostrophe or a CR may fall across any boundary.
constexpr std::size_t kPieces[] = {1, 2, 3, 7, SIZE_MAX};

// Makes one integer target per variable, pointing at the caller's storage. The caller thus sees
// which variables a read stored and which it left alone, also when it failed.
ReadOutcome read_ints(std::string_view input, std::size_t piece, std::span<std::int32_t> vars) {
  std::vector<Target> targets;
  for (std::int32_t& v : vars) targets.push_back({Target::Kind::Int, &v, {}});
  TextLines lines(input, piece);
  return detail::read_free_from(lines, targets);
}

// 99 marks a variable the read did not touch. Nothing between two commas is an empty value, which
// uses up a variable but keeps its content, and a slash does so for all that remain. In 2*,8 the
// repeat without a value skips a and b, and 8 goes to c. Empty lines are passed over and are not
// empty values; values beyond the third variable are ignored.
TEST(FreeLayoutReader, SeparatorsEmptyValuesSlashAndRepeats) {
  struct Row {
    int line;
    const char* input;
    std::int32_t a, b, c;
  } rows[] = {
      {__LINE__, "1 2 3\n", 1, 2, 3},
      {__LINE__, "1,2,3\n", 1, 2, 3},
      {__LINE__, "1\n2\n3\n", 1, 2, 3},
      {__LINE__, "  -12 , +3\n4", -12, 3, 4},
      {__LINE__, "5,,,\n", 5, 99, 99},
      {__LINE__, "5,,6\n", 5, 99, 6},
      {__LINE__, "5/\n", 5, 99, 99},
      {__LINE__, "/\n", 99, 99, 99},
      {__LINE__, "2*7 1\n", 7, 7, 1},
      {__LINE__, "3*4\n", 4, 4, 4},
      {__LINE__, ",5,,\n", 99, 5, 99},
      {__LINE__, "2*,8\n", 99, 99, 8},
      {__LINE__, "\n\n1 2\r\n3\r\n", 1, 2, 3},
      {__LINE__, "1 2 3 4 5\n", 1, 2, 3},
      {__LINE__, "1\t2\t3", 1, 2, 3},
      {__LINE__, "5 , 6 ,7\n", 5, 6, 7},
      {__LINE__, "1 2 3\r", 1, 2, 3},
      {__LINE__, "0007 -0 +2147483647\n", 7, 0, 2147483647},
      {__LINE__, "-2147483648 2*-1\n", -2147483648, -1, -1},
      {__LINE__, "9*5\n", 5, 5, 5},
      {__LINE__, "1 2*\n", 1, 99, 99},
  };
  for (const Row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << "line " << r.line << ", pieces of " << piece);
      // Filled again for each piece length, so a value left from the run before cannot pass for
      // one that was read.
      std::array<std::int32_t, 3> v{99, 99, 99};
      const ReadOutcome out = read_ints(r.input, piece, v);
      ASSERT_TRUE(out.ok) << r.input << ": " << out.why;
      EXPECT_EQ(v, (std::array<std::int32_t, 3>{r.a, r.b, r.c})) << r.input;
    }
  }
}

// Two integers are asked for, and the reason must match to the letter. A number outside the 32-bit
// range is refused like one that is no number: 2147483648 is one too large.
TEST(FreeLayoutReader, MalformedAnswersSayWhy) {
  // Longer than the 40 characters an echo shows, so the message must end in three points; the row
  // with exactly 40 characters must not have them.
  const std::string x50(50, 'x');
  struct Row {
    int line;
    std::string input;
    // The row with two control characters writes this text as two literals, because two question
    // marks before an apostrophe form a trigraph in older C++ standards.
    std::string why;
  } rows[] = {
      {__LINE__, "abc\n", "'abc' is not an integer"},
      {__LINE__, "1\n", "end of input before all values were read"},
      {__LINE__, "", "end of input before all values were read"},
      {__LINE__, "1.5 2\n", "'1.5' is not an integer"},
      {__LINE__, "99999999999 1\n", "'99999999999' is not an integer"},
      {__LINE__, "2147483648 1\n", "'2147483648' is not an integer"},
      {__LINE__, "0*3 1\n", "'0*3' is not a valid repeat count"},
      {__LINE__, "*3 1\n", "'*3' is not a valid repeat count"},
      // One sign at most: a second one is refused whichever it is.
      {__LINE__, "+-1 2\n", "'+-1' is not an integer"},
      {__LINE__, "--1 2\n", "'--1' is not an integer"},
      {__LINE__, "-+1 2\n", "'-+1' is not an integer"},
      {__LINE__, "++1 2\n", "'++1' is not an integer"},
      {__LINE__, "+ 2\n", "'+' is not an integer"},
      {__LINE__, "1 2*+-3\n", "'+-3' is not an integer"},
      {__LINE__, "'7' 2\n", "'7' is not an integer"},
      {__LINE__, "5'x' 2\n", "'5'x' 2' is not a valid value"},
      {__LINE__, "1 'open\n", "end of input before all values were read"},
      // Echoed answers: control characters as '?', at most 40 characters.
      {__LINE__, "1 \x1b[A\n", "'?[A' is not an integer"},
      {__LINE__, "\x7f\x01 2\n",
       "'?"
       "?' is not an integer"},
      {__LINE__, "1\r2 3\n", "'1?2' is not an integer"},
      {__LINE__, x50 + " 1\n", "'" + std::string(40, 'x') + "...' is not an integer"},
      {__LINE__, "1 " + std::string(40, 'y') + "\n", "'" + std::string(40, 'y') + "' is not an integer"},
      {__LINE__, "5" + x50 + "'\n", "'5" + std::string(39, 'x') + "...' is not a valid value"},
  };
  for (const Row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << "line " << r.line << ", pieces of " << piece);
      std::array<std::int32_t, 2> v{0, 0};
      const ReadOutcome out = read_ints(r.input, piece, v);
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.why, r.why);
    }
  }
}

// A text may run over a line end, which adds no character: TWO and LINES fill the six places as
// TWOLIN. A doubled apostrophe counts as one only within a line. In 'IT' followed by 'S' on the
// next line, the second is a new value, and the integer variable refuses it.
TEST(FreeLayoutReader, TextsInApostrophes) {
  struct Row {
    int line;
    const char* input;
    const char* first;  // a 6-character text variable
    std::int32_t n;
  } rows[] = {
      {__LINE__, "'AB' 4\n", "AB    ", 4},          {__LINE__, "'IT''S' 4\n", "IT'S  ", 4},
      {__LINE__, "'LONGER TEXT',4\n", "LONGER", 4}, {__LINE__, "'TWO\nLINES' 4\n", "TWOLIN", 4},
      {__LINE__, "'A'\n'' 4\n", "A     ", 99},  // '' closes an empty text, then 4 is one too many
      {__LINE__, "'IT'\n'S' 4\n", "IT    ", 99},    {__LINE__, "2*'Q'\n", "Q     ", 99},
      {__LINE__, "ABC 4\n", "ABC   ", 4},           {__LINE__, ", 4\n", "######", 4},
  };
  for (const Row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << "line " << r.line << ", pieces of " << piece);
      std::array<char, 6> text;
      // The marks tell a variable left alone, which keeps ######, from one the read filled up with
      // blanks.
      text.fill('#');
      std::int32_t n = 99;
      const std::array<Target, 2> targets{Target{Target::Kind::Text, nullptr, std::span<char>(text)},
                                          Target{Target::Kind::Int, &n, {}}};
      TextLines lines(r.input, piece);
      const ReadOutcome out = detail::read_free_from(lines, targets);
      // 99 in a row stands for a read that has to fail, since no input here gives the integer that
      // value.
      if (r.n == 99) {
        // The second variable gets a text or nothing: refused, or the input ends.
        EXPECT_FALSE(out.ok);
      } else {
        ASSERT_TRUE(out.ok) << out.why;
        EXPECT_EQ(n, r.n);
      }
      // Checked for the failing rows as well: values are stored as they are read, so the text is
      // in place even when the integer after it is refused.
      EXPECT_EQ(std::string_view(text.data(), text.size()), r.first);
    }
  }
}

// Lines far longer than any piece or buffer: the values are still all there.
TEST(FreeLayoutReader, LongLinesKeepTheirMeaning) {
  const std::string blanks(1 << 20, ' ');
  {
    std::array<std::int32_t, 3> v{99, 99, 99};
    // The first comma closes the 5, the second makes an empty value that leaves 99, and 100000
    // zeros before 42 must not count as overflow. The rest of the line is dropped with it.
    const std::string input = blanks + "5" + blanks + ",," + std::string(100000, '0') + "42 junk\nNEXT\n";
    TextLines lines(input, 4096);
    std::vector<Target> targets;
    for (std::int32_t& x : v) targets.push_back({Target::Kind::Int, &x, {}});
    ASSERT_TRUE(detail::read_free_from(lines, targets).ok);
    EXPECT_EQ(v, (std::array<std::int32_t, 3>{5, 99, 42}));
    // The read took its last line whole: the next read starts at NEXT.
    std::string line;
    ASSERT_TRUE(lines.take_line(line, 10));
    EXPECT_EQ(line, "NEXT");
  }
  {
    // 20000 values on one line, each the number of its variable.
    std::string input;
    // A comma follows each third number and a blank the others. The input has no line end, so the
    // last value is closed by the blank after it.
    for (int k = 1; k <= 20000; ++k) input += std::to_string(k) + (k % 3 == 0 ? "," : " ");
    std::vector<std::int32_t> v(20000, -1);
    ASSERT_TRUE(read_ints(input, 1000, v).ok);
    // An assertion, so that a mistake stops at the first wrong variable and does not report up to
    // 20000 of them.
    for (std::size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], static_cast<std::int32_t>(k + 1)) << k;
  }
  {
    // Only 8 characters are stored, but the other 69992 must still be read through to find the
    // closing apostrophe, or the 3 behind it would be missed.
    const std::string input = "'" + std::string(70000, 'T') + "' 3\n";
    std::array<char, 8> text{};
    std::int32_t n = 0;
    const std::array<Target, 2> targets{Target{Target::Kind::Text, nullptr, std::span<char>(text)},
                                        Target{Target::Kind::Int, &n, {}}};
    TextLines lines(input, 333);
    ASSERT_TRUE(detail::read_free_from(lines, targets).ok);
    EXPECT_EQ(std::string_view(text.data(), text.size()), "TTTTTTTT");
    EXPECT_EQ(n, 3);
  }
}

// Reads one text variable through a layout. The length of `var` matters as much as the field's
// width: it decides whether the field is cut or filled with blanks.
ReadOutcome read_formatted_text(std::string_view input, std::size_t piece, const ParsedLayout& layout,
                                std::span<char> var) {
  const std::array<Target, 1> targets{Target{Target::Kind::Text, nullptr, var}};
  TextLines lines(input, piece);
  return detail::read_formatted_from(lines, layout, targets);
}

// A field wider than its variable keeps the rightmost characters, so A4 of ABCD into two gives CD.
// A narrower one is stored at the left and filled with blanks, as n from A1 into four. An A
// without a width takes the length of the variable. A short line reads as if blanks followed it.
TEST(FormattedReader, TextItems) {
  const std::string tail(1 << 18, 'Z');
  struct Row {
    int line;
    const char* layout;
    std::size_t size;  // of the text variable
    std::string input;
    // An empty string marks the row where the read must fail, because there is no line at all; an
    // empty line would give blanks.
    std::string stored;
  } rows[] = {
      {__LINE__, "(A1)", 4, "no\n", "n   "},
      {__LINE__, "(A16)", 16, "12345678901234567890\n", "1234567890123456"},
      {__LINE__, "(A4)", 2, "ABCD\n", "CD"},
      {__LINE__, "(A4)", 2, "AB\n", "  "},  // the field's rightmost characters: two blanks
      {__LINE__, "(80A)", 80, "OUT.IMG\n", "OUT.IMG" + std::string(73, ' ')},
      {__LINE__, "(A50)", 50, "", ""},
      {__LINE__, "(A4)", 4, "AB\r\n", "AB  "},
      {__LINE__, "(3X,A2)", 2, "abcdef\n", "de"},
      {__LINE__, "(T3,A2)", 2, "abcdef\n", "cd"},
      {__LINE__, "(/,A3)", 3, "first\nsecond\n", "sec"},
      // A line far longer than the record's items: only its first characters count.
      {__LINE__, "(A4)", 4, "ABCD" + tail + "\n", "ABCD"},
      {__LINE__, "(T5000,A3)", 3, std::string(4999, ' ') + "XYZ" + tail, "XYZ"},
      {__LINE__, "(/,A2)", 2, "AB" + tail + "\nCD" + tail, "CD"},
  };
  for (const Row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << "line " << r.line << ", pieces of " << piece);
      std::string var(r.size, '#');
      const ReadOutcome out = read_formatted_text(r.input, piece, detail::parse_layout(r.layout), var);
      if (r.stored.empty()) {
        EXPECT_FALSE(out.ok);
        continue;
      }
      ASSERT_TRUE(out.ok) << out.why;
      EXPECT_EQ(var, r.stored);
    }
  }
}

// One repeated item feeds 60 separate variables of one character, each repeat taking the next
// target. A short answer must still reach the last of them with blanks.
TEST(FormattedReader, SixtyCharactersOfTitle) {
  std::array<char, 60> title{};
  std::array<Target, 60> targets{};
  for (std::size_t k = 0; k < 60; ++k) targets[k] = {Target::Kind::Text, nullptr, std::span<char>(&title[k], 1)};
  for (const std::string& input : {std::string("ABCDEFGHIJ\n"), std::string(70, 'T') + "\n"}) {
    TextLines lines(input);
    ASSERT_TRUE(detail::read_formatted_from(lines, detail::parse_layout("(60A1)"), targets).ok);
    const std::string stored(title.data(), title.size());
    // 11 is the size of the short input, ten letters and the line end, so 50 blanks follow them.
    // The other input has 70 characters, and the ten past the layout are dropped.
    EXPECT_EQ(stored, input.size() == 11 ? "ABCDEFGHIJ" + std::string(50, ' ') : std::string(60, 'T'));
  }
}

// Blanks inside an integer field are skipped, so the first four columns of 1 2 9 give 12, and a
// field of blanks or an empty line gives 0. A tab is refused. T1 goes back over columns already
// read: 123 gives 12 and then 123.
TEST(FormattedReader, IntegerFields) {
  struct Row {
    int line;
    const char* layout;
    const char* input;
    bool ok;
    // With a single I4 in the layout b keeps its 99 and the read still succeeds: the layout is not
    // started again for the second variable. When the second line is missing, a already holds 11
    // although the read fails.
    std::int32_t a, b;
  } rows[] = {
      {__LINE__, "(I4)", " -12\n", true, -12, 99},
      {__LINE__, "(I4)", "    \n", true, 0, 99},
      {__LINE__, "(I4)", "\n", true, 0, 99},
      {__LINE__, "(I4)", "1 2 9\n", true, 12, 99},
      {__LINE__, "(2I3)", "  1 -2\n", true, 1, -2},
      {__LINE__, "(I2,/,I2)", "11\n22\n", true, 11, 22},
      {__LINE__, "(I2,T1,I3)", "123\n", true, 12, 123},
      {__LINE__, "(I4)", " +-1\n", false, 99, 99},
      {__LINE__, "(I4)", " --1\n", false, 99, 99},
      {__LINE__, "(I4)", "- +1\n", false, 99, 99},
      {__LINE__, "(I4)", "1\t2\n", false, 99, 99},
      {__LINE__, "(I2,/,I2)", "11\n", false, 11, 99},
  };
  for (const Row& r : rows) {
    for (std::size_t piece : kPieces) {
      SCOPED_TRACE(testing::Message() << "line " << r.line << ", pieces of " << piece);
      std::int32_t a = 99, b = 99;
      const std::array<Target, 2> targets{Target{Target::Kind::Int, &a, {}}, Target{Target::Kind::Int, &b, {}}};
      TextLines lines(r.input, piece);
      const ReadOutcome out = detail::read_formatted_from(lines, detail::parse_layout(r.layout), targets);
      EXPECT_EQ(out.ok, r.ok) << out.why;
      EXPECT_EQ(a, r.a);
      EXPECT_EQ(b, r.b);
    }
  }
}

// The keyboard path: standard input read in blocks, a CR dropped only right
// before a line end, a malformed answer ending the run with the report.
TEST(KeyboardReads, FreeAndFormattedAnswersFromStandardInput) {
  // The CR of the first line is the last byte of the first 4096-byte block.
  const std::string input = std::string(4094, ' ') + "7\r\n8\nNAME\r\nabc 1\n";
  int status = -1;
  std::string out = with_stdin(
      input,
      [] {
        std::int32_t a = 0, b = 0;
        // 4094 blanks and the 7 are 4095 bytes, so whether the CR in byte 4096 belongs to a line
        // end is known only from the next block. The second value comes from the next line.
        read_free(kKeyboard, a, b);
        std::array<char, 6> name{};
        read(kKeyboard, "(A6)", name);
        // The precision is needed because the six characters have no terminating null.
        std::printf("%d %d [%.6s]", a, b, name.data());
        // Flushed before the next read, which ends the run, so that this text is in the file ahead
        // of the error report.
        std::fflush(stdout);
        // The answer abc is refused and the process ends inside this call, so the child does not
        // return to with_stdin.
        read_free(kKeyboard, a, b);
      },
      &status);
  // Had the body returned, with_stdin would have ended the child with 0, so 2 shows that the
  // refused answer ended the run.
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "7 8 [NAME  ]Runtime error: READ on unit 5: 'abc' is not an integer\r\n");
}

}  // namespace
