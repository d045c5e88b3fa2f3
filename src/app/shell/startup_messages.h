// Start-up's small helpers that need no window: the failure message, the untitled project
// name, the text locale and the launcher of a second instance.
#pragma once

#include <ctime>
#include <string>

namespace tolm {

// The sentence every start-up failure message ends with.
extern const char* const kStartupManualSentence;

// A start-up failure: a line on standard error always, a dialog only where one cannot block.
void fatalStartupBox(const std::string& text);

// "Untitled_DD_MM_YYYY" of a local date.
std::string untitledProjectName(const std::tm& localDate);

// Text is UTF-8: the user's character type when it is UTF-8, else "C.UTF-8". LC_NUMERIC stays
// "C", so numbers in files never follow a user locale. Returns the character-type locale set.
std::string setUtf8TextLocale();

// Starts the executable again (File > New); the running instance goes on.
void launchNewInstance();

}  // namespace tolm
