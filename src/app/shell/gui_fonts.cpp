/*
 * Probes fixed paths below the font directory and returns those that exist, leaving the other
 * fields empty.
 */
#include "shell/gui_fonts.h"

#include <filesystem>
#include <system_error>

namespace tolm {

namespace {
bool gfExists(const std::string& p) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    return std::filesystem::is_regular_file(p, ec);
}
}  // namespace

GuiFontFiles findGuiFonts(const std::string& fontDir) {
    struct Family {
        const char* regular;
        const char* bold;
    };
    const Family families[] = {{"/truetype/noto/NotoSans-Regular.ttf", "/truetype/noto/NotoSans-Bold.ttf"},
                               {"/truetype/dejavu/DejaVuSans.ttf", "/truetype/dejavu/DejaVuSans-Bold.ttf"}};
    GuiFontFiles f;
    for (const Family& fam : families) {
        if (!gfExists(fontDir + fam.regular)) continue;
        f.regular = fontDir + fam.regular;
        // Bold is taken from the family that supplied the regular face; if it is missing there,
        // the field stays empty and the next family is not tried.
        if (gfExists(fontDir + fam.bold)) f.bold = fontDir + fam.bold;
        break;
    }
    std::string symbols = fontDir + "/truetype/noto/NotoSansSymbols2-Regular.ttf";
    if (gfExists(symbols)) f.symbols = symbols;
    std::string extra = fontDir + "/truetype/noto/NotoSansSymbols-Regular.ttf";
    if (gfExists(extra)) f.symbolsExtra = extra;
    return f;
}

}  // namespace tolm
