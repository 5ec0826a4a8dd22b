import type { Auth } from "../../lib/model";

export type AuthType = Auth["type"];

/** The auth types in the order the type select lists them. */
export const authTypes: { type: AuthType; label: string }[] = [
  { type: "inherit", label: "Inherit from parent" },
  { type: "noAuth", label: "No auth" },
  { type: "bearer", label: "Bearer token" },
  { type: "basic", label: "Basic auth" },
  { type: "apiKey", label: "API key" },
];

/** An auth of that type with every field empty. */
export function emptyAuth(type: AuthType): Auth {
  switch (type) {
    case "inherit":
      return { type };
    case "noAuth":
      return { type };
    case "bearer":
      return { type, token: "" };
    case "basic":
      return { type, username: "", password: "" };
    case "apiKey":
      return { type, key: "", value: "", location: "header" };
  }
}

export interface AuthEditorProps {
  auth: Auth;
  onChange: (auth: Auth) => void;
  allowInherit: boolean;
  readOnly?: boolean;
}

export function AuthEditor({ auth, onChange, allowInherit, readOnly = false }: AuthEditorProps) {
  // Where inheriting is not offered, a stored "inherit" shows as "No auth" and stays as it is.
  const shown: AuthType = !allowInherit && auth.type === "inherit" ? "noAuth" : auth.type;
  const types = allowInherit ? authTypes : authTypes.filter((entry) => entry.type !== "inherit");
  const field = (label: string, value: string, change: (value: string) => Auth, type = "text") => (
    <label className="field auth-field">
      <span>{label}</span>
      <input
        type={type}
        aria-label={label}
        value={value}
        readOnly={readOnly}
        spellCheck={false}
        autoComplete="off"
        onChange={(event) => onChange(change(event.target.value))}
      />
    </label>
  );

  return (
    <div className="auth-editor">
      <select
        className="auth-type"
        aria-label="Auth type"
        value={shown}
        disabled={readOnly}
        onChange={(event) => onChange(emptyAuth(event.target.value as AuthType))}
      >
        {types.map((entry) => (
          <option key={entry.type} value={entry.type}>
            {entry.label}
          </option>
        ))}
      </select>
      {auth.type === "inherit" && allowInherit && <p className="hint auth-hint">Uses the auth of the parent folder or project.</p>}
      {auth.type === "bearer" && field("Token", auth.token, (token) => ({ ...auth, token }))}
      {auth.type === "basic" && (
        <>
          {field("Username", auth.username, (username) => ({ ...auth, username }))}
          {field("Password", auth.password, (password) => ({ ...auth, password }), "password")}
        </>
      )}
      {auth.type === "apiKey" && (
        <>
          {field("Key", auth.key, (key) => ({ ...auth, key }))}
          {field("Value", auth.value, (value) => ({ ...auth, value }))}
          <label className="field auth-field">
            <span>Add to</span>
            <select
              aria-label="Add to"
              value={auth.location}
              disabled={readOnly}
              onChange={(event) => onChange({ ...auth, location: event.target.value as "header" | "query" })}
            >
              <option value="header">Header</option>
              <option value="query">Query params</option>
            </select>
          </label>
        </>
      )}
    </div>
  );
}
