// Spreading overlapping labels; see label_spread.h.
#include "shell/label_spread.h"

namespace tolm {

namespace {

// Strict comparisons let boxes touch: one spanning y 0 to 10 and one spanning 10 to 20 do not
// overlap.
bool boxesOverlap(const LabelBox& a, const LabelBox& b) {
    return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

}  // namespace

std::vector<int> spreadLabels(const std::vector<LabelBox>& boxes, float lineHeight) {
    std::vector<int> shift(boxes.size(), -1);
    std::vector<LabelBox> kept;
    for (size_t k = 0; k < boxes.size(); ++k) {
        for (int line = 0; line <= kLabelMaxShiftLines; ++line) {
            LabelBox b = boxes[k];
            b.min.y += float(line) * lineHeight;
            b.max.y += float(line) * lineHeight;
            bool clear = true;
            // Compares with the kept boxes where they were moved to. With four identical boxes one
            // line high, the shifts are 0, 1, 2 and 3; a fifth gets -1 and takes no room from
            // later labels.
            for (const LabelBox& o : kept) clear = clear && !boxesOverlap(b, o);
            if (!clear) continue;
            shift[k] = line;
            kept.push_back(b);
            break;
        }
    }
    return shift;
}

}  // namespace tolm
