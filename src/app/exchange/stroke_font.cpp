/*
 * Turns one character into straight strokes, stored as point pairs for drawStrokeText to scale and
 * draw. strokeFontGlyph empties the caller's vector and picks a helper by character range; the
 * helpers append to it. Letters and punctuation are written as chains of points that strokeChain
 * splits into segments, while digits other than 1 are put together from a table of seven segments.
 */
#include "exchange/stroke_font.h"

#include <initializer_list>

namespace tolm {

namespace {

using Chain = std::initializer_list<glm::vec2>;

// Appends the consecutive segments of a chain of points.
void strokeChain(std::vector<glm::vec2>& out, Chain pts) {
    // A chain of n points gives n - 1 segments and 2 * (n - 1) entries, since inner points are
    // stored twice; a single point gives nothing. The pointer stays valid because the list
    // outlives the loop.
    const glm::vec2* prev = nullptr;
    for (const glm::vec2& p : pts) {
        if (prev) {
            out.push_back(*prev);
            out.push_back(p);
        }
        prev = &p;
    }
}

// Seven-segment digits: top, upper left, upper right, middle, lower left, lower right, bottom.
void strokeDigit(std::vector<glm::vec2>& out, int digit) {
    if (digit == 1) {
        // Down the middle of its cell: on the cell's right a "1" stood apart from what came
        // before it ("0. 184").
        strokeChain(out, {{2, 6}, {2, 3}, {2, 0}});
        return;
    }
    // Bit s of a mask switches on row s of seg, so both tables must keep the same segment order.
    // digit must be 0 to 9, which strokeFontGlyph ensures; there is no check here.
    static const unsigned char masks[10] = {0x77, 0x24, 0x5D, 0x6D, 0x2E, 0x6B, 0x7B, 0x25, 0x7F, 0x6F};
    static const float seg[7][4] = {{0, 6, 4, 6}, {0, 3, 0, 6}, {4, 3, 4, 6}, {0, 3, 4, 3},
                                    {0, 0, 0, 3}, {4, 0, 4, 3}, {0, 0, 4, 0}};
    for (int s = 0; s < 7; ++s) {
        if (!(masks[digit] & (1u << s))) continue;
        out.emplace_back(seg[s][0], seg[s][1]);
        out.emplace_back(seg[s][2], seg[s][3]);
    }
}

// Characters without a case, the blank among them, add nothing, so the glyph stays empty while
// drawStrokeText still moves its pen by a cell.
void strokePunctuation(std::vector<glm::vec2>& o, char c) {
    switch (c) {
        case '%':
            strokeChain(o, {{0.5f, 5}, {1.5f, 5}});
            strokeChain(o, {{0.5f, 5}, {0.5f, 6}});
            strokeChain(o, {{1.5f, 5}, {1.5f, 6}});
            strokeChain(o, {{0.5f, 6}, {1.5f, 6}});
            strokeChain(o, {{2.5f, 0}, {3.5f, 0}});
            strokeChain(o, {{2.5f, 0}, {2.5f, 1}});
            strokeChain(o, {{3.5f, 0}, {3.5f, 1}});
            strokeChain(o, {{2.5f, 1}, {3.5f, 1}});
            strokeChain(o, {{0.5f, 0}, {3.5f, 6}});
            break;
        case '(':
            strokeChain(o, {{3, 6}, {2, 4.5f}, {2, 1.5f}, {3, 0}});
            break;
        case ')':
            strokeChain(o, {{1, 6}, {2, 4.5f}, {2, 1.5f}, {1, 0}});
            break;
        case '+':
            strokeChain(o, {{0.5f, 3}, {3.5f, 3}});
            strokeChain(o, {{2, 1}, {2, 5}});
            break;
        case ',':
            // The tail ends at -1, so at height 12 it reaches 2 pixels below the baseline. The
            // stem stands at x = 2, which kStrokeNarrowShift in raster_draw.cpp counts on.
            strokeChain(o, {{2, 0.7f}, {2, 0}, {1.5f, -1}});
            break;
        case '-':
            strokeChain(o, {{0.5f, 3}, {3.5f, 3}});
            break;
        case '.':
            // A box 0.8 wide and 0.7 high around x = 2. drawStrokeText's default pen is at least
            // height / 8, or 0.75 units, enough to close the hollow. Moving the box means changing
            // kStrokeNarrowShift too.
            strokeChain(o, {{1.6f, 0}, {2.4f, 0}});
            strokeChain(o, {{1.6f, 0.7f}, {2.4f, 0.7f}});
            strokeChain(o, {{1.6f, 0}, {1.6f, 0.7f}});
            strokeChain(o, {{2.4f, 0}, {2.4f, 0.7f}});
            break;
        case '/':
            strokeChain(o, {{0.5f, 0}, {3.5f, 6}});
            break;
        case ':':
            // Each dot is two short dashes 0.7 apart, which the default pen of 0.75 units joins
            // into one mark. Unlike the point and comma, the colon takes a full cell.
            strokeChain(o, {{1.8f, 1}, {2.2f, 1}});
            strokeChain(o, {{1.8f, 1.7f}, {2.2f, 1.7f}});
            strokeChain(o, {{1.8f, 4}, {2.2f, 4}});
            strokeChain(o, {{1.8f, 4.7f}, {2.2f, 4.7f}});
            break;
        case '=':
            strokeChain(o, {{0.5f, 2}, {3.5f, 2}});
            strokeChain(o, {{0.5f, 4}, {3.5f, 4}});
            break;
        case '_':
            // Project and file names carry underscores: the glyph's width, just under the line.
            strokeChain(o, {{0, -0.5f}, {4, -0.5f}});
            break;
        default:
            break;
    }
}

// Letters keep to x 0..4 and y 0..6, so the 5-unit cell leaves one unit between neighbours. The
// comma operator merely runs several chains in one statement.
void strokeLetter(std::vector<glm::vec2>& o, char c) {
    switch (c) {
        case 'A':
            strokeChain(o, {{0, 0}, {2, 6}, {4, 0}}), strokeChain(o, {{1, 2}, {3, 2}});
            break;
        case 'B':
            // Runs from the stem's foot round the upper bowl and back to the stem; the lower bowl
            // then starts at (3, 3), so the middle bar is drawn once.
            strokeChain(o, {{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}});
            strokeChain(o, {{3, 3}, {4, 2}, {4, 1}, {3, 0}, {0, 0}});
            break;
        case 'C':
            strokeChain(o, {{4, 5}, {2, 6}, {0, 4}, {0, 2}, {2, 0}, {4, 1}});
            break;
        case 'D':
            // strokeChain does not close a shape, so the first point is repeated at the end.
            strokeChain(o, {{0, 0}, {0, 6}, {2, 6}, {4, 4}, {4, 2}, {2, 0}, {0, 0}});
            break;
        case 'E':
            strokeChain(o, {{4, 6}, {0, 6}, {0, 0}, {4, 0}}), strokeChain(o, {{0, 3}, {3, 3}});
            break;
        case 'F':
            strokeChain(o, {{4, 6}, {0, 6}, {0, 0}}), strokeChain(o, {{0, 3}, {3, 3}});
            break;
        case 'G':
            strokeChain(o, {{4, 5}, {2, 6}, {0, 4}, {0, 2}, {2, 0}, {4, 1}, {4, 3}, {2, 3}});
            break;
        case 'H':
            strokeChain(o, {{0, 0}, {0, 6}}), strokeChain(o, {{4, 0}, {4, 6}}),
                strokeChain(o, {{0, 3}, {4, 3}});
            break;
        case 'I':
            strokeChain(o, {{2, 0}, {2, 6}}), strokeChain(o, {{1, 0}, {3, 0}}),
                strokeChain(o, {{1, 6}, {3, 6}});
            break;
        case 'J':
            strokeChain(o, {{4, 6}, {4, 1}, {2, 0}, {0, 1}});
            break;
        case 'K':
            strokeChain(o, {{0, 0}, {0, 6}}), strokeChain(o, {{0, 3}, {4, 6}}),
                strokeChain(o, {{0, 3}, {4, 0}});
            break;
        case 'L':
            strokeChain(o, {{0, 6}, {0, 0}, {4, 0}});
            break;
        case 'M':
            strokeChain(o, {{0, 0}, {0, 6}, {2, 3}, {4, 6}, {4, 0}});
            break;
        case 'N':
            strokeChain(o, {{0, 0}, {0, 6}, {4, 0}, {4, 6}});
            break;
        case 'O':
            strokeChain(o, {{0, 2}, {0, 4}, {2, 6}, {4, 4}, {4, 2}, {2, 0}, {0, 2}});
            break;
        case 'P':
            strokeChain(o, {{0, 0}, {0, 6}, {4, 6}, {4, 3}, {0, 3}});
            break;
        case 'Q':
            strokeChain(o, {{0, 2}, {0, 4}, {2, 6}, {4, 4}, {4, 2}, {2, 0}, {0, 2}});
            strokeChain(o, {{2, 2}, {4, 0}});
            break;
        case 'R':
            strokeChain(o, {{0, 0}, {0, 6}, {4, 6}, {4, 3}, {0, 3}}), strokeChain(o, {{2, 3}, {4, 0}});
            break;
        case 'S':
            strokeChain(o, {{4, 5}, {2, 6}, {0, 5}, {0, 4}, {4, 2}, {4, 1}, {2, 0}, {0, 1}});
            break;
        case 'T':
            strokeChain(o, {{0, 6}, {4, 6}}), strokeChain(o, {{2, 6}, {2, 0}});
            break;
        case 'U':
            strokeChain(o, {{0, 6}, {0, 1}, {2, 0}, {4, 1}, {4, 6}});
            break;
        case 'V':
            strokeChain(o, {{0, 6}, {2, 0}, {4, 6}});
            break;
        case 'W':
            strokeChain(o, {{0, 6}, {1, 0}, {2, 3}, {3, 0}, {4, 6}});
            break;
        case 'X':
            strokeChain(o, {{0, 6}, {4, 0}}), strokeChain(o, {{0, 0}, {4, 6}});
            break;
        case 'Y':
            strokeChain(o, {{0, 6}, {2, 3}, {4, 6}}), strokeChain(o, {{2, 3}, {2, 0}});
            break;
        case 'Z':
            strokeChain(o, {{0, 6}, {4, 6}, {0, 0}, {4, 0}});
            break;
        default:
            break;
    }
}

}  // namespace

void strokeFontGlyph(char c, std::vector<glm::vec2>& out) {
    // Emptied first so a caller can reuse one vector for a whole text without strokes of the
    // previous character left in it.
    out.clear();
    if (c >= '0' && c <= '9') {
        strokeDigit(out, c - '0');
    } else if (c >= 'A' && c <= 'Z') {
        strokeLetter(out, c);
    } else {
        // Lower case and bytes outside ASCII also land here and match no case.
        strokePunctuation(out, c);
    }
}

}  // namespace tolm
