/*
 * Converts Auth to and from a JSON object whose "type" key names the variant and whose other keys
 * hold that variant's fields on the same level. type_names lists the variants in the order of
 * Auth's std::variant, so one index serves reading (the switch in read_auth) and writing
 * (auth_type_name). Reading goes through json::read_tagged, whose callback may run twice, so the
 * variant readers only build and return values. Each payload reader accepts its keys in any order,
 * skips unknown ones and requires them all.
 */
#include "model/auth.h"

#include <array>

#include "model/detail/variants.h"
#include "support/try.h"

namespace quorvane::model {

namespace {

// Order must match the alternatives of Auth::variant, because auth_type_name indexes it with
// variant.index().
constexpr std::array<std::string_view, 5> type_names{"inherit", "noAuth", "bearer", "basic", "apiKey"};
constexpr std::string_view type_names_text = "one of `inherit`, `noAuth`, `bearer`, `basic`, `apiKey`";
// Order must match ApiKeyLocation's enumerators, because reading casts an index to the enum and
// api_key_location_name indexes with the enum.
constexpr std::array<std::string_view, 2> location_names{"header", "query"};
constexpr std::string_view location_names_text = "`header` or `query`";
constexpr std::string_view expected_auth = "internally tagged enum Auth";

// The object still contains "type", which is not among these keys and so is skipped.
json::Result<Auth::Bearer> read_bearer(json::Cursor& c) {
    static constexpr std::array<std::string_view, 1> keys{"token"};
    Auth::Bearer bearer;
    auto seen = TRY(json::read_fields(c, expected_auth, keys, [&](std::size_t) -> json::Result<void> {
        bearer.token = TRY(json::read_string(c));
        return {};
    }));
    TRY(json::require(keys, seen, {0}));
    return bearer;
}

json::Result<Auth::Basic> read_basic(json::Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"username", "password"};
    Auth::Basic basic;
    auto seen = TRY(json::read_fields(c, expected_auth, keys, [&](std::size_t field) -> json::Result<void> {
        (field == 0 ? basic.username : basic.password) = TRY(json::read_string(c));
        return {};
    }));
    TRY(json::require(keys, seen, {0, 1}));
    return basic;
}

json::Result<Auth::ApiKey> read_api_key(json::Cursor& c) {
    static constexpr std::array<std::string_view, 3> keys{"key", "value", "location"};
    Auth::ApiKey api_key;
    auto seen = TRY(json::read_fields(c, expected_auth, keys, [&](std::size_t field) -> json::Result<void> {
        switch (field) {
            case 0: api_key.key = TRY(json::read_string(c)); break;
            case 1: api_key.value = TRY(json::read_string(c)); break;
            case 2:
                api_key.location =
                    static_cast<ApiKeyLocation>(TRY(detail::read_enum(c, location_names, location_names_text)));
                break;
        }
        return {};
    }));
    // location is required here even though ApiKey gives it a default.
    TRY(json::require(keys, seen, {0, 1, 2}));
    return api_key;
}

}  // namespace

std::string_view api_key_location_name(ApiKeyLocation location) {
    return location_names[static_cast<std::size_t>(location)];
}

std::string_view auth_type_name(const Auth& auth) { return type_names[auth.variant.index()]; }

json::Result<Auth> read_auth(json::Cursor& c) {
    // "type" and any other key are skipped.
    return json::read_tagged<Auth>(c, expected_auth, "type", [](std::string_view tag, json::Cursor& fields) -> json::Result<Auth> {
        // The cases follow type_names order, and the default covers index 4, apiKey.
        switch (TRY(detail::variant_index(tag, type_names, type_names_text))) {
            case 0: return Auth{Auth::Inherit{}};
            case 1: return Auth{Auth::NoAuth{}};
            case 2: return Auth{TRY(read_bearer(fields))};
            case 3: return Auth{TRY(read_basic(fields))};
            default: return Auth{TRY(read_api_key(fields))};
        }
    });
}

// Writes "type" first, then the variant's fields, in the shape read_auth accepts. Inherit and
// NoAuth write "type" alone.
void write_auth(json::Writer& w, const Auth& auth) {
    w.begin_object();
    w.key("type").string(auth_type_name(auth));
    if (const auto* bearer = std::get_if<Auth::Bearer>(&auth.variant)) {
        w.key("token").string(bearer->token);
    } else if (const auto* basic = std::get_if<Auth::Basic>(&auth.variant)) {
        w.key("username").string(basic->username);
        w.key("password").string(basic->password);
    } else if (const auto* api_key = std::get_if<Auth::ApiKey>(&auth.variant)) {
        w.key("key").string(api_key->key);
        w.key("value").string(api_key->value);
        w.key("location").string(api_key_location_name(api_key->location));
    }
    w.end_object();
}

}  // namespace quorvane::model
