#include "exchange_v2/common/market_streams.h"

#include "lib/log_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace exchange_v2::common::market_streams {

namespace {

// By Stream: book, ticker, trade.
constexpr const char* KIND_NAMES[] = {"book", "ticker", "trade"};

}  // namespace

void log_refused(const std::string& market, Stream stream, const std::optional<std::string>& symbol) {
  const lib::Json named = symbol ? lib::Json(*symbol) : lib::Json(nullptr);
  lib::log_util::process_error(lib::pyformat("%s offers no exchange %s stream for %s; its prices come from the data server",
                                             market, KIND_NAMES[static_cast<int>(stream)], lib::value_text::str(named)));
}

}  // namespace exchange_v2::common::market_streams
