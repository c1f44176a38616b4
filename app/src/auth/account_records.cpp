/*
 * Turns the account service's JSON into typed records and copies a profile field by field into the
 * form the settings keep. Both readers go through one template, so a failed parse comes back as
 * error text instead of a half-filled record.
 */
#include "auth/account_records.hpp"

namespace ve::app::auth {

namespace {
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto r = json::from_str<T>(text);
  if (!r) return std::unexpected(r.error().to_string());
  return std::move(*r);
}
}  // namespace

std::expected<UserProfileResponse, std::string> read_user_profile(std::string_view text) {
  return read_text<UserProfileResponse>(text);
}

std::expected<ApiResponse<TokenResponse>, std::string> read_token_reply(std::string_view body) {
  return read_text<ApiResponse<TokenResponse>>(body);
}

project::UserProfile to_user_profile(const UserProfileResponse& user) {
  project::UserProfile p;
  p.clerk_id = user.clerk_id;
  p.email = user.email;
  p.name = user.name;
  p.avatar_url = user.avatar_url;
  p.plan = user.plan;
  return p;
}

}  // namespace ve::app::auth
