// The console's screen laid out as text: the market line, the grid's figures,
// its levels with the price among them, the exchange's open orders, recent
// fills, the last messages and the input line; and the escapes that paint it.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/grid_view.h"

namespace console {

struct ScreenInput {
  int width = 80;
  int height = 24;
  std::string market;  // the first line: pair, price, balances
  const GridView* grid = nullptr;
  double price = 0;
  std::vector<std::string> open_orders;  // one line each
  std::deque<std::string> messages;      // oldest first
  std::string input;                     // the line being typed
};

inline constexpr const char* PROMPT = "> ";
inline constexpr const char* HELP = ":grid [levels] starts a grid  :stop  :raw frames  :quit  or a JSON command";

// At most `height` lines; the input line is the last.
std::vector<std::string> screen_lines(const ScreenInput& in);
// Paints the lines over the screen from its top and leaves the cursor at the
// end of the input line.
std::string paint(const std::vector<std::string>& lines, const ScreenInput& in);

}  // namespace console
