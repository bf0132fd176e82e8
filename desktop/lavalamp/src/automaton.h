// The tiles lavalamp grows over the desktop: a 30 by 30 cellular automaton
// in a grid with a border of empty cells, stepped in place with random draws.
#pragma once

#include <array>
#include <cstdint>

namespace lavalamp {

// Where the automaton's random numbers come from: the C library's rand() in
// the saver, a seeded generator in the tests. A draw is never negative.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual int draw() = 0;
};

constexpr int grid_cells = 30;

// Cell states: 0 empty; 1 to 4 the frames of the first phase, 5 to 8 those of
// the second. State k is drawn with tile k - 1.
class Grid {
  public:
    Grid() { clear(); }
    void clear();
    // Clears the grid and starts one cell at a random place.
    void seed(RandomSource &rng);
    // One generation. Cells are visited row by row and changed in place, so
    // a cell sees the new value of every neighbour visited before it.
    void step(RandomSource &rng);

    // Indices 0 and 31 are the border, which stays empty.
    int at(int i, int j) const { return cells_[std::size_t(i)][std::size_t(j)]; }
    void set(int i, int j, int v) { cells_[std::size_t(i)][std::size_t(j)] = v; }

  private:
    std::array<std::array<int, grid_cells + 2>, grid_cells + 2> cells_{};
};

struct CellRect {
    int left, top, right, bottom;
};

// Cell (a, b), a across and b down from 1, on a picture of width by height.
CellRect cell_rect(int a, int b, int width, int height);

}  // namespace lavalamp
