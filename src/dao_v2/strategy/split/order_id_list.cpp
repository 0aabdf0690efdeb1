/*
 * Turns a value into a JSON array of order ids, from either an array or the text of a list
 * literal. read_order_ids checks an array element by element and hands text to a Reader, which
 * moves one position forward through it and never goes back. Every parsing step returns nullopt on
 * a mismatch, and that travels up until the result is an empty list, so a damaged list is not read
 * in part.
 */
#include "dao_v2/strategy/split/order_id_list.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/number_util.h"

namespace dao_v2::strategy::split::order_id_list {

namespace {

using lib::Json;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<Json> list() {
    skip();
    if (!take('[')) return std::nullopt;
    Json out = Json::array();
    skip();
    // Covers "[]". A comma with no element before it fails in item() instead, because the word
    // there is empty.
    if (take(']')) return finished(std::move(out));
    while (true) {
      std::optional<Json> element = item();
      if (!element) return std::nullopt;
      out.push_back(std::move(*element));
      skip();
      if (take(']')) return finished(std::move(out));
      if (!take(',')) return std::nullopt;
      skip();
      // A trailing comma is part of the literal's syntax.
      if (take(']')) return finished(std::move(out));
    }
  }

 private:
  std::optional<Json> finished(Json out) {
    skip();
    // Text after the closing bracket refuses the whole list; only blanks may follow.
    if (at_ != text_.size()) return std::nullopt;
    return out;
  }
  void skip() {
    while (at_ < text_.size() && blank(text_[at_])) ++at_;
  }
  bool take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  std::optional<Json> item() {
    if (at_ >= text_.size()) return std::nullopt;
    const char c = text_[at_];
    if (c == '\'' || c == '"') return quoted(c);
    return number();
  }
  std::optional<Json> quoted(char quote) {
    ++at_;
    std::string out;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == quote) return Json(std::move(out));
      if (c == '\\') {
        if (at_ >= text_.size()) return std::nullopt;
        // The character after a backslash is taken as it stands, so an escaped quote does not end
        // the text.
        out += text_[at_++];
        continue;
      }
      if (c == '\n') return std::nullopt;
      out += c;
    }
    return std::nullopt;
  }
  std::optional<Json> number() {
    const std::size_t begin = at_;
    while (at_ < text_.size() && !blank(text_[at_]) && text_[at_] != ',' && text_[at_] != ']') ++at_;
    const std::string_view word = text_.substr(begin, at_ - begin);
    if (word.empty()) return std::nullopt;
    // A word of digits with an optional leading sign is read as an integer, so a long id keeps its
    // last digits, which a double could round. Anything else, such as 1.5, is read as a double.
    bool whole = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      if ((c == '-' || c == '+') && i == 0) continue;
      if (c < '0' || c > '9') whole = false;
    }
    if (whole) {
      const std::optional<std::int64_t> value = lib::number_util::parse_int(Json(std::string(word)));
      if (value) return Json(*value);
      // A whole number that cannot be parsed refuses the list rather than falling back to a
      // double.
      return std::nullopt;
    }
    const std::optional<double> value = lib::number_util::get_number(Json(std::string(word)));
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return Json(*value);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Json read_order_ids(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& id : value) {
      // One element of another kind, such as null or a map, empties the whole result.
      if (!id.is_string() && !id.is_number()) return Json::array();
      out.push_back(id);
    }
    return out;
  }
  if (!value.is_string()) return Json::array();
  // The reader only views the text, which stays owned by `value` for the whole call.
  Reader reader(value.get_ref<const std::string&>());
  std::optional<Json> list = reader.list();
  return list ? std::move(*list) : Json::array();
}

}  // namespace dao_v2::strategy::split::order_id_list
