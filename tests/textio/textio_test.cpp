#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "imgio/textio.hpp"

using namespace imgio;

namespace {

std::string records(const ParsedLayout& p, std::initializer_list<Value> values, bool* dollar = nullptr) {
  std::string out;
  format_records(p, std::span<const Value>(values.begin(), values.size()), out, dollar);
  return out;
}

TEST(LayoutParser, ReadsTheItemsOfASystemLayout) {
  constexpr ParsedLayout p =
      detail::parse_layout("(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')");
  static_assert(p.error == nullptr);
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

TEST(LayoutParser, RejectsMalformedLayouts) {
  struct Row {
    int line;
    const char* text;
  } rows[] = {
      {__LINE__, "1X,'A'"},        {__LINE__, "(1X,'A'"},   {__LINE__, "(1X,'A)"},
      {__LINE__, "(1X,,I4)"},      {__LINE__, "(I)"},       {__LINE__, "(F8)"},
      {__LINE__, "(F8.)"},         {__LINE__, "(Q4)"},      {__LINE__, "(1X 'A')"},
      {__LINE__, "(X)"},           {__LINE__, "(T)"},       {__LINE__, "(I4) junk"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_NE(detail::parse_layout(r.text).error, nullptr) << r.text;
  }
}

TEST(LayoutWriter, FormatsItems) {
  struct Row {
    int line;
    const char* layout;
    Value value;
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

TEST(LayoutWriter, PlacesTheDiskioLineByColumn) {
  constexpr auto p = detail::parse_layout("(1X,T10,'DISKIO(2): ',4A4,'[LINES ',I5,'PIXELS ',I4,'BYTESIZE ',I2,']')");
  std::string r = records(p, {Value::of_text("SCEN"), Value::of_text("E1.I"), Value::of_text("MG  "),
                              Value::of_text("    "), Value::of_int(400), Value::of_int(512), Value::of_int(8)});
  // Columns are 1-based in the documents: column c is r[c - 1].
  EXPECT_EQ(r.substr(0, 9), std::string(9, ' '));
  EXPECT_EQ(r.substr(9, 11), "DISKIO(2): ");
  EXPECT_EQ(r.substr(20, 16), "SCENE1.IMG      ");
  EXPECT_EQ(r.substr(36, 7), "[LINES ");
  EXPECT_EQ(r.substr(43, 5), "  400");
  EXPECT_EQ(r.substr(48, 7), "PIXELS ");
  EXPECT_EQ(r.substr(55, 4), " 512");
  EXPECT_EQ(r.substr(59, 9), "BYTESIZE ");
  EXPECT_EQ(r.substr(68, 2), " 8");
  EXPECT_EQ(r.substr(70), "]");
}

TEST(LayoutWriter, SlashesDollarAndValuesRunningOut) {
  bool dollar = false;
  EXPECT_EQ(records(detail::parse_layout("(/,1X,'DISKIO: OPEN ERROR = ',I3)"), {Value::of_int(2)}, &dollar),
            "\n DISKIO: OPEN ERROR =   2");
  EXPECT_FALSE(dollar);
  EXPECT_EQ(records(detail::parse_layout("(/)"), {}), "\n");
  EXPECT_EQ(records(detail::parse_layout("(8X,'OUTPUT TITLE',/)"), {}), "        OUTPUT TITLE\n");
  EXPECT_EQ(records(detail::parse_layout("(1X,'FCB(',I4,') = ',$)"), {Value::of_int(5)}, &dollar), " FCB(   5) = ");
  EXPECT_TRUE(dollar);
  // The list ends: the record stops at the next data item.
  EXPECT_EQ(records(detail::parse_layout("(1X,'A',I4,'B',I4,'C')"), {Value::of_int(1)}), " A   1B");
}

TEST(FreeLayoutWriter, FormsRecords) {
  static const std::string x100(100, 'X');
  static const std::string a70(70, 'A');
  struct Row {
    int line;
    std::vector<Value> values;
    std::string expected;
  } rows[] = {
      {__LINE__, {}, " "},
      {__LINE__, {Value::of_text(" UNABLE TO OPEN LOG FILE. STATUS = "), Value::of_int(2)},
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
      {__LINE__, {Value::of_text(a70), Value::of_int(9)},
       " " + std::string(70, 'A') + "\n           9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string out;
    format_free(r.values, out);
    EXPECT_EQ(out, r.expected);
  }
  std::string out;
  format_free(std::vector<Value>{Value::of_text(" UNABLE TO OPEN LOG FILE. STATUS = "), Value::of_int(2)}, out);
  EXPECT_EQ(out.size(), 47u);
}

// Runs `body` in a child process whose standard input holds `input` and
// whose standard output is returned; `status` receives the exit status.
std::string with_stdin(const std::string& input, const std::function<void()>& body, int* status = nullptr) {
  char in_path[] = "/tmp/textio_in_XXXXXX";
  char out_path[] = "/tmp/textio_out_XXXXXX";
  int in_fd = mkstemp(in_path);
  int out_fd = mkstemp(out_path);
  EXPECT_EQ(::write(in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(in_fd, 0, SEEK_SET);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    body();
    close_all_streams();
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::string out;
  lseek(out_fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(out_fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(in_fd);
  close(out_fd);
  unlink(in_path);
  unlink(out_path);
  return out;
}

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
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string out = with_stdin(r.input, [] {
      std::int32_t a = 99, b = 99, c = 99;
      read_free(kKeyboard, a, b, c);
      std::printf("%d %d %d", a, b, c);
      std::fflush(stdout);
    });
    EXPECT_EQ(out, std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.c)) << r.input;
  }
}

TEST(FreeLayoutReader, MalformedAnswersEndTheRunWithAReport) {
  struct Row {
    int line;
    const char* input;
  } rows[] = {{__LINE__, "abc\n"}, {__LINE__, "1\n"}, {__LINE__, ""}, {__LINE__, "1.5 2\n"},
              {__LINE__, "99999999999 1\n"}, {__LINE__, "0*3 1\n"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    int status = 0;
    std::string out = with_stdin(r.input, [] {
      std::int32_t a = 0, b = 0;
      read_free(kKeyboard, a, b);
    }, &status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("READ on unit 5"), std::string::npos) << out;
  }
}

TEST(FormattedReader, TextItems) {
  std::string out = with_stdin("no\nABCDEFGHIJ\n" + std::string(70, 'T') + "\n12345678901234567890\nABCD\n", [] {
    std::array<char, 4> answer{};
    read(kKeyboard, "(A1)", answer);
    std::array<char, 60> title{};
    read(kKeyboard, "(60A1)", CharsRef<60, 1>{std::span<char>(title)});
    std::array<char, 60> longer{};
    read(kKeyboard, "(60A1)", CharsRef<60, 1>{std::span<char>(longer)});
    std::array<char, 16> name{};
    read(kKeyboard, "(A16)", name);
    std::array<char, 2> right{};
    read(kKeyboard, "(A4)", right);
    std::printf("[%.4s][%.60s][%.60s][%.16s][%.2s]", answer.data(), title.data(), longer.data(), name.data(),
                right.data());
    std::fflush(stdout);
  });
  EXPECT_EQ(out, "[n   ][ABCDEFGHIJ" + std::string(50, ' ') + "][" + std::string(60, 'T') +
                     "][1234567890123456][CD]");
}

}  // namespace
