/*
 * Checks what the program needs while starting: the untitled project name, the text locale, the
 * user manual and the GUI fonts. The file searches run against a temporary folder tree that a test
 * fills step by step, so each added file shows whether it takes precedence over those already
 * there. The glyph test differs: it looks at the fonts installed on the machine and is skipped
 * where they are missing.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell/gui_fonts.h"
#include "stb_truetype.h"
#include "shell/startup_messages.h"
#include "shell/user_manual.h"

namespace fs = std::filesystem;

namespace {
// Owns a temporary folder for the length of one test. The tag and process id form its name, and
// leftovers under that name are removed first so that a search starts from an empty tree.
struct Folder {
    fs::path dir;
    explicit Folder(const char* tag)
        : dir(fs::temp_directory_path() / (std::string(tag) + std::to_string(::getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    void touch(const std::string& rel) const {
        fs::create_directories((dir / rel).parent_path());
        // The stream is a temporary, closed at the end of the statement, so the file is on disk
        // before the next search. One byte is enough because the searches accept it without
        // reading a font or manual.
        std::ofstream(dir / rel) << "x";
    }
};
}  // namespace

TEST(StartupHelpers, UntitledProjectNameIsDayMonthYear) {
    std::tm t{};
    t.tm_mday = 2;
    // tm_mon counts from 0 and tm_year from 1900, so 2 and 127 stand for March 2027.
    t.tm_mon = 2;
    t.tm_year = 127;
    EXPECT_EQ(tolm::untitledProjectName(t), "Untitled_02_03_2027");
}

// Text becomes UTF-8 while numbers keep the C locale's decimal point.
TEST(StartupHelpers, TextLocaleIsUtf8AndNumbersStayC) {
    std::string ctype = tolm::setUtf8TextLocale();
    EXPECT_FALSE(ctype.empty());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char buf[16];
    // printf takes its decimal point from LC_NUMERIC; a locale with a decimal comma would print
    // 2,5 here and in any number written as text.
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2.5");
}

TEST(StartupHelpers, UserManualCandidatesInOrder) {
    Folder f("nirpo_manual_");
    std::string dir = f.dir.string();
    EXPECT_EQ(tolm::findUserManual(dir), "");
    // A candidate is only a path: it is returned although no such file exists yet.
    EXPECT_EQ(tolm::userManualCandidate(dir, 0), dir + "/docs/NIRPO-Manual.html");
    // The less preferred place is filled first, so the later check proves that docs wins by order
    // and not by being the only match.
    f.touch("docs/manual/NIRPO-Manual.html");
    EXPECT_EQ(tolm::findUserManual(dir), dir + "/docs/manual/NIRPO-Manual.html");
    f.touch("docs/NIRPO-Manual.html");
    EXPECT_EQ(tolm::findUserManual(dir), dir + "/docs/NIRPO-Manual.html");
}

// A desktop handler that opens the manual says nothing; one that fails or is missing gives a
// message that says so and names the manual to open by hand.
TEST(StartupHelpers, UserManualOpenerFailureNamesTheFile) {
    const std::string manual = "/opt/nirpo/docs/NIRPO-Manual.html";
    // The command true exits with status 0, which counts as success and gives an empty message.
    EXPECT_EQ(tolm::openManualWith({"true"}, manual), "");
    const struct {
        std::vector<std::string> opener;
        const char* why;
    } failures[] = {{{"false"}, "false failed (exit status 1)"},
                    {{"/nonexistent/xdg-open"}, "cannot start /nonexistent/xdg-open"}};
    for (const auto& f : failures) {
        const std::string text = tolm::openManualWith(f.opener, manual);
        EXPECT_EQ(text.rfind("The user manual could not be opened: ", 0), 0u) << text;
        EXPECT_NE(text.find(f.why), std::string::npos) << text;
        EXPECT_NE(text.find("Open it in a web browser: " + manual), std::string::npos) << text;
    }
}

TEST(StartupHelpers, GuiFontsPreferNotoThenDejaVu) {
    Folder f("nirpo_fonts_");
    std::string dir = f.dir.string();
    tolm::GuiFontFiles none = tolm::findGuiFonts(dir);
    EXPECT_TRUE(none.regular.empty());
    EXPECT_TRUE(none.symbols.empty());

    f.touch("truetype/dejavu/DejaVuSans.ttf");
    tolm::GuiFontFiles dejavu = tolm::findGuiFonts(dir);
    EXPECT_EQ(dejavu.regular, dir + "/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_TRUE(dejavu.bold.empty());  // the regular face stands in

    // The DejaVu file stays in place, so Noto is chosen while both are present.
    f.touch("truetype/noto/NotoSans-Regular.ttf");
    f.touch("truetype/noto/NotoSans-Bold.ttf");
    f.touch("truetype/noto/NotoSansSymbols2-Regular.ttf");
    f.touch("truetype/noto/NotoSansSymbols-Regular.ttf");
    tolm::GuiFontFiles noto = tolm::findGuiFonts(dir);
    EXPECT_EQ(noto.regular, dir + "/truetype/noto/NotoSans-Regular.ttf");
    EXPECT_EQ(noto.bold, dir + "/truetype/noto/NotoSans-Bold.ttf");
    EXPECT_EQ(noto.symbols, dir + "/truetype/noto/NotoSansSymbols2-Regular.ttf");
    EXPECT_EQ(noto.symbolsExtra, dir + "/truetype/noto/NotoSansSymbols-Regular.ttf");
}

// True when the font file has a glyph for the code point.
bool fontHasGlyph(const std::string& file, char32_t c) {
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The font info
    // points into this buffer, so it must outlive the glyph lookup.
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stbtt_fontinfo font;
    // The empty check comes first because the calls after it read the font header from the buffer.
    if (data.empty() || !stbtt_InitFont(&font, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0))) return false;
    // Glyph index 0 is the font's missing-glyph entry, so any other index means the character can
    // be drawn.
    return stbtt_FindGlyphIndex(&font, static_cast<int>(c)) != 0;
}

// The title bar's window buttons are drawn from the installed faces, not as the replacement mark.
TEST(StartupHelpers, WindowButtonGlyphsAreInTheFonts) {
    const tolm::GuiFontFiles files = tolm::findGuiFonts();
    if (files.regular.empty() || files.symbols.empty()) GTEST_SKIP() << "no GUI fonts installed";
    for (char32_t c : tolm::kWindowButtonGlyphs) {
        bool found = false;
        // One face with the glyph is enough. Once it is found, the remaining files are not read.
        for (const std::string* f : {&files.regular, &files.symbols, &files.symbolsExtra})
            found = found || (!f->empty() && fontHasGlyph(*f, c));
        EXPECT_TRUE(found) << "U+" << std::hex << static_cast<unsigned>(c);
    }
}
