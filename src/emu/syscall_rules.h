// The unpacking rule of the system-call table as a template, for the modules that serve rows:
// `emu::syscall_install(emu::row::name, emu::by_rule<&module::native>)`. Parameter k comes from
// R(4 + k), then stack word k - 4; a pointer parameter is the game address through game_to_host,
// checked to reach guest memory; any other parameter is the word (registers with the fill-pattern
// test).
// A pointer result must be guest memory and becomes its guest address; void gives 0.
// Rows with callbacks, variadic arguments or other departures from the rule need their own
// handler; the helpers below give what such a handler reads.
#pragma once

#include <bit>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/guest_memory.h"
#include "emu/bridge.h"
#include "emu/native_entry.h"
#include "emu/sh4.h"

namespace emu {

// ---- Helpers for rows with handlers of their own ------------------------------------------------

// A game callback in register n, as the native thunk that runs it (register_game_callback under
// `name`); null for address 0 or when every callback slot is taken.
GameCallbackThunk get_callback_param(Sh4Context* ctx, int n, const char* name);

// The value words of a variadic row, from stack word `first_stack_word` on. The original passed
// seven; a double takes two words, so formats with several doubles ran past them and printed
// garbage. We read up to 16, stopping (zeros) where the stack's mapped memory ends.
constexpr int kVariadicWords = 16;
void read_variadic_words(Sh4Context* ctx, int first_stack_word, u32* words, int count);

// A word of a game record that holds a game address, as its host address (game_to_host).
u32 host_word(Sh4Context* ctx, u32 word);

namespace rules {

template <class T>
T unpack(Sh4Context* ctx, int k) {
  if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    static_assert(!std::is_function_v<Pointee>, "a callback parameter needs a handler of its own");
    u32 address = get_ptr_arg(ctx, k);
    if (!address) return nullptr;
    // The native reaches the object through a typed pointer, so it must be aligned for it.
    if constexpr (std::is_void_v<Pointee>) return static_cast<T>(guest::checked_host_ptr(address, 1));
    else return guest::host_as<Pointee>(address);
  } else if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(get_arg(ctx, k));
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "parameters are words, pointers or floats");
    return static_cast<T>(get_arg(ctx, k));
  }
}

template <class R>
u32 pack(R value) {
  if constexpr (std::is_pointer_v<R>) {
    return value ? guest::to_guest(value) : 0;  // a host pointer outside guest memory faults the call
  } else if constexpr (std::is_same_v<R, float>) {
    return std::bit_cast<u32>(value);
  } else {
    return static_cast<u32>(value);
  }
}

template <class F>
struct Traits;
template <class R, class... A>
struct Traits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};

template <auto F, size_t... K>
u32 call([[maybe_unused]] Sh4Context* ctx, std::index_sequence<K...>) {
  using T = Traits<decltype(F)>;
  // Braced initialisation reads the arguments in order, so fill-pattern warnings come in order.
  std::tuple<std::tuple_element_t<K, typename T::Args>...> args{unpack<std::tuple_element_t<K, typename T::Args>>(ctx, int(K))...};
  if constexpr (std::is_void_v<typename T::Result>) {
    std::apply(F, args);
    return 0;
  } else {
    return pack(std::apply(F, args));
  }
}

}  // namespace rules

template <auto F>
u32 by_rule(Sh4Context* ctx) {
  using T = rules::Traits<decltype(F)>;
  return rules::call<F>(ctx, std::make_index_sequence<std::tuple_size_v<typename T::Args>>());
}

}  // namespace emu
