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
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/commands/app_handle.h"
#include "desktop/commands/blocking_pool.h"
#include "desktop/commands/command_message.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/tasks.h"
#include "fin_app/shared_app.h"
#include "fin_core/days.h"
#include "fin_core/fatal.h"
#include "fin_json/record.h"

namespace vantry_desktop_lib::frame {

// How an argument's reader names its kind in errors. An unsigned count read into std::size_t
// (the same type as std::uint64_t here) is "u64" unless its key says usize.
enum class ArgCodec : std::uint8_t { plain, usize };
inline constexpr ArgCodec usize = ArgCodec::usize;

// An argument key as a template argument: frame::app_command<&App::f, "accountId">(), or with
// its codec: frame::pure_command<&f, frame::Key{"runs", frame::usize}>().
template <std::size_t N>
struct Key {
  char text[N]{};
  ArgCodec codec = ArgCodec::plain;
  constexpr Key(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit by design
  constexpr Key(const char (&s)[N], ArgCodec c) : codec(c) { std::copy_n(s, N, text); }
  [[nodiscard]] constexpr std::string_view view() const { return {text, N - 1}; }
};

// One key as the readers see it.
struct KeySpec {
  std::string_view key;
  ArgCodec codec = ArgCodec::plain;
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
// "JSON error: {message}", the answer when a reply could not be written.
[[nodiscard]] std::string json_error_text(std::string_view message);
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

// --- The App of a handle-form body -------------------------------------------------------------

// A body looked for the App and it was never registered. On the blocking pool this is the
// body's panic ("task {n} panicked with message ..."); in a synchronous handler it ends the
// program.
class StateNotManaged : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The App registered with the handle; throws StateNotManaged with "state() called before
// manage() for fin_app::SharedApp" when there is none.
[[nodiscard]] fin_app::SharedApp& managed_app(AppHandle& app);

// A handle-form body's one App call: looks the App up through the handle, locks it, reads
// today's date once after locking (when the call takes it), calls, unlocks, and gives back the
// call's result, which must own its data.
//   return frame::with_app(app, [&](fin_app::App& a, fin_core::Day today) { ... });
template <class F>
decltype(auto) with_app(AppHandle& app, F&& call) {
  fin_app::SharedApp& shared = managed_app(app);
  auto guard = shared.lock();
  if constexpr (std::is_invocable_v<F, fin_app::App&, fin_core::Day>) {
    const fin_core::Day today = guard->today();
    return std::forward<F>(call)(*guard, today);
  } else {
    return std::forward<F>(call)(*guard);
  }
}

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
[[nodiscard]] fin_json::Status read_by_codec(const fin_json::Value& value, T& out, ArgCodec codec) {
  fin_json::ValueRoad road;
  if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (codec == ArgCodec::usize) return fin_json::UsizeCodec::from_value(value, out, road);
  } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
    if (codec == ArgCodec::usize) {
      return fin_json::OptionalOf<std::uint64_t, fin_json::UsizeCodec>::from_value(value, out,
                                                                                   road);
    }
  }
  return fin_json::Codec<T>::from_value(value, out, road);
}

template <class T>
[[nodiscard]] std::expected<T, std::string> read_arg(const CommandMessage& message, KeySpec spec) {
  const std::string_view key = spec.key;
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
  if (auto status = read_by_codec(*value, out, spec.codec); !status) {
    return std::unexpected(invalid_args_text(key, message.name, status.error().message));
  }
  return out;
}

// All page arguments in order; the first failure ends the reading with its text.
template <class... P, std::size_t... I>
[[nodiscard]] std::expected<std::tuple<stored_t<P>...>, std::string> read_args(
    const CommandMessage& message, const std::array<KeySpec, sizeof...(P)>& keys,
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
      const CommandMessage& message, const std::array<KeySpec, key_count>& keys) {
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

// A result the call already gave (the lock is released by now) as the answer's text: the JSON
// reply, or (unexpected) the error message.
template <class R>
[[nodiscard]] std::expected<std::string, std::string> reply_of(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) return std::unexpected(error_message(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return std::string("null");
    } else {
      return reply_text(*result);
    }
  } else {
    return reply_text(result);
  }
}

template <class R>
void answer(Resolver& resolver, R&& result) {
  auto reply = reply_of(std::forward<R>(result));
  if (reply) {
    resolver.resolve(std::move(*reply));
  } else {
    resolver.reject(reply.error());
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
inline constexpr std::array<KeySpec, sizeof...(Keys)> keys_of = {
    KeySpec{Keys.view(), Keys.codec}...};

// A handler that stopped on a fault: one record, and the fault text unless it had answered.
inline void answer_fault(CommandMessage& message) noexcept {
  log_fault(message.name);
  if (message.resolver.answered()) return;
  try {
    message.resolver.reject(fault_text(message.name));
  } catch (...) {
    // Nothing is left to answer with; the resolver tells its sender it was dropped.
  }
}

// Every form's handler: the form's steps, with a fault in them answered and logged. A body of
// the synchronous handle form that finds no App ends the program (set-up registers it before
// any command can come, so its absence is a fault of the program itself).
template <class Form, bool missing_app_is_fatal = false>
void run_guarded(AppHandle& app, CommandMessage& message) noexcept {
  try {
    Form::run(app, message);
  } catch (const StateNotManaged& missing) {
    if constexpr (missing_app_is_fatal) fin_core::fatal(missing.what());
    answer_fault(message);
  } catch (...) {
    answer_fault(message);
  }
}

template <class Form>
void run_sync(AppHandle& app, CommandMessage message) {
  run_guarded<Form, /*missing_app_is_fatal=*/true>(app, message);
}

template <class Form>
void spawn_task(AppHandle& app, CommandMessage message) {
  AppHandle* handle = &app;
  app.runtime().spawn(
      [handle, message = std::move(message)]() mutable { run_guarded<Form>(*handle, message); });
}

// --- What a handler tells about itself ----------------------------------------------------------

template <class T>
inline constexpr bool is_byte_list = std::is_same_v<T, std::vector<std::uint8_t>>;
template <class T>
inline constexpr bool is_sequence = false;
template <class U, class A>
inline constexpr bool is_sequence<std::vector<U, A>> = true;
template <class U, class C, class A>
inline constexpr bool is_sequence<std::set<U, C, A>> = true;
template <class U, class H, class E, class A>
inline constexpr bool is_sequence<std::unordered_set<U, H, E, A>> = true;
template <class A, class B>
inline constexpr bool is_sequence<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_pair = false;
template <class A, class B>
inline constexpr bool is_pair<std::pair<A, B>> = true;
template <class T>
inline constexpr bool is_mapping = false;
template <class K, class V, class C, class A>
inline constexpr bool is_mapping<std::map<K, V, C, A>> = true;
template <class K, class V, class H, class E, class A>
inline constexpr bool is_mapping<std::unordered_map<K, V, H, E, A>> = true;

template <class T>
inline constexpr bool always_false = false;

template <std::size_t N>
consteval std::array<char, N - 1> type_text(const char (&text)[N]) {
  std::array<char, N - 1> out{};
  std::copy_n(text, N - 1, out.begin());
  return out;
}

template <std::size_t N>
consteval std::array<char, N + 2> list_of(const std::array<char, N>& element) {
  std::array<char, N + 2> out{};
  std::copy_n(element.begin(), N, out.begin());
  out[N] = '[';
  out[N + 1] = ']';
  return out;
}

// The JSON type the reader of T takes (optional<T>: that of T); a list's is its element's
// followed by "[]".
template <class T>
consteval auto json_type_text() {
  if constexpr (is_optional<T>) {
    return json_type_text<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return type_text("boolean");
  } else if constexpr (std::is_integral_v<T>) {
    return type_text("integer");
  } else if constexpr (std::is_floating_point_v<T>) {
    return type_text("number");
  } else if constexpr (std::is_same_v<T, std::string>) {
    return type_text("string");
  } else if constexpr (std::is_same_v<T, fin_json::Value>) {
    return type_text("any");
  } else if constexpr (fin_json::DeclaredEnum<T>) {
    return type_text("string");
  } else if constexpr (is_byte_list<T>) {
    return type_text("bytes");
  } else if constexpr (is_sequence<T> && !is_pair<T>) {
    return list_of(json_type_text<typename T::value_type>());
  } else if constexpr (is_sequence<T>) {
    return type_text("array");
  } else if constexpr (is_mapping<T> || std::is_class_v<T>) {
    // Maps, declared and tagged records, and the few records with a codec of their own.
    return type_text("object");
  } else {
    static_assert(always_false<T>, "name the JSON type of this argument kind");
    return type_text("");
  }
}

template <class T>
inline constexpr auto json_type_storage = json_type_text<T>();

template <class T>
constexpr std::string_view json_type_of() {
  return {json_type_storage<T>.data(), json_type_storage<T>.size()};
}

template <class Values, Key... Keys>
struct ArgumentKeys;
template <class... V, Key... Keys>
struct ArgumentKeys<std::tuple<V...>, Keys...> {
  static constexpr std::array<ArgumentKey, sizeof...(V)> keys = {
      ArgumentKey{Keys.view(), json_type_of<V>(), is_optional<V>}...};
};

template <HandlerForm F, class Reader, Key... Keys>
inline constexpr HandlerSignature signature_of{
    F, ArgumentKeys<typename Reader::values, Keys...>::keys};

// --- Forms ------------------------------------------------------------------------------------

// The registered object, or null once the call is answered with the not-managed text.
template <class State>
[[nodiscard]] State* state_or_refuse(AppHandle& app, CommandMessage& message) {
  State* state = app.states().template get<State>();
  if (state == nullptr) message.resolver.reject(state_not_managed_text("state", message.name));
  return state;
}

// The page arguments, or none once the call is answered with the first failure's text.
template <class Reader, Key... Keys>
[[nodiscard]] std::optional<typename Reader::values> args_or_refuse(CommandMessage& message) {
  auto args = Reader::read(message, keys_of<Keys...>);
  if (!args) {
    message.resolver.reject(args.error());
    return std::nullopt;
  }
  return std::move(*args);
}

// A member of a registered, locked owner (the App): state, then the page arguments.
template <auto Member, Key... Keys>
struct LockedMember {
  using C = Callee<decltype(Member)>;
  using Holder = typename LockedBy<typename C::owner>::type;
  using Reader = ArgReader<typename C::params, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    Holder* holder = state_or_refuse<Holder>(app, message);
    if (holder == nullptr) return;
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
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
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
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
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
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
    State* state = state_or_refuse<State>(app, message);
    if (state == nullptr) return;
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
    call_and_answer(message.resolver, [&]() -> typename C::result {
      return std::apply([&](auto&&... values) { return Fn(*state, std::move(values)...); },
                        std::move(*args));
    });
  }
};

// --- The asynchronous forms ---------------------------------------------------------------------

// The reply of a joined body: its result's JSON form or error text, or the join failure's text
// after the fault record.
template <class R>
void answer_joined(CommandMessage& message, JoinOutcome<R>&& outcome) {
  if (!outcome) {
    record_task_fault(message.name, outcome.error());
    message.resolver.reject(join_failure_text(outcome.error()));
    return;
  }
  std::expected<std::string, std::string> reply;
  try {
    if constexpr (std::is_void_v<R>) {
      reply = std::string("null");
    } else {
      reply = reply_of(std::move(*outcome));
    }
  } catch (const std::exception& e) {
    message.resolver.reject(json_error_text(e.what()));
    return;
  }
  if (reply) {
    message.resolver.resolve(std::move(*reply));
  } else {
    message.resolver.reject(reply.error());
  }
}

// Hands the body to the blocking pool; the call is answered from there, once, when it ends.
template <class Body>
void hand_to_pool(AppHandle& app, CommandMessage& message, Body body) {
  using R = std::invoke_result_t<Body&>;
  app.blocking_pool().submit(std::move(body),
                             [message = std::move(message)](JoinOutcome<R> outcome) mutable {
                               answer_joined<R>(message, std::move(outcome));
                             });
}

template <class R>
struct ResultOf {
  using value = R;
};
template <class T, class E>
struct ResultOf<std::expected<T, E>> {
  using value = T;
};

// A result as a value or an error text.
template <class R>
[[nodiscard]] std::expected<typename ResultOf<std::remove_cvref_t<R>>::value, std::string>
as_result(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>) {
    if (!result) return std::unexpected(error_message(result.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return {};
    } else {
      return std::move(*result);
    }
  } else {
    return std::forward<R>(result);
  }
}

template <class Tuple>
inline constexpr bool starts_with_day = false;
template <class First, class... Rest>
inline constexpr bool starts_with_day<std::tuple<First, Rest...>> =
    std::is_same_v<std::remove_cvref_t<First>, fin_core::Day>;

template <class Tuple, bool drop>
using maybe_drop_first = std::conditional_t<drop, typename DropFirst<Tuple>::type, Tuple>;

template <class A, class B>
struct Concat;
template <class... A, class... B>
struct Concat<std::tuple<A...>, std::tuple<B...>> {
  using type = std::tuple<A..., B...>;
};

template <class C, bool is_member>
struct OwnerOf {
  using type = typename C::owner;
};
template <class C>
struct OwnerOf<C, false> {
  using type = std::remove_cvref_t<std::tuple_element_t<0, typename C::params>>;
};

// The read of a snapshot: an owner member (App::plan_input) or a function whose first parameter
// is the owner; then, optionally, today's date; then page arguments.
template <auto Read>
struct SnapshotRead {
  using C = Callee<decltype(Read)>;
  static constexpr bool is_member = std::is_member_function_pointer_v<decltype(Read)>;
  using after_owner = maybe_drop_first<typename C::params, !is_member>;
  using owner = typename OwnerOf<C, is_member>::type;
  static constexpr bool takes_day = starts_with_day<after_owner>;
  using page_params = maybe_drop_first<after_owner, takes_day>;

  template <class Guard, class... A>
  static typename C::result call(const Guard& guard, A&&... args) {
    if constexpr (takes_day) {
      const fin_core::Day today = guard->today();
      return std::invoke(Read, *guard, today, std::forward<A>(args)...);
    } else {
      return std::invoke(Read, *guard, std::forward<A>(args)...);
    }
  }
};

// The registered state, then the page arguments; on the pool: lock, read the inputs, unlock,
// compute on the owned inputs without the lock. The lock is waited for on the pool rather than
// on the runtime, so tasks behind a long import never hold up the runtime's few threads.
template <auto Read, auto Compute, Key... Keys>
struct Snapshot {
  using R = SnapshotRead<Read>;
  using Holder = typename LockedBy<typename R::owner>::type;
  using CC = Callee<decltype(Compute)>;
  using compute_params = typename DropFirst<typename CC::params>::type;
  static constexpr std::size_t read_count = std::tuple_size_v<typename R::page_params>;
  using Reader =
      ArgReader<typename Concat<typename R::page_params, compute_params>::type, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    Holder* holder = state_or_refuse<Holder>(app, message);
    if (holder == nullptr) return;
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
    hand_to_pool(app, message, [holder, values = std::move(*args)]() mutable {
      return body(*holder, values, std::make_index_sequence<read_count>{},
                  std::make_index_sequence<std::tuple_size_v<compute_params>>{});
    });
  }

  template <class Values, std::size_t... RI, std::size_t... CI>
  static auto body(Holder& holder, Values& values, std::index_sequence<RI...>,
                   std::index_sequence<CI...>)
      -> std::expected<typename ResultOf<typename CC::result>::value, std::string> {
    auto read = [&] {
      auto guard = holder.lock();
      return as_result(R::call(guard, std::move(std::get<RI>(values))...));
    }();  // unlocked here
    if (!read) return std::unexpected(std::move(read).error());
    return as_result(
        std::invoke(Compute, std::move(*read), std::move(std::get<read_count + CI>(values))...));
  }
};

// The page arguments, then on the pool the body with the application handle; the body locks the
// App through it (frame::with_app) for as long as its command needs it.
template <auto Body, Key... Keys>
struct LockedBody {
  using C = Callee<decltype(Body)>;
  using Reader = ArgReader<typename DropFirst<typename C::params>::type, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
    hand_to_pool(app, message, [handle = &app, values = std::move(*args)]() mutable {
      return std::apply([&](auto&&... v) ->
                        typename C::result { return Body(*handle, std::move(v)...); },
                        std::move(values));
    });
  }
};

