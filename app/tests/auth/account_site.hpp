#pragma once
// The account web site and its API on loopback, for the sign-in tests: the
// sign-in page goes straight back to the editor's callback with the tokens
// and the profile, and sign-out is answered.
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "auth/form_codec.hpp"

namespace ve::app::auth::testing {

class AccountSite {
 public:
  AccountSite(std::string access, std::string refresh, std::string user_json)
      : access_(std::move(access)), refresh_(std::move(refresh)), user_(std::move(user_json)) {
    server_.Get("/auth/desktop", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string back = req.get_param_value("redirect_uri") + "?access_token=" + access_ +
                               "&refresh_token=" + refresh_ + "&expires_in=3600&user=" + percent_encode(user_) +
                               "&state=" + req.get_param_value("state");
      res.status = 302;
      res.set_header("Location", back);
    });
    server_.Post("/api/auth/logout", [this](const httplib::Request&, httplib::Response& res) {
      ++logouts;
      res.set_content(R"({"success":true})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~AccountSite() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::atomic<int> logouts{0};

 private:
  std::string access_, refresh_, user_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace ve::app::auth::testing
