#pragma once

// The frame of every command handler written as one declaration: which callee it reaches and the
// camelCase keys of the callee's page arguments, in the callee's parameter order.
//
//   handlers.add("set_opening_balance",
//                frame::app_command<&fin_app::App::set_opening_balance, "accountId", "cents">());
//
// The frame reads the arguments from the payload by key, in order, stopping at the first that
// fails (nothing is locked or called then); locks the App for the one call; and answers after
// unlocking: the result's JSON form through the record writers, or the error message as a JSON
// string. A callee that throws (a fault in the code, never the user's doing) is answered with a
// fixed error text, its lock already released, and leaves no trace of its arguments in the log.
//
// Include this header only in the source files that register handlers: it pulls in the record
// codecs and the App.

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "desktop/commands/app_handle.h"
#include "desktop/commands/command_message.h"
#include "desktop/commands/dispatch.h"
#include "fin_app/shared_app.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib::frame {

// An argument key as a template argument: frame::app_command<&App::f, "accountId">().
template <std::size_t N>
struct Key {
  char text[N]{};
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// --- Texts ------------------------------------------------------------------------------------

// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command,
                                            std::string_view reason);
// "command {command} missing required key {key}"
[[nodiscard]] std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
[[nodiscard]] std::string bytes_payload_text(std::string_view command, std::string_view key);
// "state not managed for field `{field}` on command `{command}`. You must call `.manage()`
// before using this command"
[[nodiscard]] std::string state_not_managed_text(std::string_view field, std::string_view command);
// The answer of a command whose handler stopped on a fault.
[[nodiscard]] std::string fault_text(std::string_view command);
// One error record naming the command, nothing of its arguments or of the fault's own text
// (which may quote them).
void log_fault(std::string_view command) noexcept;

// The registered object that guards an owner type for one call at a time: its lock() gives a
// guard whose operator* is the owner. The App is guarded by fin_app::SharedApp.
template <class Owner>
struct LockedBy;
template <>
struct LockedBy<fin_app::App> {
  using type = fin_app::SharedApp;
};

namespace detail {

// What a parameter is read into: text views are read into texts of their own.
template <class P>
struct Stored {
  using type = P;
};
template <>
struct Stored<std::string_view> {
  using type = std::string;
};
template <>
struct Stored<std::optional<std::string_view>> {
  using type = std::optional<std::string>;
};
template <class P>
using stored_t = typename Stored<std::remove_cvref_t<P>>::type;

template <class F>
struct Callee;
template <class R, class... A>
struct Callee<R (*)(A...)> {
  using result = R;
  using params = std::tuple<A...>;
};
template <class R, class... A>
struct Callee<R (*)(A...) noexcept> : Callee<R (*)(A...)> {};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...)> {
  using result = R;
  using owner = C;
  using params = std::tuple<A...>;
};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...) const> : Callee<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...) noexcept> : Callee<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...) const noexcept> : Callee<R (C::*)(A...)> {};

// The parameters after the first (the handle or the registered state).
template <class Tuple>
struct DropFirst;
template <class First, class... Rest>
struct DropFirst<std::tuple<First, Rest...>> {
  using type = std::tuple<Rest...>;
};

template <class T>
inline constexpr bool is_optional = false;
template <class U>
inline constexpr bool is_optional<std::optional<U>> = true;

template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

// Reads one argument by its key. Absent: none for an optional kind, else the missing-key text.
// The reader's own errors are wrapped in the invalid-args text.
template <class T>
[[nodiscard]] std::expected<T, std::string> read_arg(const CommandMessage& message,
                                                     std::string_view key) {
  if (std::holds_alternative<RawBytes>(message.payload)) {
    return std::unexpected(
        invalid_args_text(key, message.name, bytes_payload_text(message.name, key)));
  }
  // A payload that is no object has no keys; find() gives null for it.
  const fin_json::Value* value = std::get<fin_json::Value>(message.payload).find(key);
  if (value == nullptr) {
    if constexpr (is_optional<T>) {
      return T{};
    } else {
      return std::unexpected(
          invalid_args_text(key, message.name, missing_key_text(message.name, key)));
    }
  }
  T out{};
  fin_json::ValueRoad road;
  if (auto status = fin_json::Codec<T>::from_value(*value, out, road); !status) {
    return std::unexpected(invalid_args_text(key, message.name, status.error().message));
  }
  return out;
}