// The page arguments, then the body on the pool with nothing but them.
template <auto Fn, Key... Keys>
struct PureBody {
  using C = Callee<decltype(Fn)>;
  using Reader = ArgReader<typename C::params, sizeof...(Keys)>;

  static void run(AppHandle& app, CommandMessage& message) {
    auto args = args_or_refuse<Reader, Keys...>(message);
    if (!args) return;
    hand_to_pool(app, message, [values = std::move(*args)]() mutable {
      return std::apply([&](auto&&... v) -> typename C::result { return Fn(std::move(v)...); },
                        std::move(values));
    });
  }
};

}  // namespace detail

// --- Registration -----------------------------------------------------------------------------

// The App state and page arguments: lock the App, call the member, unlock, answer.
template <auto Member, Key... Keys>
[[nodiscard]] CommandHandler app_command() {
  using Form = detail::LockedMember<Member, Keys...>;
  return CommandHandler{
      &detail::run_sync<Form>, false,
      &detail::signature_of<HandlerForm::synchronous, typename Form::Reader, Keys...>};
}

// No state: a pure computation or a service of its own.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler plain_command() {
  using Form = detail::Plain<Fn, Keys...>;
  return CommandHandler{
      &detail::run_sync<Form>, false,
      &detail::signature_of<HandlerForm::synchronous, typename Form::Reader, Keys...>};
}

