// The market-data frame decoder, plain and gzip. Control byte: bit 0 reads
// the rest as a compressed stream (compared with the same bytes inflated
// here and read plain); otherwise the rest is read plain twice on one decoder
// and then once more gzip-compressed, all three alike. Bit 1 leaves out the
// pairs whose name begins with 'x'; bits 2-3 name a command nobody wants.
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/socket.h"
#include "fuzz_support.h"

namespace {

using exchange::socket::FrameDecoder;
using Type = FrameDecoder::Type;

class Wanted final : public FrameDecoder::Wanted {
 public:
  Wanted(bool skip_x, std::string_view unwanted) : skip_x_(skip_x), unwanted_(unwanted) {}
  bool any(std::string_view command) const override { return command != unwanted_; }
  bool wants(std::string_view command, std::string_view identifier) const override {
    return any(command) && !(skip_x_ && !identifier.empty() && identifier.front() == 'x');
  }

 private:
  bool skip_x_;
  std::string_view unwanted_;
};

bool usable(double price) { return std::isfinite(price) && price > 0; }

void add_double(std::string& out, double value) {
  out += std::to_string(std::bit_cast<std::uint64_t>(value));
  out += ' ';
}

void add_fields(std::string& out, const model::market_data::FieldList& fields) {
  for (const auto& [key, value] : fields) {
    out += key;
    out += '=';
    out += value.raw();
    out += ';';
  }
}

// What one decode gave, written out for comparison; the records checked on the way.
std::string decode_summary(FrameDecoder& decoder, std::string_view msg, bool gzip, const Wanted& wanted) {
  Type type = Type::none;
  try {
    type = decoder.decode(msg, gzip, wanted);
  } catch (const std::exception&) {
    return "unreadable";
  }
  std::string out = std::to_string(static_cast<int>(type)) + "|" + std::string(decoder.command()) + "|";
  const bool update = type == Type::depth || type == Type::ticker || type == Type::trades;
  if (!update) FUZZ_CHECK(decoder.items().empty());
  for (const FrameDecoder::Item& item : decoder.items()) {
    FUZZ_CHECK(wanted.wants(decoder.command(), item.identifier));
    out += item.identifier;
    out += ':';
    if (type == Type::depth) {
      const auto& book = decoder.book(item);
      for (const auto* side : {&book.bids, &book.asks}) {
        for (const auto& level : *side) {
          FUZZ_CHECK(usable(level.price) && std::isfinite(level.amount));
          add_double(out, level.price);
          add_double(out, level.amount);
        }
        out += '/';
      }
      out += book.time.raw() + "," + book.ts.raw() + "," + book.source.raw();
    } else if (type == Type::ticker) {
      const auto& ticker = decoder.ticker(item);
      FUZZ_CHECK(usable(ticker.last));
      add_double(out, ticker.last);
      add_fields(out, ticker.fields);
    } else {
      const auto& trades = decoder.trades(item);
      FUZZ_CHECK(!trades.empty());
      for (const auto& trade : trades) {
        FUZZ_CHECK(usable(trade.price));
        add_double(out, trade.price);
        add_fields(out, trade.fields);
        out += '/';
      }
    }
    out += '\n';
  }
  return out;
}

std::string gzip_of(std::string_view plain) {
  z_stream stream{};
  FUZZ_CHECK(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(plain.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  stream.avail_in = static_cast<uInt>(plain.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The first stream of the input inflated (gzip or zlib); absent when it is
// damaged, cut short or larger than the decoder takes.
std::optional<std::string> inflated(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  std::optional<std::string> result;
  char chunk[16384];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    const int rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - stream.avail_out);
    if (out.size() > exchange::socket::MAX_INFLATED_SIZE) break;
    if (rc == Z_STREAM_END) {
      result = std::move(out);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    // No progress possible: the stream is cut short.
    if (stream.avail_in == 0 && stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  return result;
}

constexpr std::string_view COMMANDS[] = {"", "depth", "single", "trades"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto [control, msg] = fuzz_support::split_control(fuzz_support::text_of(bytes, size));
  const Wanted wanted((control & 2) != 0, COMMANDS[(control >> 2) & 3]);
  FrameDecoder decoder;
  if (control & 1) {
    const std::string from_gzip = decode_summary(decoder, msg, true, wanted);
    const std::optional<std::string> plain = inflated(msg);
    if (!plain) {
      FUZZ_CHECK(from_gzip == "unreadable");
      return 0;
    }
    FrameDecoder fresh;
    FUZZ_CHECK(decode_summary(fresh, *plain, false, wanted) == from_gzip);
    return 0;
  }
  const std::string first = decode_summary(decoder, msg, false, wanted);
  // The decoder reuses its buffers and records: a second pass reads the same.
  FUZZ_CHECK(decode_summary(decoder, msg, false, wanted) == first);
  FUZZ_CHECK(decode_summary(decoder, gzip_of(msg), true, wanted) == first);
  return 0;
}
