// Accounts, workspaces, members, invitations, shared documents and error answers.
#include "server/types.h"

#include "server/detail/wire.h"
#include "support/try.h"

namespace quorvane::server {

using json::Cursor;
using json::Result;
using namespace detail;

// Every kind other than Project maps to "environments".
std::string_view path_word(DocKind kind) { return kind == DocKind::Project ? "projects" : "environments"; }

std::string_view kind_word(DocKind kind) { return kind == DocKind::Project ? "project" : "environment"; }

// ---------------------------------------------------------------------------------------------
// Reading

Result<void> read_wire(Cursor& c, UserInfo& out) {
    static constexpr std::array<std::string_view, 5> keys{"id", "email", "name", "avatarUrl", "isAdmin"};
    // `read_fields` passes the callback the position in `keys` of each key it meets. The switch
    // must follow the order of `keys` exactly, because case 3 reads whatever key is third.
    auto seen = TRY(json::read_fields(c, "struct UserInfo", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.email = TRY(read_text(c)); break;
            case 2: out.name = TRY(read_text(c)); break;
            case 3: out.avatar_url = TRY(read_text(c)); break;
            case 4: out.is_admin = TRY(read_flag(c)); break;
        }
        return {};
    }));
    // The returned positions name the keys that must have been seen; here all five are required,
    // so an object missing "isAdmin" fails the read.
    return json::require(keys, seen, {0, 1, 2, 3, 4});
}

Result<std::optional<UserInfo>> read_optional_user(Cursor& c) {
    // A null value yields an empty optional, and the cursor then moves past it. Any other value
    // must be a full UserInfo object.
    if (TRY(json::take_null(c))) return std::optional<UserInfo>();
    UserInfo user;
    TRY(read_wire(c, user));
    return std::optional<UserInfo>(std::move(user));
}

Result<void> read_wire(Cursor& c, TokenResponse& out) {
    static constexpr std::array<std::string_view, 3> keys{"accessToken", "refreshToken", "user"};
    auto seen = TRY(json::read_fields(c, "struct TokenResponse", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.access_token = TRY(read_text(c)); break;
            case 1: out.refresh_token = TRY(read_text(c)); break;
            // The nested user is read in place with the same required-key rules as a top-level
            // UserInfo.
            case 2: TRY(read_wire(c, out.user)); break;
        }
        return {};
    }));
    return json::require(keys, seen, {0, 1, 2});
}

Result<void> read_wire(Cursor& c, Workspace& out) {
    static constexpr std::array<std::string_view, 4> keys{"id", "name", "role", "createdAt"};
    auto seen = TRY(json::read_fields(c, "struct Workspace", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.name = TRY(read_text(c)); break;
            case 2: out.role = TRY(read_text(c)); break;
            case 3: out.created_at = TRY(read_time(c)); break;
        }
        return {};
    }));
    return json::require(keys, seen, {0, 1, 2, 3});
}

Result<void> read_wire(Cursor& c, Member& out) {
    static constexpr std::array<std::string_view, 5> keys{"userId", "email", "name", "avatarUrl", "role"};
    auto seen = TRY(json::read_fields(c, "struct Member", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.user_id = TRY(read_uuid(c)); break;
            case 1: out.email = TRY(read_text(c)); break;
            case 2: out.name = TRY(read_text(c)); break;
            case 3: out.avatar_url = TRY(read_text(c)); break;
            case 4: out.role = TRY(read_text(c)); break;
        }
        return {};
    }));
    return json::require(keys, seen, {0, 1, 2, 3, 4});
}

Result<void> read_wire(Cursor& c, Invite& out) {
    static constexpr std::array<std::string_view, 4> keys{"email", "invitedBy", "createdAt", "acceptedAt"};
    auto seen = TRY(json::read_fields(c, "struct Invite", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.email = TRY(read_text(c)); break;
            // `read_optional` reads the value with `read_uuid` unless it is null, which leaves the
            // field empty.
            case 1: out.invited_by = TRY(read_optional(c, read_uuid)); break;
            case 2: out.created_at = TRY(read_time(c)); break;
            case 3: out.accepted_at = TRY(read_optional(c, read_time)); break;
        }
        return {};
    }));
    // Only "email" and "createdAt" are required. An absent "invitedBy" or "acceptedAt" keeps the
    // field's default, which is empty, and an absent "acceptedAt" means the invitation is still
    // pending.
    return json::require(keys, seen, {0, 2});
}

