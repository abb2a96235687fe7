// Typed access to memory-mapped registers.
//
// A RegisterField names a run of bits in a 32-bit register by position and width, as the
// reference manual draws them; call sites then say which field they touch instead of
// spelling out masks. A peripheral instance is a constexpr object that converts to a pointer
// to its register block, so `I2C1->CR1` and `hi2c->Instance == I2C1` read as usual without a
// macro and without a run-time constructor.
#ifndef REGISTER_ACCESS_H
#define REGISTER_ACCESS_H

#include <cstdint>

struct RegisterField {
  uint32_t position;
  uint32_t width;

  constexpr uint32_t mask() const {
    return (width >= 32u ? 0xFFFFFFFFu : ((1u << width) - 1u)) << position;
  }
  // The field's value placed at its position; bits that do not fit are dropped.
  constexpr uint32_t encode(uint32_t value) const { return (value << position) & mask(); }
  constexpr uint32_t decode(uint32_t register_value) const {
    return (register_value & mask()) >> position;
  }
  // The largest value the field holds.
  constexpr uint32_t max_value() const { return mask() >> position; }
};

// A one-bit field.
constexpr RegisterField register_bit(uint32_t position) { return RegisterField{position, 1u}; }

// The union of several fields' masks, for a single write that sets or clears them together.
template <typename... Fields>
constexpr uint32_t mask_of(Fields... fields) {
  return (fields.mask() | ... | 0u);
}

// True when any bit of the field is set in a plain (non-register) word.
constexpr bool has_any(uint32_t word, RegisterField field) { return (word & field.mask()) != 0u; }

inline uint32_t read_field(const volatile uint32_t& reg, RegisterField field) {
  return field.decode(reg);
}

// True when any bit of the field is set (for a one-bit field: when the bit is set).
inline bool is_set(const volatile uint32_t& reg, RegisterField field) {
  return (reg & field.mask()) != 0u;
}

// Read-modify-write of the bits in `mask`, which take the corresponding bits of `bits`.
inline void modify_bits(volatile uint32_t& reg, uint32_t mask, uint32_t bits) {
  reg = (reg & ~mask) | (bits & mask);
}

inline void write_field(volatile uint32_t& reg, RegisterField field, uint32_t value) {
  modify_bits(reg, field.mask(), field.encode(value));
}

inline void set_bits(volatile uint32_t& reg, uint32_t mask) { reg = reg | mask; }
inline void clear_bits(volatile uint32_t& reg, uint32_t mask) { reg = reg & ~mask; }
// Sets the bits in `mask` when `on`, clears them otherwise.
inline void assign_bits(volatile uint32_t& reg, uint32_t mask, bool on) {
  modify_bits(reg, mask, on ? mask : 0u);
}
inline void set_field(volatile uint32_t& reg, RegisterField field) { set_bits(reg, field.mask()); }
inline void clear_field(volatile uint32_t& reg, RegisterField field) {
  clear_bits(reg, field.mask());
}

template <typename Registers, uintptr_t base_address>
struct MappedPeripheral {
  static constexpr uintptr_t address = base_address;

  Registers* get() const { return reinterpret_cast<Registers*>(address); }
  Registers* operator->() const { return get(); }
  operator Registers*() const { return get(); }
};

#endif
