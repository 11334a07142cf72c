// Compiled by the tests with one BAD_ macro at a time; each must fail.
#include "imgio/textio.hpp"

void check() {
  int n = 5;
  imgio::write(imgio::kScreen, "(1X,'FCB(',I4,') = ',$)", n);
#ifdef BAD_unterminated_text
  imgio::write(imgio::kScreen, "(1X,'FCB(,I4)", n);
#endif
#ifdef BAD_wrong_type
  imgio::write(imgio::kScreen, "(1X,A4)", n);
#endif
#ifdef BAD_too_many_values
  imgio::write(imgio::kScreen, "(1X,I4)", n, n);
#endif
}
