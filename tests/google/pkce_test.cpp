// The proof key sent with Google's authorization request (S256): the
// challenge is the unpadded base64url form of the verifier's SHA-256. The
// expected values were worked out apart from this code.
#include "google/oauth_flow.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kavri::google {
namespace {

// Checks the three steps behind the proof key: random_urlsafe draws a verifier, pkce_challenge
// hashes it, and base64url writes bytes as text. The first two tests compare fixed inputs with
// fixed results. Random values have no fixed result, so the last test checks their length,
// alphabet and distinctness instead.
TEST(Pkce, ChallengeIsTheUnpaddedBase64urlOfTheVerifiersSha256) {
    struct Case {
        const char* name;
        std::string verifier;
        std::string challenge;
    };
    const std::vector<Case> cases = {
        {"the standard's own example", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
        {"the longest verifier allowed", std::string(128, 'A'), "tqw8wQOGMxx2XwTwQcFH0PJ48q7Y6qAh4tAFf8b2_54"},
        {"every kind of character allowed", "abc-._~XYZ0123456789abcdefghijklmnopqrstuvwxyz", "EEjykcMDCyuvsR3jHIG2uaAwPn2DjVYHwtkfwu3slQw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pkce_challenge(c.verifier), c.challenge);
    }
}

TEST(Pkce, Base64urlUsesTheUrlAlphabetWithoutPadding) {
    const unsigned char standard_octets[] = {116, 24,  223, 180, 151, 153, 224, 37, 79, 250, 96,
                                             125, 216, 173, 187, 186, 22,  212, 37, 77, 105, 214,
                                             191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Bits are taken six at a time and the last group is filled with zeros: ff fe gives 63, 63,
    // 56, which is "__4". The bytes fb ff bf give 62, 63, 62, 63 and so cover both "-" and "_".
    // The zero byte is built with a count because a plain literal would end at it.
    const std::vector<Case> cases = {
        {"", ""},
        {std::string(1, '\0'), "AA"},
        {"\xff\xfe", "__4"},
        {"\xfb\xff\xbf", "-_-_"},
        {std::string(reinterpret_cast<const char*>(standard_octets), sizeof standard_octets),
         "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64url(c.bytes), c.text);
    }
}

// Drawn on several threads at once, as sign-in attempts may be.
TEST(Pkce, RandomValuesAreFreshAndOfTheAllowedShape) {
    std::mutex mutex;
    std::vector<std::string> drawn;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // Drawn before the lock is taken, so the calls really can overlap; the mutex
                // guards the list alone.
                std::string value = random_urlsafe(32);
                std::lock_guard<std::mutex> lock(mutex);
                drawn.push_back(std::move(value));
            }
        });
    }
    // After the joins no thread writes to the list, so it is read without the lock.
    for (auto& thread : threads) thread.join();
    const std::set<std::string> distinct(drawn.begin(), drawn.end());
    // A set drops duplicates, so equal sizes mean that the 8 × 50 = 400 values all differ.
    EXPECT_EQ(distinct.size(), drawn.size());
    for (const auto& value : drawn) {
        // 32 bytes are 256 bits, which need 43 characters of 6 bits when no padding is added.
        ASSERT_EQ(value.size(), 43u) << value;
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos)
            << value;
    }
}

}  // namespace
}  // namespace kavri::google
