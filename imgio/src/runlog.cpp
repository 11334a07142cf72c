// The run log heading, the date and time texts, EXIT and STOPRUN.
#include "imgio/runlog.hpp"

#include <cstdlib>
#include <ctime>

#include "imgio/textio.hpp"
#include "streams.hpp"

namespace imgio {

namespace {

constexpr std::string_view kBanner = "TELMIR PC IMAGE PROCESSING SYSTEM - ORVANDE";

void put2(DateText& t, std::size_t at, int v) {
  t[at] = static_cast<char>('0' + v / 10 % 10);
  t[at + 1] = static_cast<char>('0' + v % 10);
}

std::tm now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string_view view(const DateText& t) { return {t.data(), t.size()}; }

}  // namespace

void DATESTR(DateText& text) {
  std::tm tm = now();
  int year = tm.tm_year + 1900;
  text.fill(' ');
  put2(text, 2, tm.tm_mon + 1);
  text[4] = '/';
  put2(text, 5, tm.tm_mday);
  text[7] = '/';
  put2(text, 8, year / 100);
  put2(text, 10, year % 100);
}

void TIMESTR(DateText& text) {
  std::tm tm = now();
  text.fill(' ');
  put2(text, 2, tm.tm_hour);
  text[4] = ':';
  put2(text, 5, tm.tm_min);
  text[7] = ':';
  put2(text, 8, tm.tm_sec);
}

void LOGSTART(std::string_view title) {
  if (!text_is_open(kLog)) {
    if (int status = open_text(kLog, "TELMIR.LOG", OpenMode::Append); status != 0) {
      write_free(kScreen, " UNABLE TO OPEN LOG FILE. STATUS = ", status);
      EXIT(255);
    }
  }
  DateText date;
  DateText time;
  DATESTR(date);
  TIMESTR(time);
  write_free(kLog);
  write_free(kLog);
  write_free(kLog, kBanner);
  write(kLog, "(1X,3A4,3A4,'---- ',A,' ----')", Chars<3, 4>{view(date)}, Chars<3, 4>{view(time)}, title);
  // The heading is one group of the log: out now, in one write.
  detail::settle_text();
}

void EXIT(std::int32_t code) {
  write_free(kScreen, code);
  STOPRUN("STOPPED AT ERROR - EXIT SUBROUTINE");
}

void STOPRUN(std::string_view message) {
  end_screen_line();
  screen_raw(message);
  screen_raw("\r\n");
  detail::screen_line_ended();
  close_all_streams();  // a close that fails: the WRITE report after the message, status 2
  std::exit(0);
}

void STOPRUN() { STOPRUN("Stop - Program terminated."); }

}  // namespace imgio
