#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <random>
#include <string>

#include "ve/core/undo.hpp"

namespace ve::core {
namespace {

// OpenSSL's SIPHASH MAC with one compression and three finalisation rounds.
std::uint64_t openssl_siphash_1_3(const std::array<unsigned char, 16>& key, std::string_view message) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EXPECT_NE(mac, nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    unsigned int c_rounds = 1, d_rounds = 3;
    std::size_t size = 8;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    unsigned char out[8] = {};
    std::size_t out_len = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key.data(), key.size(), params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, out, &out_len, sizeof out), 1);
    EXPECT_EQ(out_len, 8u);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | out[i];  // little-endian output
    return v;
}

std::uint64_t le_word(const std::array<unsigned char, 16>& key, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | key[at + static_cast<std::size_t>(i)];
    return v;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(UndoHashTest, SipHashMatchesOpenSslForEveryTailLengthAndKey) {
    std::mt19937_64 rng(42);
    for (std::size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 255, 256, 257, 1000, 65537}) {
        const std::string message = random_bytes(rng, len);
        std::array<unsigned char, 16> key{};
        EXPECT_EQ(siphash_1_3(0, 0, message), openssl_siphash_1_3(key, message)) << len;
        for (auto& b : key) b = static_cast<unsigned char>(rng());
        EXPECT_EQ(siphash_1_3(le_word(key, 0), le_word(key, 8), message), openssl_siphash_1_3(key, message)) << len;
    }
}

TEST(UndoHashTest, HashStringIsSipHashOfTheTextAndAnFfByte) {
    const std::array<unsigned char, 16> zero{};
    std::mt19937_64 rng(7);
    for (std::size_t len : {0, 1, 6, 7, 8, 15, 16, 100, 4096}) {
        const std::string text = random_bytes(rng, len);
        EXPECT_EQ(UndoSystem::hash_string(text), openssl_siphash_1_3(zero, text + '\xff')) << len;
    }
    // The empty text hashes the single byte 0xFF; the value is the same everywhere.
    EXPECT_EQ(UndoSystem::hash_string(""), openssl_siphash_1_3(zero, "\xff"));
    EXPECT_EQ(UndoSystem::hash_string(""), UndoSystem::hash_string(std::string_view()));
}

TEST(UndoHashTest, TextsDifferingInOneByteHashApart) {
    const std::string base = R"({"id":"s","name":"Sequence 1","frame_rate":24.0})";
    const std::uint64_t h = UndoSystem::hash_string(base);
    for (std::size_t i = 0; i < base.size(); ++i) {
        std::string changed = base;
        changed[i] ^= 0x01;
        EXPECT_NE(UndoSystem::hash_string(changed), h) << i;
    }
    EXPECT_NE(UndoSystem::hash_string(base + " "), h);
    EXPECT_NE(UndoSystem::hash_string(base.substr(1)), h);
}

}  // namespace
}  // namespace ve::core
