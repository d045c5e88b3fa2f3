// Every field is formatted on its own, so a long name never cuts the numbers after it, and
// the file lands whole through the atomic writer or not at all.
#include "registration/workflow/reg_report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/atomic_file.h"
#include "registration/workflow/reg_solve.h"

namespace tolm {

namespace {

// Tries a stack buffer first and formats a second time into a string of the right size only when
// the text is too long for it. Text that cannot be formatted adds nothing.
void reportAppendf(std::string& out, const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // n is the length the whole text needs without its terminator: 127 still fits the 128 bytes,
    // 128 would have lost its last character.
    if (size_t(n) < sizeof buf) {
        out.append(buf, size_t(n));
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    // The first vsnprintf used up the argument list, so it has to be started again. The extra byte
    // in big is for the terminator and is cut off afterwards.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(size_t(n));
    out += big;
}

void reportMatrixRows(std::string& out, const glm::dmat4& m) {
    // Reads glm's columns row by row, to match the order of the headings m00 to m23. The bottom
    // row is left out, as it is 0 0 0 1 for a rigid transform.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) reportAppendf(out, ",%.9f", m[c][r]);
}

const char* reportStateName(const RegReportCloud& c) {
    if (!c.hasState) return "-";
    // The low four bits are the state: code 18 is 16 + 2, so "solved" in component 1.
    switch (c.stateCode & 15) {
        case 1: return "fixed";
        case 2: return "solved";
        case kSolveApart: return "separate bundle";
        case kSolveUnchecked: return "not placed until checked";
        default: return "unconnected";
    }
}

}  // namespace

RegPair regPairOfLink(const CloudLink& link) {
    RegPair row;
    row.idA = link.idA;
    row.idB = link.idB;
    row.overlap = link.overlap;
    row.state = kPairPose;
    row.measured = link.relative;
    // A link has no earlier pose to measure a move from, so both poses are the same. With hand at
    // 1 the row is neither refused (0) nor left to the gates (-1).
    row.relativeAtFinding = link.relative;
    row.hand = 1;
    row.result.ok = true;
    row.result.fitness = link.overlap;
    row.result.rmse = link.rmse;
    for (int r = 0; r < 3; ++r) {
        // Stored row by row, the layout that resultMatrix reads back.
        for (int c = 0; c < 3; ++c) row.result.rotation[size_t(3 * r + c)] = link.relative[c][r];
        row.result.translation[size_t(r)] = link.relative[3][r];
    }
    return row;
}

std::string csvText(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        // A quote inside the text is doubled: a"b is written as "a""b". A CR LF pair becomes two
        // blanks, since each character is replaced on its own.
        if (ch == '"')
            out += "\"\"";
        else if (ch == '\n' || ch == '\r')
            out += ' ';
        else
            out += ch;
    }
    out += '"';
    return out;
}

std::string regReportText(const std::vector<RegReportCloud>& clouds, const std::vector<RegReportPair>& pairs,
                          const std::string& summary) {
    // Headings and values are written apart from each other, so a column added, moved or dropped
    // here needs the same change at the same place in the loop below.
    std::string out = "[clouds]\nindex,name,path,picked,fixed,state,comp,station_x,station_y,station_z,origin_x,"
                      "origin_y,origin_z";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) reportAppendf(out, ",m%d%d", r, c);
    out += '\n';
    for (size_t i = 0; i < clouds.size(); ++i) {
        const RegReportCloud& c = clouds[i];
        reportAppendf(out, "%zu,", i);
        out += csvText(c.name) + "," + csvText(c.path);
        // A cloud without a state gets "-" and component -1, which keeps it apart from state code
        // 0, written as "unconnected" and 0.
        reportAppendf(out, ",%d,%d,%s,%d", c.picked ? 1 : 0, c.fixed ? 1 : 0, reportStateName(c),
                      c.hasState ? (c.stateCode >> 4) : -1);
        // Without a station three empty fields are written, so that the origin and matrix stay
        // under their headings.
        if (c.hasStation)
            reportAppendf(out, ",%.3f,%.3f,%.3f", c.station[0], c.station[1], c.station[2]);
        else
            out += ",,,";
        reportAppendf(out, ",%.6f,%.6f,%.6f", c.origin[0], c.origin[1], c.origin[2]);
        reportMatrixRows(out, c.transform);
        out += '\n';
    }
    out += "[pairs]\nA,B,overlap,status,ok,confident,rmse_m,fitness,margin,violation,rot_deg,trans_m,accepted,used,"
           "residual_m,residual_deg,error,move_m,station_dist_m,graph_dropped,fit_struct,condT,condR,land_m,"
           "rot_orig_deg";
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) reportAppendf(out, ",w%d%d", r, c);
    out += '\n';
    for (const RegReportPair& p : pairs) {
        const RegPair& w = p.row;
        const RegResult& r = w.result;
        out += csvText(p.nameA) + "," + csvText(p.nameB);
        reportAppendf(out, ",%.4f,%d,%d,%d,%.6f,%.4f,%.4f,%.4f,%.4f,%.4f,%d,%d,%.6f,%.5f,", w.overlap, w.state & 15,
                      r.ok ? 1 : 0, r.confident ? 1 : 0, r.rmse, r.fitness, r.margin, r.violation, r.rotationDeg,
                      r.translationM, p.accepted ? 1 : 0, w.used ? 1 : 0, w.residual, w.residualTurn);
        out += csvText(r.error);
        // A landing of 1e8 or more is written as -1, so that a row with no distance does not show
        // a huge one. The last value, turn, belongs to the heading rot_orig_deg.
        reportAppendf(out, ",%.4f,%.3f,%d,%.4f,%.5f,%.5f,%.3f,%.3f", w.stationMove, w.stationDistance,
                      w.graphDropped ? 1 : 0, r.structure, r.condT, r.condR, w.landing >= 1e8 ? -1.0 : w.landing,
                      w.turn);
        // Each translation value follows its row's three rotation values, so w03, w13 and w23 hold
        // the translation, as in the clouds' matrices.
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) reportAppendf(out, ",%.9f", r.rotation[size_t(3 * row + col)]);
            reportAppendf(out, ",%.9f", r.translation[size_t(row)]);
        }
        out += '\n';
    }
    out += "[solve]\n" + csvText(summary) + "\n";
    return out;
}

bool writeRegReportFile(const std::string& path, const std::vector<RegReportCloud>& clouds,
                        const std::vector<RegReportPair>& pairs, const std::string& summary, std::string* error) {
    return writeFileAtomic(path, regReportText(clouds, pairs, summary), error);
}

}  // namespace tolm
