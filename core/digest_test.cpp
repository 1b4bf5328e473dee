/*
 * Compares one-shot digests with known lower-case hex strings; the raw HMAC goes through to_hex
 * first.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

TEST(Digest, KnownVectors) {
  EXPECT_EQ(vexto::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // SHA-256 gives 32 bytes, so 64 hex digits whatever the input length.
  EXPECT_EQ(vexto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2
  EXPECT_EQ(vexto::to_hex(vexto::hmac_sha256_raw("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}
