#include "console/screen.h"

#include <algorithm>

#include "console/terminal.h"

namespace console {

namespace {

constexpr const char* BOLD = "\033[1m";
constexpr const char* DIM = "\033[2m";
constexpr const char* PLAIN = "\033[0m";
// Side by side, the orders and the fills need this many columns.
constexpr int TWO_COLUMNS = 84;
constexpr int MESSAGE_LINES = 4;
constexpr std::size_t PANEL_LINES = 8;

std::string pad(const std::string& text, int width) {
  const int used = columns(text);
  if (used >= width) return fit(text, width);
  return text + std::string(static_cast<std::size_t>(width - used), ' ');
}

std::string right(const std::string& text, int width) {
  const int used = columns(text);
  if (used >= width) return text;
  return std::string(static_cast<std::size_t>(width - used), ' ') + text;
}

std::string title(const std::string& text) { return std::string(" ") + BOLD + text + PLAIN; }

// A figure with its label, or nothing when the figure is not known yet.
void add_figure(std::string& line, const char* label, const std::string& value, const char* unit = "") {
  if (value.empty()) return;
  line += std::string("   ") + label + " " + value + unit;
}

std::vector<std::string> grid_head(const GridView& grid) {
  const GridSummary s = grid.summary();
  std::string first = title("Spot grid " + s.strategy_id) + "  " + s.status;
  add_figure(first, "levels", s.levels);
  add_figure(first, "range", s.range);
  add_figure(first, "investment", s.investment, " USDT");
  std::string second = " Profit";
  add_figure(second, "grid", s.grid_profit);
  add_figure(second, "floating", s.float_profit);
  add_figure(second, "total", s.total_profit);
  if (second == " Profit") second += "   (none yet)";
  add_figure(second, "cycles", s.cycles);
  add_figure(second, "holding", s.coin);
  return {first, second};
}

std::string price_line(const GridView& grid, double price) {
  std::string line = DIM;
  line.append("  ---------- price ").append(grid.price_text(price)).append(" ----------").append(PLAIN);
  return line;
}

std::string level_line(const LevelRow& row) {
  return "  " + right(row.buy_at, 10) + "  " + right(row.sell_at, 10) + "  " + pad(row.state, 8) + "  " + row.order;
}

// The table's lines with the price line among them; `marker` is its index.
std::vector<std::string> level_lines(const GridView& grid, double price, std::size_t& marker) {
  std::vector<std::string> lines;
  const std::vector<LevelRow> rows = grid.levels();
  marker = std::min(grid.rows_above(price), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i == marker) lines.push_back(price_line(grid, price));
    lines.push_back(level_line(rows[i]));
  }
  if (marker == rows.size()) lines.push_back(price_line(grid, price));
  return lines;
}

std::vector<std::string> fill_lines(const GridView& grid) {
  std::vector<std::string> lines;
  for (const FillRow& f : grid.fills()) {
    std::string line = "  " + f.time + "  " + pad(f.side, 4) + " " + f.amount + " @ " + f.price;
    if (!f.profit.empty()) line += "  " + f.profit;
    lines.push_back(line);
  }
  if (lines.empty()) lines.push_back("  none yet");
  return lines;
}

std::vector<std::string> welcome_lines() {
  return {
      title("No grid runs yet."),
      "",
      "  Type :grid and Enter: the engine lays a spot grid of 10 levels (or :grid N for N, 2 to 50)",
      "  around the price, investing 1000 USDT. It buys when the price falls to a level and sells",
      "  one level up; each sale books the level's profit. The table refreshes as the engine reports.",
  };
}

// Lines from `first` on, at most `count`, padded with empty lines to `count`.
void append_window(std::vector<std::string>& out, const std::vector<std::string>& lines, std::size_t first,
                   std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = first + i;
    out.push_back(at < lines.size() ? lines[at] : std::string());
  }
}

// The end of a line longer than the screen is what shows.
std::string shown_input(const ScreenInput& in) {
  const int room = std::max(in.width - columns(PROMPT) - 1, 1);
  std::string_view text = in.input;
  while (columns(text) > room) {
    std::size_t cut = 1;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    text.remove_prefix(cut);
  }
  return std::string(text);
}

}  // namespace

