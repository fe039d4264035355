#pragma once

// The room a growing block of the toolkit gets.
//
// A block sized to exactly what it holds moves with every unit added: an
// allocator that cannot grow a block in place copies it each time, and n
// appends copy O(n^2) bytes. Rounding the room up to a step that grows with
// the block bounds the moves: from 8 units on, a block that grows one unit at
// a time is reallocated at most four times per doubling (amortised constant
// time per append) and never holds more than a quarter beyond what it needs.
// The room is a function of the size alone, so a block holds no capacity of
// its own and equal sizes always get equal room.

#include <algorithm>
#include <bit>
#include <cstdint>

// n (>= 0) rounded up to a multiple of the larger of smallestStep and a
// quarter of n's highest power of two.
constexpr std::uint64_t btGrowthRoom(std::uint64_t n, std::uint64_t smallestStep) {
  const std::uint64_t step = std::max(smallestStep, std::bit_floor(n) / 4);
  return (n + step - 1) / step * step;
}
