#pragma once
// What the editor reads from the account service: the signed-in user's
// profile, a token reply and the API's reply envelope. Read only, never written.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ve/json/json.hpp"
#include "ve/project/settings.hpp"

namespace ve::app::auth {

struct UserProfileResponse {
  std::string clerk_id;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::string plan;

  static constexpr auto json_describe() {
    using json::field;
    using S = UserProfileResponse;
    return json::record<S>("UserProfileResponse", field("clerk_id", &S::clerk_id), field("email", &S::email),
                           field("name", &S::name), field("avatar_url", &S::avatar_url), field("plan", &S::plan));
  }
  friend bool operator==(const UserProfileResponse&, const UserProfileResponse&) = default;
};

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string token_type;
  std::uint64_t expires_in = 0;
  UserProfileResponse user;

  static constexpr auto json_describe() {
    using json::field;
    using S = TokenResponse;
    return json::record<S>("TokenResponse", field("access_token", &S::access_token),
                           field("refresh_token", &S::refresh_token), field("token_type", &S::token_type),
                           field("expires_in", &S::expires_in).with<json::codecs::U64>(), field("user", &S::user));
  }
  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

template <class T>
struct ApiResponse {
  bool success = false;
  std::optional<T> data;
  std::optional<std::string> error;

  static constexpr auto json_describe() {
    using json::field;
    using S = ApiResponse;
    return json::record<S>("ApiResponse", field("success", &S::success), field("data", &S::data),
                           field("error", &S::error));
  }
  friend bool operator==(const ApiResponse&, const ApiResponse&) = default;
};

// One JSON value with nothing but white space around it; the error is the
// reader's description of the first problem.
std::expected<UserProfileResponse, std::string> read_user_profile(std::string_view text);
std::expected<ApiResponse<TokenResponse>, std::string> read_token_reply(std::string_view body);

// The profile as the settings keep it.
project::UserProfile to_user_profile(const UserProfileResponse& user);

}  // namespace ve::app::auth
