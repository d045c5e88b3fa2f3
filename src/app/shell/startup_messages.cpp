/*
 * Gathers start-up helpers that hand their work to the platform layer or the C library.
 * setUtf8TextLocale changes the locale of the whole process, so text and number handling elsewhere
 * depends on it.
 */
#include "shell/startup_messages.h"

#include <langinfo.h>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tolm {

const char* const kStartupManualSentence =
    "\n\nNIRPO cannot start. See Help > User manual (installed as docs/NIRPO-Manual.html) for "
    "troubleshooting.";

void fatalStartupBox(const std::string& text) {
    platform::showErrorMessage("NIRPO", text + kStartupManualSentence);
}

std::string untitledProjectName(const std::tm& d) {
    char buf[48];
    // tm counts months from 0 and years from 1900, so tm_mon 0 prints as 01 and tm_year 100 as
    // 2000.
    std::snprintf(buf, sizeof buf, "Untitled_%02d_%02d_%04d", d.tm_mday, d.tm_mon + 1, d.tm_year + 1900);
    return buf;
}

std::string setUtf8TextLocale() {
    const char* set = std::setlocale(LC_CTYPE, "");
    // nl_langinfo describes the locale just set, so the setlocale call above must come first.
    if (!set || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) set = std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_NUMERIC, "C");
    return set ? set : "";
}

void launchNewInstance() {
    std::string error;
    if (!platform::startNewInstance({}, &error)) std::fprintf(stderr, "New instance: %s\n", error.c_str());
}

}  // namespace tolm
