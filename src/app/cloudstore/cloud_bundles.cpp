/*
 * Groups clouds into bundles by merging id lists as links are read, and records link edits so a
 * run can be undone and redone. putLink returns a change for each write; takeBackLinks walks those
 * changes backwards and putLinksAgain replays them forwards. Link order matters, since it decides
 * the order of the lists and so their numbers.
 */
#include "cloudstore/cloud_bundles.h"

#include <algorithm>

namespace tolm {

// glm indexes column first, so m[c][r] is row r, column c; the translation lands in rows[3],
// rows[7] and rows[11].
void poseToRows(const glm::dmat4& m, double* rows) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) rows[r * 4 + c] = m[c][r];
}

glm::dmat4 poseFromRows(const double* rows) {
    // Starting from the identity supplies the bottom row 0 0 0 1, which the twelve numbers leave
    // out.
    glm::dmat4 m(1.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[c][r] = rows[r * 4 + c];
    return m;
}

// Links 1-2, 3-4, 2-3 first give lists {1,2} and {3,4}; the third moves 3 and 4 into the first,
// leaving {1,2,3,4} and {}, numbered 1 and 0.
void computeBundles(const std::vector<CloudLink>& links, CloudBundles& out) {
    out.bundleOf.clear();
    out.lists.clear();
    out.numbers.clear();
    for (const CloudLink& l : links) {
        const uint64_t a = l.idA, b = l.idB;
        auto ia = out.bundleOf.find(a), ib = out.bundleOf.find(b);
        const bool hasA = ia != out.bundleOf.end(), hasB = ib != out.bundleOf.end();
        if (!hasA && !hasB) {
            const int k = static_cast<int>(out.lists.size());
            // A link from a cloud to itself makes a bundle of one, without listing the id twice.
            out.lists.push_back(a == b ? std::vector<uint64_t>{a} : std::vector<uint64_t>{a, b});
            out.bundleOf[a] = k;
            out.bundleOf[b] = k;
        } else if (hasA && !hasB) {
            out.bundleOf[b] = ia->second;
            out.lists[size_t(ia->second)].push_back(b);
        } else if (!hasA && hasB) {
            out.bundleOf[a] = ib->second;
            out.lists[size_t(ib->second)].push_back(a);
        } else if (ia->second != ib->second) {
            const int ka = ia->second, kb = ib->second;
            std::vector<uint64_t> moved;
            // Swapping empties the list but keeps its slot, so the indexes held in bundleOf for
            // later lists stay right.
            moved.swap(out.lists[size_t(kb)]);
            for (uint64_t id : moved) {
                out.lists[size_t(ka)].push_back(id);
                out.bundleOf[id] = ka;
            }
        }
    }
    int next = 1;
    for (const std::vector<uint64_t>& list : out.lists) out.numbers.push_back(list.empty() ? 0 : next++);
}

namespace {

bool sameClouds(const CloudLink& l, uint64_t a, uint64_t b) {
    return (l.idA == a && l.idB == b) || (l.idA == b && l.idB == a);
}

}  // namespace

LinkChange putLink(std::vector<CloudLink>& links, const CloudLink& link) {
    LinkChange change{link, std::nullopt};
    for (CloudLink& l : links)
        if (sameClouds(l, link.idA, link.idB)) {
            if (!change.replaced) change.replaced = l;
            l = link;
        }
    if (!change.replaced) links.push_back(link);
    return change;
}

void takeBackLinks(std::vector<CloudLink>& links, const std::vector<LinkChange>& changes) {
    // Order matters when a run wrote one pair twice: the later change puts back the run's first
    // link, then the earlier one restores what was there before or erases it.
    for (auto c = changes.rbegin(); c != changes.rend(); ++c) {
        const uint64_t a = c->made.idA, b = c->made.idB;
        if (c->replaced) {
            for (CloudLink& l : links)
                if (sameClouds(l, a, b)) l = *c->replaced;
        } else {
            links.erase(std::remove_if(links.begin(), links.end(), [&](const CloudLink& l) { return sameClouds(l, a, b); }),
                        links.end());
        }
    }
}

void putLinksAgain(std::vector<CloudLink>& links, const std::vector<LinkChange>& changes) {
    for (const LinkChange& c : changes) putLink(links, c.made);
}

}  // namespace tolm
