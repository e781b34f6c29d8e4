#pragma once
// What the fuzz targets share: the check that stops the run on a broken property, and a reader that
// takes a fuzz input from its front (small integers, flags, raw doubles). An exhausted input reads
// as zeros, so every byte string is a valid input and a seed written by hand means what it says.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zel::fuzz {

/// A property that must hold: libFuzzer reports the abort with the input that broke it.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    std::size_t remaining() const noexcept { return size_ - position_; }
    bool empty() const noexcept { return position_ >= size_; }

    std::uint8_t byte() noexcept { return position_ < size_ ? data_[position_++] : 0; }
    bool flag() noexcept { return (byte() & 1u) != 0; }
    // Little-endian; each part is read in its own statement (operand order is unspecified).
    std::uint16_t u16() noexcept
    {
        const std::uint32_t low = byte();
        const std::uint32_t high = byte();
        return static_cast<std::uint16_t>(low | high << 8);
    }
    std::uint32_t u32() noexcept
    {
        const std::uint32_t low = u16();
        const std::uint32_t high = u16();
        return low | high << 16;
    }
    std::uint64_t u64() noexcept
    {
        const std::uint64_t low = u32();
        const std::uint64_t high = u32();
        return low | high << 32;
    }
    /// Any 64-bit pattern as a double: NaNs, infinities and subnormals included.
    double anyDouble() noexcept
    {
        const std::uint64_t bits = u64();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    /// An integer in lo..hi (both included).
    std::int32_t inRange(std::int32_t lo, std::int32_t hi) noexcept
    {
        const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(hi) - lo) + 1u;
        return static_cast<std::int32_t>(static_cast<std::int64_t>(lo) + (span == 0 ? u32() : u32() % span));
    }

    /// The rest of the input.
    const std::uint8_t* rest(std::size_t& size) noexcept
    {
        size = remaining();
        const std::uint8_t* p = data_ + position_;
        position_ = size_;
        return p;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace zel::fuzz
