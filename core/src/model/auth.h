// The auth setting of a project, folder or request, tagged "type" in its JSON form.
// Credentials are plain document text: stored, copied and written unchanged.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "json/json.h"

namespace quorvane::model {

enum class ApiKeyLocation { Header, Query };

// "header" or "query".
std::string_view api_key_location_name(ApiKeyLocation location);

struct Auth {
    // Take the auth of the enclosing folder or project.
    struct Inherit {
        bool operator==(const Inherit&) const = default;
    };
    struct NoAuth {
        bool operator==(const NoAuth&) const = default;
    };
    struct Bearer {
        std::string token;
        bool operator==(const Bearer&) const = default;
    };
    struct Basic {
        std::string username;
        std::string password;
        bool operator==(const Basic&) const = default;
    };
    struct ApiKey {
        std::string key;  // the header or query parameter name
        std::string value;
        ApiKeyLocation location = ApiKeyLocation::Header;
        bool operator==(const ApiKey&) const = default;
    };

    std::variant<Inherit, NoAuth, Bearer, Basic, ApiKey> variant;

    bool operator==(const Auth&) const = default;
};

// The "type" value of the auth's variant: "inherit", "noAuth", "bearer", "basic", "apiKey".
std::string_view auth_type_name(const Auth& auth);

json::Result<Auth> read_auth(json::Cursor& c);
void write_auth(json::Writer& w, const Auth& auth);

}  // namespace quorvane::model
