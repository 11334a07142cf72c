// A small program that talks through the text-record facility the way the
// suite's programs do, for the golden transcripts of the console rules.
// Usage: textio_driver SCENARIO [file names...]
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imgio/runlog.hpp"
#include "imgio/textio.hpp"

using namespace imgio;

namespace {

// Title, bounds and a $ prompt, as a job dialogue goes.
[[noreturn]] void dialogue() {
  LOGSTART("TEXTIO DRIVER");
  std::array<char, 60> title{};
  write(kScreen, "(1X,'TITLE FOR OUTPUT (60 CHARACTERS) ')");
  read(kKeyboard, "(60A1)", CharsRef<60, 1>{std::span<char>(title)});
  std::int32_t lo = -7;
  std::int32_t hi = -7;
  write(kScreen, "(/,1X,'INPUT MIN AND MAX DENSITY VALUES   *')");
  read_free(kKeyboard, lo, hi);
  write(kLog, "(8X,60A1,/)", Chars<60, 1>{std::string_view(title.data(), title.size())});
  write(kLog, "(8X,' MIN AND MAX DN',I5,3X,I5)", lo, hi);
  std::array<char, 80> name{};
  write(kScreen, "(1X,'OUTPUT FILENAME = ',$)");
  read(kKeyboard, "(80A)", std::span<char>(name));
  write_free(kScreen, "NAME = '", std::string_view(name.data(), 12), "'");
  std::array<char, 4> answer{};
  write(kScreen, "(/,1X,'PROCESS ANOTHER FILE ? YES OR NO  *')");
  read(kKeyboard, "(A1)", answer);
  write_free(kScreen, "ANSWER = '", std::string_view(answer.data(), 4), "'", lo, hi);
  STOPRUN("DRIVER DONE");
}

// An empty record, then a message: the empty line shows.
[[noreturn]] void empty_record() {
  std::array<char, 50> name{};
  write(kScreen, "(1X,'DISKIO:ENTER INPUT FILENAME ')");
  read(kKeyboard, "(A50)", std::span<char>(name));
  write(kScreen, "(/,1X,'DISKIO: OPEN ERROR = ',I3)", 2);
  write(kScreen, "(1X,'DISKIO:ERROR ON FILE ',4A4)", Chars<4, 4>{"MISSING.IMG     "});
  EXIT(3);
}

// The spacing characters 0, 1 and +, and a record after a $ prompt with no
// read between.
[[noreturn]] void carriage() {
  write(kScreen, "(' FIRST')");
  write(kScreen, "('0SECOND')");
  write(kScreen, "('+THIRD')");
  write(kScreen, "('1PAGE')");
  write(kScreen, "(1X,'PROMPT: ',$)");
  write(kScreen, "(' AFTER')");
  write_free(kScreen);
  STOPRUN();
}

// The blank-name rule: command-line arguments first, then the question.
[[noreturn]] void names() {
  for (int k = 0; k < 3; ++k) {
    std::string name = resolve_file_name(10, "    ");
    write_free(kScreen, "GOT ", name);
  }
  STOPRUN();
}

// Free-layout records that fill and split.
[[noreturn]] void free_layout() {
  write_free(kScreen, 1, 2, 3, 4, 5, 6, 7);
  write_free(kScreen, std::string(100, 'X'));
  write_free(kScreen, -42);
  STOPRUN();
}

// The log heading twice in one run, as a job loop makes it.
[[noreturn]] void two_headings() {
  LOGSTART("!!!!! HISTOGRAM !!!!!        ");
  LOGSTART("=========== NOHEAD ===========");
  EXIT(-12);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view scenario = argc > 1 ? argv[1] : "";
  set_program_args(argc - 1, argv + 1);
  if (scenario == "dialogue") dialogue();
  if (scenario == "empty-record") empty_record();
  if (scenario == "carriage") carriage();
  if (scenario == "names") names();
  if (scenario == "free") free_layout();
  if (scenario == "headings") two_headings();
  return 64;
}