// All page arguments in order; the first failure ends the reading with its text.
template <class... P, std::size_t... I>
[[nodiscard]] std::expected<std::tuple<stored_t<P>...>, std::string> read_args(
    const CommandMessage& message, const std::array<std::string_view, sizeof...(P)>& keys,
    std::index_sequence<I...>) {
  std::tuple<std::optional<stored_t<P>>...> slots;
  std::string error;
  const bool all = ([&] {
    auto arg = read_arg<stored_t<P>>(message, keys[I]);
    if (!arg) {
      error = std::move(arg).error();
      return false;
    }
    std::get<I>(slots).emplace(std::move(*arg));
    return true;
  }() && ...);
  if (!all) return std::unexpected(std::move(error));
  return std::tuple<stored_t<P>...>(std::move(*std::get<I>(slots))...);
}

template <class Params, std::size_t key_count>
struct ArgReader;
template <class... P, std::size_t key_count>
struct ArgReader<std::tuple<P...>, key_count> {
  static_assert(sizeof...(P) == key_count, "one key for each page argument of the callee");
  using values = std::tuple<stored_t<P>...>;
  [[nodiscard]] static std::expected<values, std::string> read(
      const CommandMessage& message, const std::array<std::string_view, key_count>& keys) {
    return read_args<P...>(message, keys, std::index_sequence_for<P...>{});
  }
};

template <class E>
[[nodiscard]] std::string error_message(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    return std::string(error);
  } else {
    return error.text();  // fin_db::DbError, fin_json::Error
  }
}

template <class T>
[[nodiscard]] std::string reply_text(const T& value) {
  return fin_json::json_to_text(value);
}

// Answers with a result the call already gave (the lock is released by now).
template <class R>
void answer(Resolver& resolver, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) {
      resolver.reject(error_message(result.error()));
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      resolver.resolve("null");
    } else {
      resolver.resolve(reply_text(*result));
    }
  } else {
    resolver.resolve(reply_text(result));
  }
}

// Runs the call (which holds whatever lock it takes only while it runs), then answers.
template <class Call>
void call_and_answer(Resolver& resolver, Call&& call) {
  using R = std::invoke_result_t<Call&>;
  if constexpr (std::is_void_v<R>) {
    call();
    resolver.resolve("null");
  } else {
    answer(resolver, call());
  }
}

template <Key... Keys>
inline constexpr std::array<std::string_view, sizeof...(Keys)> keys_of = {Keys.view()...};

// Every form's handler: the form's steps, with a fault in them answered and logged.
template <class Form>
void run_guarded(AppHandle& app, CommandMessage& message) noexcept {
  try {
    Form::run(app, message);
  } catch (...) {
    log_fault(message.name);
    if (!message.resolver.answered()) {
      try {
        message.resolver.reject(fault_text(message.name));
      } catch (...) {
        // Nothing is left to answer with; the resolver tells its sender it was dropped.
      }
    }
  }
}

template <class Form>
void run_sync(AppHandle& app, CommandMessage message) {
  run_guarded<Form>(app, message);
}

template <class Form>
void spawn_task(AppHandle& app, CommandMessage message) {
  AppHandle* handle = &app;
  app.runtime().spawn(
      [handle, message = std::move(message)]() mutable { run_guarded<Form>(*handle, message); });
}

// --- Forms ------------------------------------------------------------------------------------

