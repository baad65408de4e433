#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace addons::contract::model {

// Row offset limit × (page − 1), both read as decimal integers (unreadable counts as 0).
std::int64_t GetPage(std::string_view page, std::string_view limit);
// The page size as an integer literal (decimal, 0x, 0o, 0b or a leading zero for octal).
std::optional<std::int64_t> ParseLimit(std::string_view limit, util::Error& err);

// A paged list with the list query's error and the total count.
template <class R>
struct Page {
  std::vector<R> list;
  util::Error err;  // of the list query (or of the page size)
  std::int64_t count = 0;
  util::Error count_err;
};

}  // namespace addons::contract::model
