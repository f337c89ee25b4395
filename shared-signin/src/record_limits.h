// The record's limits, shared by the maker and the reader of records.
#pragma once

#include <string_view>

namespace signin {

bool valid_user_id(std::string_view id);
bool valid_refresh_token(std::string_view token);

}  // namespace signin
