// SHA-1 and MD5 against the published answers (FIPS 180 examples for SHA-1, RFC 1321's suite
// for MD5), whole and in pieces that end on and beside the 64-byte block and the 56-byte
// padding boundary, and the hex text of digests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hash/hash.h"

namespace pelmora {
namespace {

struct KnownAnswer {
  const char* what;
  std::string message;
  const char* sha1;
  const char* md5;
};

std::vector<KnownAnswer> known_answers() {
  return {
      {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "900150983cd24fb0d6963f7d28e17f72"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
      {"a million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
}

const uint8_t* bytes_of(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

/// Feeds `message` to a fresh hasher in pieces of the given lengths, cycled, and returns the
/// digest's hex text.
template <typename Hasher, typename Digest>
std::string in_pieces(const std::string& message, const std::vector<size_t>& pieces) {
  Hasher h;
  size_t at = 0;
  for (size_t k = 0; at < message.size(); ++k) {
    const size_t n = std::min(pieces[k % pieces.size()], message.size() - at);
    h.update(bytes_of(message) + at, n);
    at += n;
  }
  Digest d{};
  EXPECT_TRUE(h.finish(d));
  return to_hex(d);
}

TEST(Digests, KnownAnswersInOneGo) {
  for (const KnownAnswer& k : known_answers()) {
    Sha1Digest s{};
    Md5Digest m{};
    ASSERT_TRUE(sha1_of(bytes_of(k.message), k.message.size(), s)) << k.what;
    ASSERT_TRUE(md5_of(bytes_of(k.message), k.message.size(), m)) << k.what;
    EXPECT_EQ(to_hex(s), k.sha1) << k.what;
    EXPECT_EQ(to_hex(m), k.md5) << k.what;
  }
}

TEST(Digests, KnownAnswersInAwkwardPieces) {
  // Pieces that leave the block buffer empty, one short of the padding boundary, on it, one
  // short of a block, a block and one more, and empty pieces in between.
  const std::vector<size_t> pieces = {1, 0, 54, 1, 7, 63, 64, 65, 0, 119, 128, 4095, 3};
  for (const KnownAnswer& k : known_answers()) {
    EXPECT_EQ((in_pieces<Sha1, Sha1Digest>(k.message, pieces)), k.sha1) << k.what;
    EXPECT_EQ((in_pieces<Md5, Md5Digest>(k.message, pieces)), k.md5) << k.what;
  }
  // The 448-bit message split in two at every place.
  const KnownAnswer k = known_answers()[2];
  for (size_t cut = 0; cut <= k.message.size(); ++cut) {
    EXPECT_EQ((in_pieces<Sha1, Sha1Digest>(k.message, {cut, k.message.size()})), k.sha1) << cut;
    EXPECT_EQ((in_pieces<Md5, Md5Digest>(k.message, {cut, k.message.size()})), k.md5) << cut;
  }
}

TEST(Digests, FinishStartsANewMessage) {
  const std::string abc = "abc";
  Sha1 s;
  Md5 m;
  Sha1Digest sd{};
  Md5Digest md{};
  s.update(bytes_of(abc), 2);
  m.update(bytes_of(abc), 2);
  ASSERT_TRUE(s.finish(sd));
  ASSERT_TRUE(m.finish(md));
  s.update(bytes_of(abc), 3);
  m.update(bytes_of(abc), 3);
  ASSERT_TRUE(s.finish(sd));
  ASSERT_TRUE(m.finish(md));
  EXPECT_EQ(to_hex(sd), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(to_hex(md), "900150983cd24fb0d6963f7d28e17f72");
  ASSERT_TRUE(s.finish(sd));
  EXPECT_EQ(to_hex(sd), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Hex, FormatsLowerCaseAndParsesBack) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(to_hex(bytes, sizeof bytes), "000fa0ff5c");
  EXPECT_EQ(to_hex(bytes, 0), "");

  Sha1Digest s{};
  ASSERT_TRUE(parse_hex("A9993E364706816ABA3E25717850c26c9cd0d89d", s));
  EXPECT_EQ(to_hex(s), "a9993e364706816aba3e25717850c26c9cd0d89d");
  Md5Digest m{};
  ASSERT_TRUE(parse_hex("900150983cd24fb0d6963f7d28e17f72", m));
  EXPECT_EQ(to_hex(m), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Hex, RefusesAnythingButExactlyTheDigits) {
  const std::string good = "a9993e364706816aba3e25717850c26c9cd0d89d";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one digit short", good.substr(1)},
      {"one digit more", good + "0"},
      {"an MD5's length", good.substr(0, 32)},
      {"odd length, right byte count rounded down", good + "a"},
      {"a letter past f", "g" + good.substr(1)},
      {"a space inside", good.substr(0, 20) + " " + good.substr(21)},
      {"a trailing newline in place of a digit", good.substr(0, 39) + "\n"},
      {"a 0x prefix", "0x" + good.substr(2)},
      {"a sign", "-" + good.substr(1)},
      {"a NUL byte", good.substr(0, 10) + std::string(1, '\0') + good.substr(11)},
      {"a byte above 0x7f", good.substr(0, 39) + "\xe0"},
  };
  Sha1Digest untouched;
  untouched.fill(0x77);
  for (const auto& c : cases) {
    Sha1Digest s = untouched;
    EXPECT_FALSE(parse_hex(c.text, s)) << c.what;
    EXPECT_EQ(s, untouched) << c.what << ": nothing written";
  }
  Md5Digest m;
  m.fill(0x77);
  EXPECT_FALSE(parse_hex(good, m)) << "a SHA-1's text is no MD5";
  EXPECT_EQ(m[0], 0x77);
}

}  // namespace
}  // namespace pelmora
