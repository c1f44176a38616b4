#include "ve/core/undo.hpp"

#include <bit>
#include <cstddef>
#include <cstring>

namespace ve::core {

namespace {

// SipHash with one compression and three finalisation rounds, fed in pieces.
class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(const unsigned char* data, std::size_t size) noexcept {
        length_ += size;
        if (tail_size_ > 0) {
            while (tail_size_ < 8 && size > 0) {
                tail_ |= std::uint64_t{*data++} << (8 * tail_size_++);
                --size;
            }
            if (tail_size_ < 8) return;
            compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
        for (; size >= 8; data += 8, size -= 8) compress(load_le(data));
        for (std::size_t i = 0; i < size; ++i) tail_ |= std::uint64_t{data[i]} << (8 * i);
        tail_size_ = size;
    }

    std::uint64_t finish() noexcept {
        const std::uint64_t last = tail_ | (length_ << 56);
        compress(last);
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    static std::uint64_t load_le(const unsigned char* p) noexcept {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
        return v;
    }

    void compress(std::uint64_t m) noexcept {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }

    void round() noexcept {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::size_t tail_size_ = 0;
    std::uint64_t length_ = 0;  // only its low byte enters the hash
};

const unsigned char* bytes_of(std::string_view s) noexcept {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::uint64_t siphash_1_3(std::uint64_t k0, std::uint64_t k1, std::string_view message) noexcept {
    SipHash13 h(k0, k1);
    h.write(bytes_of(message), message.size());
    return h.finish();
}

std::uint64_t UndoSystem::hash_string(std::string_view text) noexcept {
    // The trailing 0xFF keeps a text apart from any text it is a prefix of
    // once several are hashed in one stream; it is part of the hash's definition.
    static constexpr unsigned char terminator = 0xff;
    SipHash13 h(0, 0);
    h.write(bytes_of(text), text.size());
    h.write(&terminator, 1);
    return h.finish();
}

}  // namespace ve::core