Result<void> read_wire(Cursor& c, DocSummary& out) {
    static constexpr std::array<std::string_view, 6> keys{"id", "workspaceId", "name", "version", "updatedAt",
                                                          "projectId"};
    auto seen = TRY(json::read_fields(c, "struct DocSummary", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.workspace_id = TRY(read_uuid(c)); break;
            case 2: out.name = TRY(read_text(c)); break;
            case 3: out.version = TRY(read_version(c)); break;
            case 4: out.updated_at = TRY(read_time(c)); break;
            case 5: out.project_id = TRY(read_optional(c, read_uuid)); break;
        }
        return {};
    }));
    // "projectId" is left out of the required list, so it may be absent as well as null.
    return json::require(keys, seen, {0, 1, 2, 3, 4});
}

Result<void> read_wire(Cursor& c, RemoteDoc& out) {
    static constexpr std::array<std::string_view, 4> keys{"id", "workspaceId", "version", "doc"};
    auto seen = TRY(json::read_fields(c, "struct RemoteDoc", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.workspace_id = TRY(read_uuid(c)); break;
            case 2: out.version = TRY(read_version(c)); break;
            // Any value, null included, held with its keys sorted.
            case 3: out.doc = json::sorted(TRY(c.capture())); break;
        }
        return {};
    }));
    // "doc" is required, but its value may be null.
    return json::require(keys, seen, {0, 1, 2, 3});
}

Result<void> read_wire(Cursor& c, MovedDoc& out) {
    static constexpr std::array<std::string_view, 2> keys{"id", "version"};
    auto seen = TRY(json::read_fields(c, "struct MovedDoc", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.id = TRY(read_uuid(c)); break;
            case 1: out.version = TRY(read_version(c)); break;
        }
        return {};
    }));
    return json::require(keys, seen, {0, 1});
}

Result<void> read_wire(Cursor& c, MovedProject& out) {
    static constexpr std::array<std::string_view, 3> keys{"workspaceId", "version", "environments"};
    auto seen = TRY(json::read_fields(c, "struct MovedProject", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.workspace_id = TRY(read_uuid(c)); break;
            case 1: out.version = TRY(read_version(c)); break;
            // The environments list is read as an array of MovedDoc, and one bad element fails the
            // whole record.
            case 2: TRY(read_wire(c, out.environments)); break;
        }
        return {};
    }));
    return json::require(keys, seen, {0, 1, 2});
}

Result<void> read_wire(Cursor& c, ErrorBody& out) {
    static constexpr std::array<std::string_view, 3> keys{"code", "message", "currentVersion"};
    // The set of seen keys is dropped and no key is required, so a body of {} gives empty strings
    // and no current version. A repeated or wrongly typed key still fails the read.
    TRY(json::read_fields(c, "struct ErrorBody", keys, [&](std::size_t field) -> Result<void> {
        switch (field) {
            case 0: out.code = TRY(read_text(c)); break;
            case 1: out.message = TRY(read_text(c)); break;
            case 2: out.current_version = TRY(read_optional(c, read_version)); break;
        }
        return {};
    }));
    return {};
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_json(json::Writer& w, const UserInfo& user) {
    // Keys are written in the same order as `keys` in the matching reader, and every field is
    // always written.
    w.begin_object();
    w.key("id");
    write_uuid(w, user.id);
    // `key` returns the writer, so the value can be chained onto it.
    w.key("email").string(user.email);
    w.key("name").string(user.name);
    w.key("avatarUrl").string(user.avatar_url);
    w.key("isAdmin").boolean(user.is_admin);
    w.end_object();
}

void write_json(json::Writer& w, const std::optional<UserInfo>& user) {
    // An empty user is written as JSON null, which `read_optional_user` reads back as none.
    if (user) write_json(w, *user);
    else w.null();
}

void write_json(json::Writer& w, const Workspace& workspace) {
    w.begin_object();
    w.key("id");
    write_uuid(w, workspace.id);
    w.key("name").string(workspace.name);
    w.key("role").string(workspace.role);
    w.key("createdAt");
    // The time is written in UTC with a trailing "Z", whatever offset it was read with.
    write_time(w, workspace.created_at);
    w.end_object();
}

void write_json(json::Writer& w, const Member& member) {
    w.begin_object();
    w.key("userId");
    write_uuid(w, member.user_id);
    w.key("email").string(member.email);
    w.key("name").string(member.name);
    w.key("avatarUrl").string(member.avatar_url);
    w.key("role").string(member.role);
    w.end_object();
}

void write_json(json::Writer& w, const Invite& invite) {
    w.begin_object();
    w.key("email").string(invite.email);
    w.key("invitedBy");
    // The optional writers emit null for an empty value, so "invitedBy" and "acceptedAt" are
    // always present in the output.
    write_optional_uuid(w, invite.invited_by);
    w.key("createdAt");
    write_time(w, invite.created_at);
    w.key("acceptedAt");
    write_optional_time(w, invite.accepted_at);
    w.end_object();
}

}  // namespace quorvane::server
