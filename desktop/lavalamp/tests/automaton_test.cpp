/*
 * Checks the automaton by feeding Grid chosen random draws and comparing the whole grid, border
 * included, with the expected one. The number of draws taken is checked too, since a skipped or
 * extra draw would shift every later decision. A longer seeded run then tests properties that hold
 * whatever the draws, and the last test checks the rounding of cell rectangles.
 */
#include "automaton.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace lavalamp;

namespace {

// Hands out the given draws, then 99s, which change nothing.
class ScriptedRandom : public RandomSource {
  public:
    explicit ScriptedRandom(std::vector<int> draws) : draws_(std::move(draws)) {}
    int draw() override {
        // Counts draws past the end of the script as well, so a short script can still be checked
        // against a full step's total.
        ++taken;
        return next_ < draws_.size() ? draws_[next_++] : 99;
    }
    std::size_t taken = 0;

  private:
    std::vector<int> draws_;
    std::size_t next_ = 0;
};

class SeededRandom : public RandomSource {
  public:
    explicit SeededRandom(unsigned seed) : gen_(seed) {}
    // The shift drops the 32-bit output to 31 bits, which fits a non-negative int; a negative draw
    // would make the remainders in Grid negative and seed's indices wrong.
    int draw() override { return int(gen_() >> 1); }

  private:
    std::mt19937 gen_;
};

// 99 fails both the 2 and the 10 percent tests, so n of these pass over n decisions without
// effect.
std::vector<int> quiet(std::size_t n) { return std::vector<int>(n, 99); }

// Joins scripts in draw order, the left one being used first.
std::vector<int> operator+(std::vector<int> a, const std::vector<int> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(Automaton, SeedPlacesOneCellFromTwoDraws) {
    Grid g;
    // A leftover cell, to show that seed clears the grid before placing its own.
    g.set(7, 7, 3);
    ScriptedRandom rng({5, 31});
    g.seed(rng);
    EXPECT_EQ(rng.taken, 2u);
    // Draw 5 gives row 1 + 5 % 30 = 6, and draw 31 gives column 1 + 31 % 30 = 2.
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) EXPECT_EQ(g.at(i, j), i == 6 && j == 2 ? 1 : 0) << i << "," << j;
}

TEST(Automaton, OneStepByScriptedDraws) {
    struct Cell {
        int i, j, v;
    };
    struct Case {
        const char *what;
        std::vector<Cell> before;
        std::vector<int> draws;
        std::vector<Cell> after;
        std::size_t taken;  // every cell draws twice, then once per neighbour scanned
    };
    // 900 cells take 2 switch draws and 8 neighbour draws each, 9000 in all; a case subtracts the
    // draws it skips.
    const std::size_t quiet_step = 900 * 10;
    // Scripts are placed by counting: quiet(310) passes the 30 cells of row 1 (300 draws) and cell
    // (2,1) (10 draws), so the next draw belongs to (2,2).
    const Case cases[] = {
        {"frames cycle within their phase",
         {{1, 1, 4}, {5, 5, 8}, {10, 10, 1}, {20, 20, 7}},
         {},
         {{1, 1, 1}, {5, 5, 5}, {10, 10, 2}, {20, 20, 8}},
         quiet_step},
        {"first draw switches a first-phase cell and skips the second draw",
         {{1, 1, 4}},
         {0},
         {{1, 1, 5}},
         quiet_step - 1},
        {"second draw switches a second-phase cell back", {{1, 1, 5}}, {0, 1}, {{1, 1, 2}}, quiet_step},
        {"second draw leaves a first-phase cell", {{1, 1, 1}}, {50, 0}, {{1, 1, 2}}, quiet_step},
        {"empty cells stay empty among empty neighbours", {}, std::vector<int>(9000, 0), {}, quiet_step},
        // (2,2) is covered by (1,1) in its first row, skips the rest of that
        // row, and is switched by (3,2) in its last row.
        {"a catch ends its neighbour row only",
         {{1, 1, 1}, {3, 2, 5}},
         quiet(310) + std::vector<int>{99, 99, 0, 99, 99, 99, 0},
         {{1, 1, 2}, {2, 2, 5}, {3, 2, 6}},
         quiet_step - 3},
        // (1,2) sees (1,1) already switched to the second phase this step.
        {"cells see the new values of cells visited before them",
         {{1, 1, 1}, {1, 2, 2}},
         std::vector<int>{0} + quiet(8) + std::vector<int>{99, 99, 99, 99, 99, 0},
         {{1, 1, 6}, {1, 2, 7}},
         quiet_step - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grid g, want;
        for (const Cell &cell : c.before) g.set(cell.i, cell.j, cell.v);
        // Cells not listed stay 0 in the expected grid, so an unexpected tile anywhere fails the
        // case.
        for (const Cell &cell : c.after) want.set(cell.i, cell.j, cell.v);
        ScriptedRandom rng(c.draws);
        g.step(rng);
        EXPECT_EQ(rng.taken, c.taken);
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j) EXPECT_EQ(g.at(i, j), want.at(i, j)) << i << "," << j;
    }
}

TEST(Automaton, SeededRunCoversTheGridAndNeverUncovers) {
    SeededRandom rng(1234);
    Grid g;
    g.seed(rng);
    int covered_before = 1;
    for (int step = 0; step < 200; ++step) {
        // step changes the grid in place, so the earlier generation has to be copied first.
        Grid prev = g;
        g.step(rng);
        int covered = 0;
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 32; ++j) {
                const int v = g.at(i, j);
                if (i == 0 || j == 0 || i == 31 || j == 31) {
                    ASSERT_EQ(v, 0) << "border " << i << "," << j;
                    continue;
                }
                ASSERT_GE(v, 0);
                ASSERT_LE(v, 8);
                // Frames cycle within 1 to 8 and a phase switch moves by 4 inside that range, so a
                // covered cell cannot return to 0.
                if (prev.at(i, j) != 0) { ASSERT_NE(v, 0) << "uncovered " << i << "," << j; }
                covered += v != 0;
            }
        }
        ASSERT_GE(covered, covered_before);
        covered_before = covered;
    }
    // 900 is all 30 by 30 inner cells.
    EXPECT_EQ(covered_before, 900);
}

TEST(CellRect, CellsTileThePictureExactly) {
    struct Case {
        int a, b, w, h;
        CellRect r;
    };
    // Edges round down: cell 30 starts at 1024 * 29 / 30 = 989 and ends at exactly 1024, so the
    // last column reaches the picture's edge.
    const Case cases[] = {
        {1, 1, 1024, 768, {0, 0, 34, 25}},
        {2, 1, 1024, 768, {34, 0, 68, 25}},
        {30, 30, 1024, 768, {989, 742, 1024, 768}},
        {1, 2, 20, 20, {0, 0, 0, 1}},  // a preview smaller than the grid
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b);
        const CellRect r = cell_rect(c.a, c.b, c.w, c.h);
        EXPECT_EQ(r.left, c.r.left);
        EXPECT_EQ(r.top, c.r.top);
        EXPECT_EQ(r.right, c.r.right);
        EXPECT_EQ(r.bottom, c.r.bottom);
    }
    // 1366 does not divide by 30, so cell widths vary, yet neighbours must share an edge with no
    // gap or overlap.
    for (int a = 1; a < 30; ++a) EXPECT_EQ(cell_rect(a, 1, 1366, 768).right, cell_rect(a + 1, 1, 1366, 768).left);
}
