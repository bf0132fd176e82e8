#include "automaton.h"

namespace lavalamp {
namespace {

bool first_phase(int v) { return v >= 1 && v <= 4; }
bool second_phase(int v) { return v >= 5 && v <= 8; }

int next_frame(int v) {
    if (v == 4) return 1;
    if (v == 8) return 5;
    return v + 1;
}

// A neighbour that catches: an empty cell is covered by any tile, and a tile
// takes the phase of a neighbour in the other phase.
bool catches(int &cell, int neighbour) {
    if (cell == 0 && neighbour != 0) {
        cell = 1;
        return true;
    }
    if (first_phase(cell) && second_phase(neighbour)) {
        cell += 4;
        return true;
    }
    if (second_phase(cell) && first_phase(neighbour)) {
        cell -= 4;
        return true;
    }
    return false;
}

}  // namespace

void Grid::clear() {
    for (auto &row : cells_) row.fill(0);
}

void Grid::seed(RandomSource &rng) {
    clear();
    const int i = 1 + rng.draw() % grid_cells;
    const int j = 1 + rng.draw() % grid_cells;
    set(i, j, 1);
}

void Grid::step(RandomSource &rng) {
    for (int i = 1; i <= grid_cells; ++i) {
        for (int j = 1; j <= grid_cells; ++j) {
            int cell = at(i, j);
            if (cell != 0) cell = next_frame(cell);

            // The second draw is taken only when the first does not switch
            // the cell, whichever phase it is in.
            if (rng.draw() % 100 < 2 && first_phase(cell))
                cell += 4;
            else if (rng.draw() % 100 < 2 && second_phase(cell))
                cell -= 4;

            for (int r = i - 1; r <= i + 1; ++r) {
                for (int s = j - 1; s <= j + 1; ++s) {
                    if (r == i && s == j) continue;
                    if (rng.draw() % 100 < 10 && catches(cell, at(r, s))) break;
                }
            }
            set(i, j, cell);
        }
    }
}

CellRect cell_rect(int a, int b, int width, int height) {
    return {width * (a - 1) / grid_cells, height * (b - 1) / grid_cells, width * a / grid_cells,
            height * b / grid_cells};
}

}  // namespace lavalamp
