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
// rule, for each form of a secret (its text; its JSON string forms, ASCII and
// not, with "/" also as "\/"; its repr() form; its percent-encoded forms;
// for credentials the Base64 of "user:password"):
// - a form of 8 or more characters: every run of 8 or more consecutive
//   characters of it, so no part long enough to help a guess survives, and
//   a secret cut short or spliced into other text is still caught;
// - a form of 4 to 7 characters: each whole occurrence;
// - a form of 1 to 3 characters: each occurrence that stands alone (no
//   letter, digit or "_" on either side), since masking every such letter in
//   every line would leave nothing readable while hiding nothing a guess
//   could not find.
// The text is also read with every escape (JSON, repr(), HTML, %XX) taken
// as the character it writes, so a secret written with some or all of its
// characters escaped is found as its text is; a non-ASCII secret is also
// looked for as its UTF-8 bytes read as Latin-1 or Windows-1252; and pieces
// of a secret shown apart with the same text between them (a stream's
// events, a list's items) are read joined. The work is linear in the text.
// Adjacent or overlapping masked runs become one "***".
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
