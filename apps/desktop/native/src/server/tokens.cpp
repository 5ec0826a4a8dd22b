/*
 * Keeps one refresh token per (service, account) pair in the system keyring through libsecret's
 * blocking password calls, all matched by one shared schema. Each call takes ownership of any
 * GError it gets back, and `load` also owns the returned password, so both are freed on every
 * return path. An error becomes a TokenStoreError carrying the keyring's own message, or a fixed
 * fallback when there is none. `keyring_token_stores` turns a server base URL into a new store
 * whose account is `keyring_account` of that URL, so two stores for one URL read and write the
 * same entry.
 */
#include "server/tokens.h"

#include <libsecret/secret.h>

#include <memory>

namespace quorvane::server {

namespace {

// The entries of refresh tokens: one per (service, account). The schema's name is matched too,
// so an entry another program made with the same two attributes is never taken for ours.
const SecretSchema* token_schema() {
    // A function-local static, built once and shared by every call. The null-named entry ends the
    // attribute list, and the zeros after it fill the struct's reserved fields.
    static const SecretSchema schema = {
        "app.quorvane.desktop.RefreshToken",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct PasswordDeleter {
    void operator()(gchar* p) const { secret_password_free(p); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordDeleter>;

// The fallback covers a failure that came with no GError or no message, such as `save` getting
// FALSE without an error.
TokenStoreError failure(const ErrorPtr& error, std::string_view fallback) {
    return TokenStoreError{error && error->message ? std::string(error->message) : std::string(fallback)};
}

}  // namespace

std::expected<std::optional<std::string>, TokenStoreError> KeyringTokenStore::load() {
    GError* raw = nullptr;
    // The attribute pairs are variadic and end with nullptr; the nullptr before `&raw` means no
    // cancellable, so the call blocks until the keyring answers.
    PasswordPtr password(secret_password_lookup_sync(token_schema(), nullptr, &raw, "service", service_.c_str(),
                                                     "account", account_.c_str(), nullptr));
    // The raw error is adopted only after the call has returned, so it is freed however this
    // function exits.
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure(error, "the keyring could not be read"));
    // No entry: NULL without an error.
    if (!password) return std::optional<std::string>();
    // The text is copied into a std::string before `password` goes out of scope and
    // secret_password_free releases the original.
    return std::optional<std::string>(password.get());
}

std::expected<void, TokenStoreError> KeyringTokenStore::save(std::string_view token) {
    // The label shows the account after its first '@'. With no '@', npos + 1 wraps to 0 and the
    // whole account is used: "refresh-token@srv" gives "Quorvane refresh token for srv".
    const std::string label = "Quorvane refresh token for " + account_.substr(account_.find('@') + 1);
    const std::string password(token);
    GError* raw = nullptr;
    // A store whose attributes match an existing item in the default collection updates that item,
    // so a later save replaces the earlier token.
    gboolean stored = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 password.c_str(), nullptr, &raw, "service", service_.c_str(),
                                                 "account", account_.c_str(), nullptr);
    ErrorPtr error(raw);
    // A FALSE result is a failure even without a GError, in which case the fallback text is used.
    if (!stored || error) return std::unexpected(failure(error, "the keyring did not store the token"));
    return {};
}

std::expected<void, TokenStoreError> KeyringTokenStore::clear() {
    GError* raw = nullptr;
    // FALSE without an error: there was nothing to remove.
    (void)secret_password_clear_sync(token_schema(), nullptr, &raw, "service", service_.c_str(), "account",
                                     account_.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) return std::unexpected(failure(error, "the keyring could not be changed"));
    return {};
}

// For example, base URL "srv" gives the account "refresh-token@srv". The URL is not normalised, so
// "srv" and "srv/" name different entries.
std::string keyring_account(std::string_view base_url) { return "refresh-token@" + std::string(base_url); }

TokenStoreFactory keyring_token_stores(std::string service) {
    // The service string is moved into the lambda once, and every call copies it into a new
    // KeyringTokenStore.
    return [service = std::move(service)](std::string_view base_url) -> std::shared_ptr<TokenStore> {
        return std::make_shared<KeyringTokenStore>(service, keyring_account(base_url));
    };
}

}  // namespace quorvane::server