std::vector<std::string> screen_lines(const ScreenInput& in) {
  const auto height = static_cast<std::size_t>(std::max(in.height, 4));
  std::vector<std::string> top;
  top.push_back(" " + in.market);
  top.emplace_back();

  std::vector<std::string> messages{title("Messages")};
  const std::size_t shown = std::min<std::size_t>(in.messages.size(), MESSAGE_LINES);
  for (std::size_t i = in.messages.size() - shown; i < in.messages.size(); ++i) messages.push_back("  " + in.messages[i]);
  std::vector<std::string> bottom;
  bottom.push_back(std::string(DIM).append(" ").append(HELP).append(PLAIN));
  bottom.push_back(PROMPT + shown_input(in));

  std::vector<std::string> body;
  if (in.grid && in.grid->active()) {
    for (std::string& line : grid_head(*in.grid)) body.push_back(std::move(line));
    body.push_back("");
    std::size_t marker = 0;
    const std::vector<std::string> table = level_lines(*in.grid, in.price, marker);
    const std::vector<std::string> fills = fill_lines(*in.grid);
    std::vector<std::string> orders = in.open_orders;
    if (orders.empty()) orders.push_back("  none");

    // The panel below the table: orders and fills side by side when they fit.
    std::vector<std::string> panel;
    const std::string orders_title = title("Open orders on the exchange (" + std::to_string(in.open_orders.size()) + ")");
    const std::string fills_title = title("Recent fills");
    if (in.width >= TWO_COLUMNS) {
      const int half = in.width / 2;
      panel.push_back(pad(orders_title, half) + fills_title);
      const std::size_t rows = std::min(PANEL_LINES, std::max(orders.size(), fills.size()));
      for (std::size_t i = 0; i < rows; ++i) {
        const std::string left = i < orders.size() ? orders[i] : "";
        const std::string right_side = i < fills.size() ? fills[i] : "";
        panel.push_back(pad(left, half) + right_side);
      }
    } else {
      panel.push_back(orders_title);
      for (std::size_t i = 0; i < std::min(orders.size(), PANEL_LINES / 2); ++i) panel.push_back(orders[i]);
      panel.push_back(fills_title);
      for (std::size_t i = 0; i < std::min(fills.size(), PANEL_LINES / 2); ++i) panel.push_back(fills[i]);
    }

    // The room left is shared: the table first, then the panel, each cut to fit.
    const std::size_t fixed = top.size() + body.size() + 1 /* table head */ + 1 + messages.size() + 1 + bottom.size();
    const std::size_t room = height > fixed ? height - fixed : 0;
    std::size_t panel_room = std::min(panel.size(), room > table.size() ? room - table.size() : std::size_t{3});
    panel_room = std::min(panel_room, room);
    const std::size_t table_room = room - panel_room;
    body.push_back(std::string(BOLD) + "  " + right("buy at", 10) + "  " + right("sell at", 10) + "  " +
                   pad("state", 8) + "  order" + PLAIN);
    // The rows nearest the price stay in view.
    std::size_t first = 0;
    if (table.size() > table_room) {
      first = marker > table_room / 2 ? marker - table_room / 2 : 0;
      first = std::min(first, table.size() - table_room);
    }
    append_window(body, table, first, std::min(table.size(), table_room));
    body.push_back("");
    append_window(body, panel, 0, panel_room);
  } else {
    body = welcome_lines();
  }

  std::vector<std::string> lines = top;
  lines.insert(lines.end(), body.begin(), body.end());
  // Messages sit just above the help line; empty lines fill the gap.
  const std::size_t tail = messages.size() + 1 + bottom.size();
  while (lines.size() + tail < height) lines.push_back("");
  lines.push_back("");
  lines.insert(lines.end(), messages.begin(), messages.end());
  lines.insert(lines.end(), bottom.begin(), bottom.end());
  // Too small a screen loses lines from the middle, then from the top; never the input line.
  while (lines.size() > height && lines.size() > tail + 1) lines.erase(lines.end() - static_cast<std::ptrdiff_t>(tail) - 1);
  if (lines.size() > height) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(height));
  for (std::string& line : lines) line = fit(line, in.width);
  return lines;
}

std::string paint(const std::vector<std::string>& lines, const ScreenInput& in) {
  std::string out = "\033[H";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += PLAIN;
    out += "\033[K";
    if (i + 1 < lines.size()) out += "\r\n";
  }
  out += "\033[J";
  // The cursor rests where the next key goes.
  const int column = columns(std::string(PROMPT) + shown_input(in)) + 1;
  out += "\033[" + std::to_string(lines.size()) + ";" + std::to_string(column) + "H";
  return out;
}

}  // namespace console
