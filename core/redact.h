// The configured secrets kept out of every printed line and error text.
//
// One process-wide set of secret texts: the secret settings of "sorvan.ini"
// (registered when the file is read) and the credentials a call comes by
// later (a task's model file). Each is kept together with the forms it
// travels in, so a server or proxy that echoes a request shows none of it.
#pragma once

#include <string>
#include <string_view>

namespace vexto {

// How a secret is used, which decides the forms it travels in.
enum class SecretUse {
  kPlain,      // sent or used as it is
  kHeader,     // an Authorization value: also the credentials after its scheme ("Bearer sk-...")
  kProxyUrl,   // a proxy address: the password and "user:password" of its user part, not the address
};

// Adds `secret` (UTF-8) to the set. Callable from any thread, GIL or not.
void register_secret(std::string_view secret, SecretUse use = SecretUse::kPlain);

// A Basic credential: the password, "user:password" and its Base64.
void register_basic_credentials(std::string_view user, std::string_view password);

// `text` with every trace of a registered secret replaced by "***". The
// forms of a secret: its text; its JSON string forms, ASCII and not, with
// "/" also as "\/"; its repr() form; its percent-encoded forms; its Base64,
// standard and URL-safe, padded or not, and the part of it its bytes alone
// decide inside a longer Base64 text at each of the three alignments; for
// credentials the Base64 of "user:password". The rule:
// - a secret of 8 or more characters: every run of 8 or more consecutive
//   characters of any of its forms, so no part long enough to help a guess
//   survives, and a secret cut short or spliced into other text is still
//   caught;
// - a shorter secret: each of its forms where it stands as a token of its
//   own: an edge of the form that is a word character (a letter, digit or
//   "_" of any script, the host's \w) must not have a word character beside
//   it, nor, for a digit, "." or "," and a digit (a longer number); an edge
//   that is no word character may stand beside anything. So with the secret
//   "1", "a test of 1 thing" shows "a test of *** thing" while "10", "a1"
//   and "1.5" stay as they are.
// The text is also read with every escape (JSON, repr(), HTML with or
// without the ";", %XX and %uXXXX) taken as the character it writes, and
// that again while escapes remain (a JSON text quoted inside another, up to
// three deep), so a secret written with some or all of its characters
// escaped is found as its text is; a non-ASCII secret is also looked for as
// its UTF-8 bytes read as Latin-1 or Windows-1252; and pieces of a secret
// shown apart with the same text between them (a stream's events, a list's
// items) are read joined. One pass of a rolling hash over each reading, its
// windows looked up in a table built when the secrets are registered: the
// work is linear in the text. Adjacent or overlapping masked runs become
// one "***".
std::string redact_secrets(std::string_view text);
// The same for a text of code points (returned as it is while no secret is
// registered).
std::u32string redact_secrets(std::u32string_view text);

// Whether any secret is registered (while none is, every text is shown as
// it is, and callers may skip reading texts only a mask would need).
bool secrets_registered();

// Base64 (standard alphabet, padded) of bytes.
std::string base64_encode(std::string_view bytes);

}  // namespace vexto
