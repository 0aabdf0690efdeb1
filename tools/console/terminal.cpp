#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace console {

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_resized{false};
int g_wake[2] = {-1, -1};
termios g_saved{};

void on_signal(int signal) {
  if (signal == SIGWINCH) {
    g_resized = true;
  } else {
    g_stop = true;
  }
  if (g_wake[1] >= 0) {
    const char byte = 1;
    const ssize_t ignored = write(g_wake[1], &byte, 1);
    (void)ignored;
  }
}

void write_all(std::string_view text) {
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t n = write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The code point at `at` and its length in bytes; a broken sequence counts as
// one byte of one column.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else if (lead >= 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xC0) {
    length = 2;
    value = lead & 0x1F;
  }
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length};
}

int width_of(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if ((c >= 0x0300 && c <= 0x036F) || c == 0x200B) return 0;
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The length of the escape sequence at `at` (text[at] is ESC).
std::size_t escape_length(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i >= text.size()) return 1;
  if (text[i] != '[') return 2;
  ++i;
  while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
  return std::min(text.size(), i + 1) - at;
}

}  // namespace

void shield_children_from_terminal_signals() {
  for (int signal : {SIGINT, SIGQUIT, SIGHUP}) std::signal(signal, SIG_IGN);
}

void install_signal_handlers() {
  if (g_wake[0] < 0 && pipe(g_wake) == 0) {
    for (int fd : g_wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGWINCH}) sigaction(signal, &action, nullptr);
  // A closed terminal or pipe fails the write instead of ending the console
  // before it has stopped the engine.
  std::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return g_stop.load(); }
void clear_stop_request() { g_stop = false; }
bool take_resized() { return g_resized.exchange(false); }

bool wait_input(int timeout_ms, bool with_input) {
  // A negative descriptor is passed over by poll.
  pollfd fds[2] = {{with_input ? 0 : -1, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
  const int n = poll(fds, 2, timeout_ms);
  if (n <= 0) return false;
  if (g_wake[0] >= 0 && (fds[1].revents & POLLIN)) {
    char drain[64];
    while (read(g_wake[0], drain, sizeof drain) > 0) {
    }
  }
  return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

Terminal::Terminal() {
  if (!isatty(0) || tcgetattr(0, &g_saved) != 0) return;
  termios keys = g_saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  keys_ = tcsetattr(0, TCSANOW, &keys) == 0;
}

Terminal::~Terminal() {
  leave_screen();
  if (keys_) tcsetattr(0, TCSANOW, &g_saved);
}

void Terminal::enter_screen() {
  if (on_screen_) return;
  on_screen_ = true;
  write_all("\033[?1049h\033[H\033[2J");
}

void Terminal::leave_screen() {
  if (!on_screen_) return;
  on_screen_ = false;
  write_all("\033[0m\033[?1049l");
}

std::pair<int, int> Terminal::size() {
  winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) return {ws.ws_col, ws.ws_row};
  return {80, 24};
}

void LineEditor::feed(std::string_view bytes, std::vector<std::string>& lines, bool& end) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!keys_) {
      if (c == '\n') {
        if (!input_.empty() && input_.back() == '\r') input_.pop_back();
        lines.push_back(std::exchange(input_, std::string()));
      } else {
        input_ += c;
      }
      continue;
    }
    if (escape_ == Escape::start) {
      escape_ = (c == '[' || c == 'O') ? Escape::sequence : Escape::none;
      continue;
    }
    if (escape_ == Escape::sequence) {
      if (byte >= 0x40 && byte <= 0x7E) escape_ = Escape::none;
      continue;
    }
    if (c == '\033') {
      escape_ = Escape::start;
    } else if (c == '\r' || c == '\n') {
      lines.push_back(std::exchange(input_, std::string()));
    } else if (byte == 0x7F || byte == 0x08) {
      // Drops a whole UTF-8 character.
      while (!input_.empty()) {
        const auto last = static_cast<unsigned char>(input_.back());
        input_.pop_back();
        if ((last & 0xC0) != 0x80) break;
      }
    } else if (byte == 0x15) {
      input_.clear();
    } else if (byte == 0x04) {
      if (input_.empty()) end = true;
    } else if (byte >= 0x20) {
      input_ += c;
    }
  }
}

int columns(std::string_view text) {
  int total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\033') {
      i += escape_length(text, i);
      continue;
    }
    const auto [code, length] = decode(text, i);
    total += width_of(code);
    i += length;
  }
  return total;
}

std::string fit(std::string_view text, int width) {
  std::string out;
  int used = 0;
  bool cut = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\033') {
      const std::size_t length = escape_length(text, i);
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    const auto [code, length] = decode(text, i);
    const int w = width_of(code);
    // Past the cut only the escapes are kept: they reset the style.
    if (cut || used + w > width) {
      cut = true;
      i += length;
      continue;
    }
    used += w;
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace console
