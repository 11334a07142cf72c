// Compiled by the tests with one BAD_ macro at a time; each must fail, with
// the rule and the column of the fault in the compiler's message.
#include <cstdint>

#include "imgio/textio.hpp"

void check() {
  std::int32_t n = 5;
  double d = 1.5;
  imgio::write(imgio::kScreen, "(1X,'FCB(',I4,') = ',$)", n);
  imgio::write(imgio::kScreen, "(1X,F8.1,I4)", d, n);
  // A read may leave data items without a variable: the read stops there.
  imgio::read(imgio::kKeyboard, "(I4,I4)", n);
  (void)d;
#ifdef BAD_unterminated_text
  imgio::write(imgio::kScreen, "(1X,'FCB(,I4)", n);
#endif
#ifdef BAD_wrong_type
  imgio::write(imgio::kScreen, "(1X,A4)", n);
#endif
#ifdef BAD_too_many_values
  imgio::write(imgio::kScreen, "(1X,I4)", n, n);
#endif
#ifdef BAD_fewer_values
  imgio::write(imgio::kScreen, "(1X,I4,I5)", n);
#endif
#ifdef BAD_missing_comma
  imgio::write(imgio::kScreen, "(1X 'A')");
#endif
#ifdef BAD_decimals
  imgio::write(imgio::kScreen, "(F3.3)", d);
#endif
#ifdef BAD_unknown_item
  imgio::write(imgio::kScreen, "(1X,Q4)", n);
#endif
#ifdef BAD_read_type
  imgio::read(imgio::kKeyboard, "(1X,F8.2)", n);
#endif
}
