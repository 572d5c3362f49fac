// The fuzzer's host side: the input bytes, its two GL contexts, and the call inputs made from the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ffgl/FFGL.h"
#include "ffgl/ParamQueries.h"
#include "host/lib/GLContext.h"
#include "host/lib/HostFramebuffer.h"
#include "host/lib/InputTexture.h"

extern "C" FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID instance);

namespace fuzz {

using namespace ffgl;

inline constexpr int kHostSize = 24;  // the host's frame buffer; viewports may claim anything

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t u8() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
    return v;
  }
  // Parameter and clock values, with the awkward ones often.
  float value() {
    switch (u8() % 10) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -std::numeric_limits<float>::infinity();
      case 3: return 3.0e38f;
      case 4: return -3.0e38f;
      case 5: return std::numeric_limits<float>::denorm_min();
      case 6: {
        const std::uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      default: return u8() / 64.0f - 1.0f;  // -1 .. 3: ranges, options, a bit beyond
    }
  }
  // Sizes: mostly small, sometimes zero, one, past any texture limit or absurd.
  std::uint32_t size() {
    switch (u8() % 12) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 0xFFFFFFFFu;
      case 3: return 0x80000000u;
      case 4: return 20000;
      case 5: return 1 + u8() * 4;  // up to about 1000
      default: return 1 + u8() % 64;
    }
  }
  std::uint32_t index() {
    const std::uint8_t sel = u8();
    if (sel < 200) return sel % 32;  // around the 23 parameters
    return sel == 255 ? 0xFFFFFFFFu : u32();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// One GL context with the host's frame buffer and two input textures in it.
struct HostSide {
  std::unique_ptr<quorhost::GLContext> context;
  std::unique_ptr<quorhost::HostFramebuffer> target;
  std::unique_ptr<quorhost::InputTexture> inputs[2];
};

struct World {
  HostSide sides[2];
};

// Made on first use, with an instance in each context that keeps the programs compiled.
World& TheWorld();

// A call's input made the way plugMain makes its answers: a number, a pointer, a float's bits.
inline FFMixed Value(std::uint32_t v) { return answer::Result(v); }
using answer::Pointer;
inline FFMixed FloatBits(float f) { return answer::FloatResult(f); }

// Heap blocks of exactly the size a struct or buffer claims, so that any read or write past
// it is caught; freed after each call.
class Arena {
 public:
  template <typename T>
  T* make(const T& value) {
    blocks_.emplace_back(new std::uint8_t[sizeof(T)]);
    std::memcpy(blocks_.back().get(), &value, sizeof(T));
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  char* buffer(std::size_t size) {
    blocks_.emplace_back(new std::uint8_t[size == 0 ? 1 : size]);
    std::memset(blocks_.back().get(), 'x', size == 0 ? 1 : size);
    return reinterpret_cast<char*>(blocks_.back().get());
  }
  // A NUL-terminated text of 0..40 characters.
  const char* text(Bytes& in) {
    const std::size_t length = in.u8() % 41;
    char* out = buffer(length + 1);
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(in.u8() | 1);
    out[length] = '\0';
    return out;
  }
  void clear() { blocks_.clear(); }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

// The input of one call: values for the codes that take values, null or a struct for the
// codes that take pointers (a host never hands a number where a pointer belongs).
FFMixed Input(FFUInt32 code, Bytes& in, Arena& arena, const HostSide* side);

}  // namespace fuzz
