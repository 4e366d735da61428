#pragma once

// Doubles of the bank relay and the token store for the bank tests.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fin_app/bank/bank_relay.h"
#include "fin_json/record.h"
#include "fin_json/value.h"

namespace fin_app::bank::doubles {

// Replies handed out in order, one per call; every request is kept as path and compact body.
class ScriptedRelay final : public BankRelay {
 public:
  using Reply = std::expected<RelayReply, std::string>;

  void then(std::string body, std::uint16_t status = 200) {
    replies_.push_back(RelayReply{status, std::move(body)});
  }
  void then_unreachable() { replies_.push_back(std::unexpected(std::string("offline"))); }
  void then_mutation() {
    then(R"({"error_code":"TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION"})", 400);
  }

  Reply request(std::string_view path, const fin_json::Value& body) override {
    if (during_call) during_call();
    seen.emplace_back(std::string(path), fin_json::json_to_text(body));
    if (replies_.empty()) return std::unexpected(std::string("no reply scripted"));
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  std::vector<std::pair<std::string, std::string>> seen;
  std::function<void()> during_call;
  std::size_t left() const { return replies_.size(); }

 private:
  std::deque<Reply> replies_;
};

// Entries in memory; `failure` makes every read fail with its text.
class MapTokens final : public TokenStore {
 public:
  std::expected<std::optional<fin_core::SecretText>, std::string> get(
      std::string_view name) override {
    if (failure) return std::unexpected(*failure);
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return std::optional<fin_core::SecretText>();
    return std::optional<fin_core::SecretText>(it->second);
  }
  std::expected<void, std::string> set(std::string_view name, std::string_view value) override {
    entries[std::string(name)] = std::string(value);
    return {};
  }
  std::expected<void, std::string> delete_entry(std::string_view name) override {
    entries.erase(std::string(name));
    return {};
  }

  std::map<std::string, std::string> entries;
  std::optional<std::string> failure;
};

}  // namespace fin_app::bank::doubles