// A member of a registered, locked owner (the App): state, then the page arguments.
template <auto Member, Key... Keys>
struct LockedMember {
  using C = Callee<decltype(Member)>;
  using Holder = typename LockedBy<typename C::owner>::type;
  using Reader = ArgReader<typename C::params, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    Holder* holder = app.states().template get<Holder>();
    if (holder == nullptr) {
      message.resolver.reject(state_not_managed_text("state", message.name));
      return;
    }
    auto args = Reader::read(message, keys_of<Keys...>);
    if (!args) {
      message.resolver.reject(args.error());
      return;
    }
    call_and_answer(message.resolver, [&]() -> typename C::result {
      auto guard = holder->lock();
      return std::apply(
          [&](auto&&... values) ->
          typename C::result { return std::invoke(Member, *guard, std::move(values)...); },
          std::move(*args));
    });
  }
};

// A function of the page arguments alone.
template <auto Fn, Key... Keys>
struct Plain {
  using C = Callee<decltype(Fn)>;
  using Reader = ArgReader<typename C::params, sizeof...(Keys)>;

  static void run(AppHandle&, CommandMessage& message) {
    auto args = Reader::read(message, keys_of<Keys...>);
    if (!args) {
      message.resolver.reject(args.error());
      return;
    }
    call_and_answer(message.resolver, [&]() -> typename C::result {
      return std::apply([&](auto&&... values) { return Fn(std::move(values)...); },
                        std::move(*args));
    });
  }
};

// A function of the application handle and the page arguments.
template <auto Fn, Key... Keys>
struct WithHandle {
  using C = Callee<decltype(Fn)>;
  using Reader = ArgReader<typename DropFirst<typename C::params>::type, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    auto args = Reader::read(message, keys_of<Keys...>);
    if (!args) {
      message.resolver.reject(args.error());
      return;
    }
    call_and_answer(message.resolver, [&]() -> typename C::result {
      return std::apply([&](auto&&... values) { return Fn(app, std::move(values)...); },
                        std::move(*args));
    });
  }
};

// A function of a registered object (the locked App holder for an out-of-line body, the model
// download state, ...) and the page arguments. The function does its own locking.
template <auto Fn, Key... Keys>
struct WithState {
  using C = Callee<decltype(Fn)>;
  using State = std::remove_cvref_t<std::tuple_element_t<0, typename C::params>>;
  using Reader = ArgReader<typename DropFirst<typename C::params>::type, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    State* state = app.states().template get<State>();
    if (state == nullptr) {
      message.resolver.reject(state_not_managed_text("state", message.name));
      return;
    }
    auto args = Reader::read(message, keys_of<Keys...>);
    if (!args) {
      message.resolver.reject(args.error());
      return;
    }
    call_and_answer(message.resolver, [&]() -> typename C::result {
      return std::apply([&](auto&&... values) { return Fn(*state, std::move(values)...); },
                        std::move(*args));
    });
  }
};

}  // namespace detail

// --- Registration -----------------------------------------------------------------------------

// The App state and page arguments: lock the App, call the member, unlock, answer.
template <auto Member, Key... Keys>
[[nodiscard]] CommandHandler app_command() {
  return CommandHandler{&detail::run_sync<detail::LockedMember<Member, Keys...>>, false};
}

// No state: a pure computation or a service of its own.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler plain_command() {
  return CommandHandler{&detail::run_sync<detail::Plain<Fn, Keys...>>, false};
}

// The application handle first, then the page arguments.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler handle_command() {
  return CommandHandler{&detail::run_sync<detail::WithHandle<Fn, Keys...>>, false};
}

// A registered object first (found by its type), then the page arguments.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler state_command() {
  return CommandHandler{&detail::run_sync<detail::WithState<Fn, Keys...>>, false};
}

// An asynchronous command: the spawner returns at once; on the runtime the task reads the
// arguments, calls Fn(app, args...) and answers exactly once. A task that stops on a fault
// answers with the fault text.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler task_command() {
  return CommandHandler{&detail::spawn_task<detail::WithHandle<Fn, Keys...>>, true};
}

}  // namespace vantry_desktop_lib::frame
