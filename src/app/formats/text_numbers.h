// Number reading for the text formats: std::from_chars in the "C" conventions whatever the
// user's locale, with the few extras strtod and stream extraction accept (leading blanks, a
// '+' sign).
#pragma once

#include <string>
#include <string_view>

namespace tolm {

// Reads a number at the start of [p, end) ('.' decimal mark, optional sign and exponent,
// "inf" and "nan" as strtod reads them). Returns the position after it, or null when no
// number starts there.
const char* readNumberPrefix(const char* p, const char* end, double* value);

// Reads numbers one after another as stream extraction does: blanks between them are
// skipped, reading stops at the first place where no number starts (so "1,5" gives one
// number and "1-2" two). At most maxCount are stored; the count read (up to maxCount) is
// returned.
int readLeadingNumbers(std::string_view line, double* out, int maxCount);

// A copy with its ASCII letters lower-cased.
std::string toLower(std::string_view s);

}  // namespace tolm
