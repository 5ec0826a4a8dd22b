// Signing in through the system browser: the server URL, then "login" waits for the browser.
import { type FormEvent, useState } from "react";
import * as commands from "../../lib/commands";
import { useLatestAnswer } from "../../lib/useAction";
import { useAuthStore } from "../../stores/auth";
import { Sheet } from "../frame/Sheet";

export const serverPlaceholder = "https://quorvane.example.com";
export const privacyPage = "https://quorvane.app/privacy";

const title = "Sign in to Quorvane";

/** The privacy link is a courtesy: when the browser cannot be reached, the sheet carries on. */
const ignoreLinkFailure = () => undefined;

export function SignInSheet({ onClose }: { onClose: () => void }) {
  const [url, setUrl] = useState("");
  const pending = useAuthStore((state) => state.pending);
  const error = useAuthStore((state) => state.error);
  const trimmed = url.trim();

  // The stored server fills the field; without an answer the field just stays empty.
  useLatestAnswer(
    commands.getServerSettings,
    [],
    (settings) => settings.baseUrl !== "" && setUrl(settings.baseUrl),
    () => undefined,
  );

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (pending || trimmed === "") return;
    // signIn never rejects: a failure is the auth store's error, shown in this sheet.
    void useAuthStore.getState().signIn(trimmed).then((signedIn) => signedIn && onClose());
  };

  return (
    <Sheet label={title} onClose={onClose}>
      <form onSubmit={submit} className="sign-in" noValidate>
        <h2>{title}</h2>
        <label className="field">
          <span>Server URL</span>
          <input
            autoFocus
            type="url"
            placeholder={serverPlaceholder}
            spellCheck={false}
            value={url}
            onChange={(event) => setUrl(event.target.value)}
          />
        </label>
        <p className="hint">
          Signing in stores your name, email address and Google profile picture on the Quorvane server.{" "}
          <button type="button" className="link-button" onClick={() => void commands.openExternal(privacyPage).catch(ignoreLinkFailure)}>
            Datenschutzerklärung
          </button>
        </p>
        {pending && <p className="hint">Finish signing in in your browser. Quorvane continues automatically.</p>}
        {error !== null && <p role="alert">{error}</p>}
        <div className="sheet-actions">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={pending || trimmed === ""}>
            {pending ? "Waiting for browser…" : "Sign in with Google"}
          </button>
        </div>
      </form>
    </Sheet>
  );
}
