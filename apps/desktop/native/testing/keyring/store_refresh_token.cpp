// Test tool: stores a refresh token for a server in the session's keyring, exactly where the
// application looks for it, so that an end-to-end run starts signed in.
//
//   store_refresh_token <base-url> <token>
#include <cstdio>
#include <string>

#include "lib.h"
#include "server/tokens.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: store_refresh_token <base-url> <token>\n");
        return 2;
    }
    auto stores = quorvane::server::keyring_token_stores(std::string(quorvane::app_identifier));
    auto saved = stores(argv[1])->save(argv[2]);
    if (!saved) {
        std::fprintf(stderr, "store_refresh_token: %s\n", saved.error().message.c_str());
        return 1;
    }
    return 0;
}