// The application handle first, then the page arguments.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler handle_command() {
  using Form = detail::WithHandle<Fn, Keys...>;
  return CommandHandler{
      &detail::run_sync<Form>, false,
      &detail::signature_of<HandlerForm::synchronous, typename Form::Reader, Keys...>};
}

// A registered object first (found by its type), then the page arguments.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler state_command() {
  using Form = detail::WithState<Fn, Keys...>;
  return CommandHandler{
      &detail::run_sync<Form>, false,
      &detail::signature_of<HandlerForm::synchronous, typename Form::Reader, Keys...>};
}

// An asynchronous command: the spawner returns at once; on the runtime the task reads the
// arguments, calls Fn(app, args...) and answers exactly once. A task that stops on a fault
// answers with the fault text.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler task_command() {
  using Form = detail::WithHandle<Fn, Keys...>;
  return CommandHandler{
      &detail::spawn_task<Form>, true,
      &detail::signature_of<HandlerForm::asynchronous, typename Form::Reader, Keys...>};
}

// The four forms of the asynchronous commands. Each spawns a task and returns at once; the task
// reads the state (snapshot) and the page arguments in order, then hands the long work to the
// blocking pool, and the call is answered once from there: the result's JSON form, its error
// text, or "task {n} panicked with message ...", "task {n} panicked", "task {n} was cancelled".
// A body that throws is recorded as a fault of the command. Dialog and updater handlers are
// task_command above: their task waits for the picker or the updater and never locks the App.

