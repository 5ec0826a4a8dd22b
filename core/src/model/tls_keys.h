// A request's TLS choice and the two keys that carry it inside the request object.
//
// "tlsVerification" names the choice; "verifyTls" is the older boolean, still written so that
// readers which know only it see false exactly for requests that never check. A request
// reader holds both keys back and resolves them only after its own keys were read, so their
// faults come after a missing "id" or "name".
#pragma once

#include <optional>
#include <string_view>

#include "json/json.h"

namespace quorvane::model {

enum class TlsVerification { Inherit, On, Off };

// "inherit", "on" or "off".
std::string_view tls_verification_name(TlsVerification v);

namespace tls_keys {

inline constexpr std::string_view tls_verification_key = "tlsVerification";
inline constexpr std::string_view verify_tls_key = "verifyTls";

// True for "tlsVerification" and "verifyTls" (exact spelling).
bool is_tls_key(std::string_view key);

// Collects the TLS keys met while a request object is read, in document order, and keeps the
// first fault among them until `finish`.
class Collector {
public:
    // For a TLS key, captures its value (whatever it is) and answers true; for any other key
    // answers false and leaves the cursor where it was. Fails only for faults of the text itself.
    json::Result<bool> hold(std::string_view key, json::Cursor& c);
    // Takes one held member; other keys are passed over.
    void hold(std::string_view key, const json::Value& value);
    // The choice, or the first fault met: a repeated key, a bad value.
    json::Result<TlsVerification> finish() const;

private:
    bool seen_choice_ = false;
    bool seen_flag_ = false;
    std::optional<TlsVerification> choice_;
    std::optional<bool> verify_;
    std::optional<json::Error> fault_;
};

// Resolves the members a request reader held back (its own keys taken out), in document order.
json::Result<TlsVerification> deserialize(const json::Object& held);

// Writes "tlsVerification" and then "verifyTls" into the open request object.
void serialize(json::Writer& w, TlsVerification v);

}  // namespace tls_keys
}  // namespace quorvane::model
