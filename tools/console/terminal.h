// The console's hold on its terminal: keys read one by one without echo
// (Ctrl-C still raises SIGINT), a screen of its own while the view shows, the
// size, and the stop signals turned into a flag and a wake-up of the input
// wait. Everything is given back on the way out, also after a signal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace console {

// Ctrl-C, Ctrl-\\ and a hang-up reach every process of the terminal's
// foreground group; the engine is to ignore them (ignored signals stay ignored
// across exec) so that the console stops it in good order. Call before the
// engine is started.
void shield_children_from_terminal_signals();
// SIGINT, SIGQUIT, SIGTERM and SIGHUP set the stop flag; SIGWINCH the resize flag.
// Both wake wait_input. Call once the engine is started.
void install_signal_handlers();
bool stop_requested();
void clear_stop_request();
// Whether the size changed since the last call.
bool take_resized();

// Waits at most `timeout_ms` for input on standard input (unless `with_input`
// is false, once it has ended) or a signal; true when standard input has
// bytes (or its end) to read.
bool wait_input(int timeout_ms, bool with_input = true);

class Terminal {
 public:
  // Keys unbuffered and unechoed when standard input is a terminal.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool keys() const { return keys_; }
  // The console's own screen: the terminal's text comes back when it leaves.
  void enter_screen();
  void leave_screen();
  bool on_screen() const { return on_screen_; }
  // Columns and rows; 80 x 24 when unknown.
  static std::pair<int, int> size();

 private:
  bool keys_ = false;
  bool on_screen_ = false;
};

// Turns the keys typed into lines: printable keys are kept, Backspace drops
// the last character, Ctrl-U the whole line, Enter ends it; escape sequences
// (arrows, function keys) are skipped. On input that is no terminal, bytes
// are taken as they come and lines end at a line feed.
class LineEditor {
 public:
  explicit LineEditor(bool keys) : keys_(keys) {}
  // Adds the lines completed by `bytes`; sets `end` on Ctrl-D at an empty line.
  void feed(std::string_view bytes, std::vector<std::string>& lines, bool& end);
  const std::string& input() const { return input_; }

 private:
  enum class Escape { none, start, sequence };
  bool keys_;
  std::string input_;
  Escape escape_ = Escape::none;
};

// Display columns of UTF-8 text, escape sequences not counted; wide (East
// Asian) characters take two.
int columns(std::string_view text);
// The text cut to at most `width` columns, escape sequences kept.
std::string fit(std::string_view text, int width);

}  // namespace console
