// printf-style text for summaries and truth files; numbers in the "C" locale, which the
// program never changes.
#pragma once

#include <string>

namespace tolm {

std::string strFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends v in fixed notation with the given number of decimals ("%.6f").
void appendFixed(std::string& out, double v, int decimals = 6);

}  // namespace tolm
