// The simdjson readers the public-stream parsers are written with. For the
// parsers' own files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "exchange_v2/common/market_parse.h"
#include "model/market_data.h"

namespace exchange_v2::common::market_parse {

namespace ondemand = simdjson::ondemand;

struct Reader::State {
  ondemand::parser parser;
  std::string buffer;
  // Of the last payload read into `buffer`.
  ondemand::document document;
};

// A market socket's parse of the frame it hands out, lent to its clients'
// parsers of the frame's payload. It lives on the socket's stack around the
// synchronous part of the hand-out, while the frame's text and the socket's
// parser stay as they are; a client served after a handler suspended finds
// it gone and parses the payload itself. `document` is the socket's on-demand
// document over `frame`, read by nobody else meanwhile.
class HandOn {
 public:
  HandOn(std::string_view frame, ondemand::document& document) noexcept;
  ~HandOn();
  HandOn(const HandOn&) = delete;
  HandOn& operator=(const HandOn&) = delete;

  // The one lent on this thread now, if any.
  static HandOn* current() noexcept;
  std::string_view frame() const { return frame_; }
  ondemand::document& document() const { return document_; }

 private:
  std::string_view frame_;
  ondemand::document& document_;
  HandOn* previous_;
};

// The payload in the reader's padded buffer, reused from frame to frame; the
// document lives in the reader until its next payload.
ondemand::document& iterate(Reader& reader, std::string_view payload);

// The payload's top-level object. Where the socket that received the frame
// hands its document on (HandOn) and the payload is that frame, or the value
// of one of its top-level members, the object is read from that document,
// so the text is neither copied nor parsed again; else the payload is
// parsed in the reader's buffer. ParseError when it is no object.
ondemand::object payload_object(Reader& reader, std::string_view payload);

// Key comparison on the hot path: most keys differ from a wanted one in
// length or first letter, which spares a call of memcmp per key.
inline bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}

std::string_view trimmed(std::string_view raw);
// A token's text without trailing blanks; nullopt for the JSON null.
std::optional<std::string_view> unless_null(std::string_view raw);
// A number or a text of one, as a float; exchanges write decimals as texts.
std::optional<double> number_of(std::string_view raw);
// A JSON integer token, the usual form of a time.
std::optional<std::int64_t> whole_number(std::string_view raw);
// The value as an integer the way int() takes it: a whole number or a float
// (truncated), a text of a whole number, a boolean; nullopt otherwise.
std::optional<std::int64_t> strict_int(std::string_view raw);
// A number or a decimal text, truncated to an integer; nullopt otherwise.
std::optional<std::int64_t> loose_int(std::string_view raw);
// The clock's seconds in whole milliseconds.
inline std::int64_t clock_ms(double now) { return static_cast<std::int64_t>(now * 1000); }

// The [price, amount, ...] levels of a list, in order; items after the
// second are not read. A level whose price is not a finite number above 0,
// or whose amount is not finite, is no level and is left out. ParseError for
// a value that is no list, a level that is no list, has fewer than two items
// or does not start with two numbers. With the layout's level keys a level
// may be an object read by those names; with its lone_bad_levels a level of
// the wrong shape is left out and counted in `bad` instead.
void read_levels(ondemand::value value, std::vector<model::market_data::Level>& out, std::string_view name,
                 const BookLayout& layout = BookLayout{}, std::size_t* bad = nullptr);

// The trades of a list where it stands in a document, as parse_trades reads
// a payload's list (`out` and `dropped` cleared first). ParseError for a
// value that is no list.
void read_trades(ondemand::value trades, const TradeLayout& layout, double now, MakeTrade make,
                 model::market_data::TradeList& out, std::vector<std::string>& dropped);

// The JSON text of a value as it stands in its document, without trailing blanks.
std::string_view raw_value_text(ondemand::value value);

void set_int(model::market_data::RawValue& target, std::int64_t value);
std::string int_text(std::int64_t value);
ondemand::object object_of(ondemand::document& doc);

// A payload whose text cannot be read at all is malformed like any other.
template <class Body>
auto guarded(Body body) {
  try {
    return body();
  } catch (const simdjson::simdjson_error& e) {
    throw ParseError(std::string("the payload cannot be read: ") + e.what());
  }
}

}  // namespace exchange_v2::common::market_parse