// Snapshot: Read is an App member (or a function of App&) taking, optionally, today's date
// (read after locking) and the first page arguments, giving the owned inputs (a refusal is the
// answer, and nothing is computed); Compute takes the inputs and the remaining arguments and runs
// without the lock.
//   frame::snapshot_command<&App::plan_input, &fin_plan::run_plan, Key{"runs", usize}>()
template <auto Read, auto Compute, Key... Keys>
[[nodiscard]] CommandHandler snapshot_command() {
  using Form = detail::Snapshot<Read, Compute, Keys...>;
  return CommandHandler{
      &detail::spawn_task<Form>, true,
      &detail::signature_of<HandlerForm::snapshot, typename Form::Reader, Keys...>};
}

// Locked body: Body(AppHandle&, args...) on the pool; it takes the App through frame::with_app.
// A missing App is its panic.
template <auto Body, Key... Keys>
[[nodiscard]] CommandHandler locked_body_command() {
  using Form = detail::LockedBody<Body, Keys...>;
  return CommandHandler{
      &detail::spawn_task<Form>, true,
      &detail::signature_of<HandlerForm::asynchronous, typename Form::Reader, Keys...>};
}

// Pure: Fn(args...) on the pool, touching no stored data.
template <auto Fn, Key... Keys>
[[nodiscard]] CommandHandler pure_command() {
  using Form = detail::PureBody<Fn, Keys...>;
  return CommandHandler{
      &detail::spawn_task<Form>, true,
      &detail::signature_of<HandlerForm::asynchronous, typename Form::Reader, Keys...>};
}

}  // namespace vantry_desktop_lib::frame
