// The 24 tutorial lessons: twelve cleaning lessons (crop, section, select, delete) and twelve
// classification lessons, each a scene with a known answer written as a dirty cloud to work on
// and a clean cloud that shows the expected result, plus "manifest.csv".
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "synth/lesson_shapes.h"

namespace tolm {

using LessonGenerator = void (*)(std::mt19937& e, PtList& dirty, PtList& clean);

struct LessonInfo {
    const char* name;               // also the stem of its two files
    const char* skill;              // "CROP", "SECTION", "SELECT", "DELETE", "CLASSIFY"
    const char* view;               // "oblique", "top", "front", "side"
    double x0, y0, z0, x1, y1, z1;  // the region that frames the lesson
    const char* after_kind;         // "removed", "isolated", "classified"
    LessonGenerator generator;
};

struct LessonOptions {
    uint32_t seed = 42;
    int32_t lesson = -1;  // 0..23, or -1 for all
};

void gen01(std::mt19937& e, PtList& dirty, PtList& clean);
void gen02(std::mt19937& e, PtList& dirty, PtList& clean);
void gen03(std::mt19937& e, PtList& dirty, PtList& clean);
void gen04(std::mt19937& e, PtList& dirty, PtList& clean);
void gen05(std::mt19937& e, PtList& dirty, PtList& clean);
void gen06(std::mt19937& e, PtList& dirty, PtList& clean);
void gen07(std::mt19937& e, PtList& dirty, PtList& clean);
void gen08(std::mt19937& e, PtList& dirty, PtList& clean);
void gen09(std::mt19937& e, PtList& dirty, PtList& clean);
void gen10(std::mt19937& e, PtList& dirty, PtList& clean);
void gen11(std::mt19937& e, PtList& dirty, PtList& clean);
void gen12(std::mt19937& e, PtList& dirty, PtList& clean);
void genC01(std::mt19937& e, PtList& dirty, PtList& clean);
void genC02(std::mt19937& e, PtList& dirty, PtList& clean);
void genC03(std::mt19937& e, PtList& dirty, PtList& clean);
void genC04(std::mt19937& e, PtList& dirty, PtList& clean);
void genC05(std::mt19937& e, PtList& dirty, PtList& clean);
void genC06(std::mt19937& e, PtList& dirty, PtList& clean);
void genC07(std::mt19937& e, PtList& dirty, PtList& clean);
void genC08(std::mt19937& e, PtList& dirty, PtList& clean);
void genC09(std::mt19937& e, PtList& dirty, PtList& clean);
void genC10(std::mt19937& e, PtList& dirty, PtList& clean);
void genC11(std::mt19937& e, PtList& dirty, PtList& clean);
void genC12(std::mt19937& e, PtList& dirty, PtList& clean);

// The lesson table, 24 rows in a fixed order.
const LessonInfo& lessonInfo(unsigned index);
int tutorialLessonCount();
// The lesson's name, or "" when index is above 23.
const char* tutorialLessonName(unsigned index);

// The engine seed of lesson i: seed * 100 + i in unsigned 32-bit arithmetic, so a lesson is
// the same written alone or with all others.
inline uint32_t lessonEngineSeed(uint32_t seed, unsigned i) {
    return seed * 100u + i;
}

// The manifest text: header and one line per lesson, LF line ends.
std::string lessonManifest();

bool writeTutorialLessons(const std::string& folder, const LessonOptions& options, const SynthHooks* hooks,
                          std::string* log, std::string* error);

}  // namespace tolm
