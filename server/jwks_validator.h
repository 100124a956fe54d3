#pragma once
// Tokens of the suite's outside identity providers: RS256 JWTs whose payload
// names, in "jku", the key set (JSON Web Key Set) that signed them. The key
// set must be served over HTTPS by a trusted host; fetched key sets are kept
// for a few minutes and fetched again when a token names a key they lack.
#include <chrono>
#include <optional>
#include <string>

namespace ov::TJwksValidator {

// True only with the user code of the token ("sub_legacy", else "sub") in
// ASubLegacy and an empty AError; otherwise AError holds the reason.
bool ValidateExternalToken(const std::string& AToken, std::string& ASubLegacy, std::string& AError);

// For an https address whose host (as the fetch reads it) is a trusted host,
// or for a name a sub-domain of a trusted name: the address to fetch (no
// user part, no fragment). Nothing for any other text.
std::optional<std::string> JwksFetchAddress(const std::string& AUrl);
bool IsAllowedJwksHost(const std::string& AUrl);

// The key set text at the address: the answer body of a 200, else empty.
// Transport failures raise.
std::string FetchJwks(const std::string& AUrl);

// The first key of the set with "n" and "e" (and, when kid is not empty,
// that "kid").
bool FindJwkKey(const std::string& AJwks, const std::string& AKid, std::string& An, std::string& Ae);

// Cache policy (key sets are kept `ttl`; a token naming an unknown key
// fetches again when the copy is at least `refetchAfter` old), and a reset.
void setCachePolicy(std::chrono::seconds ttl, std::chrono::seconds refetchAfter);
void clearCache();

}  // namespace ov::TJwksValidator
