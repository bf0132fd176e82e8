// PRESSMAP's document, view and the list box that writes the key lines.
#pragma once

#include "winframe.h"

class CPressmapDoc : public winframe::Document {};

// Writes a line for every key message it receives, and keeps them all:
// Tab, Enter and Escape included, and without type-ahead on characters.
class CCustomListBox : public winframe::Window {
  public:
    void add_line(const std::wstring &line);

  protected:
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) override;
};

class CPressmapView : public winframe::FormView {
  public:
    CPressmapView();
    void on_initial_update() override;
    bool on_menu_command(UINT id) override;
    void on_size(int cx, int cy) override;

  protected:
    bool handle(UINT msg, WPARAM wp, LPARAM lp, INT_PTR &result) override;

  private:
    void dump_key_names();
    CCustomListBox list_;
};
