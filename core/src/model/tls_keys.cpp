/*
 * Resolves a request's TLS choice from its two keys. A Collector takes the keys one member at a
 * time, either from a cursor during reading or from already held values. It records whether each
 * key was seen and keeps only the first fault, which finish reports ahead of any result. A valid
 * "tlsVerification" wins; otherwise a "verifyTls" of false gives Off and anything else gives
 * Inherit. serialize writes both keys, and the flag is derived from the choice.
 */
#include "model/tls_keys.h"

#include <array>

#include "model/detail/variants.h"
#include "support/try.h"

namespace quorvane::model {

namespace {
constexpr std::array<std::string_view, 3> tls_names{"inherit", "on", "off"};
constexpr std::string_view tls_names_text = "one of `inherit`, `on`, `off`";
}  // namespace

// The enum's value indexes tls_names, so the array must keep the order Inherit, On, Off.
std::string_view tls_verification_name(TlsVerification v) { return tls_names[static_cast<std::size_t>(v)]; }

namespace tls_keys {

bool is_tls_key(std::string_view key) { return key == tls_verification_key || key == verify_tls_key; }

json::Result<bool> Collector::hold(std::string_view key, json::Cursor& c) {
    if (!is_tls_key(key)) return false;
    json::Value value = TRY(c.capture());
    hold(key, value);
    return true;
}

void Collector::hold(std::string_view key, const json::Value& value) {
    // After the first fault every later member is ignored, so the earliest fault is the one
    // reported.
    if (fault_) return;
    if (key == tls_verification_key) {
        // A repeat is a fault even when the first value was null.
        if (seen_choice_) {
            fault_ = json::duplicate_field(tls_verification_key);
            return;
        }
        seen_choice_ = true;
        // A null counts as seen but sets no choice, so "verifyTls" may still decide.
        if (value.is_null()) return;
        auto index = detail::enum_index(value, tls_names, tls_names_text);
        if (!index) {
            fault_ = index.error();
            return;
        }
        choice_ = static_cast<TlsVerification>(*index);
    } else if (key == verify_tls_key) {
        if (seen_flag_) {
            fault_ = json::duplicate_field(verify_tls_key);
            return;
        }
        seen_flag_ = true;
        // Checked even when "tlsVerification" overrules it.
        if (!value.is_bool()) {
            fault_ = json::invalid_type(json::describe(value), "a boolean");
            return;
        }
        verify_ = value.as_bool();
    }
}

json::Result<TlsVerification> Collector::finish() const {
    if (fault_) return std::unexpected(*fault_);
    if (choice_) return *choice_;
    // The old flag only tells "never check" from "the usual rule": true is not On.
    if (verify_ == false) return TlsVerification::Off;
    return TlsVerification::Inherit;
}

json::Result<TlsVerification> deserialize(const json::Object& held) {
    Collector collector;
    for (const auto& [key, value] : held) collector.hold(key, value);
    return collector.finish();
}

void serialize(json::Writer& w, TlsVerification v) {
    w.key(tls_verification_key).string(tls_verification_name(v));
    // Only Off writes false; On and Inherit both write true.
    w.key(verify_tls_key).boolean(v != TlsVerification::Off);
}

}  // namespace tls_keys
}  // namespace quorvane::model
