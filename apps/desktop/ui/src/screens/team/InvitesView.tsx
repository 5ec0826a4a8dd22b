// Invitations of new people by e-mail (administrators).
import { type FormEvent, useCallback, useState } from "react";
import * as commands from "../../lib/commands";
import { errorMessage } from "../../lib/errors";
import type { Invite } from "../../lib/model";
import { useLatestAnswer } from "../../lib/useLatestAnswer";
import { ConfirmButton } from "../variables/ConfirmButton";

export function InvitesView() {
  const [invites, setInvites] = useState<Invite[]>([]);
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const trimmed = email.trim();

  const reload = useCallback(async () => {
    try {
      setInvites(await commands.listInvites());
      setError(null);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  }, []);

  useLatestAnswer(commands.listInvites, [], setInvites, (failure) => setError(errorMessage(failure)));

  const invite = async (event: FormEvent) => {
    event.preventDefault();
    if (trimmed === "") return;
    try {
      await commands.createInvite(trimmed);
      setEmail("");
      await reload();
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const remove = async (address: string) => {
    try {
      await commands.deleteInvite(address);
      await reload();
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  return (
    <section className="invites-page" aria-label="Invites">
      <h2>Invites</h2>
      <p className="hint">Only invited Google accounts can sign in to Quorvane.</p>
      <form className="invite-form" aria-label="Invite" onSubmit={invite} noValidate>
        <label className="field">
          <span>Email address</span>
          <input type="email" value={email} onChange={(event) => setEmail(event.target.value)} />
        </label>
        <button type="submit" className="primary" disabled={trimmed === ""}>
          Invite
        </button>
      </form>
      {error !== null && <p role="alert">{error}</p>}
      <table className="invites-table">
        <thead>
          <tr>
            <th>Email</th>
            <th>Status</th>
            <th>Action</th>
          </tr>
        </thead>
        <tbody>
          {invites.map((entry) => (
            <tr key={entry.email}>
              <td>{entry.email}</td>
              <td>{entry.acceptedAt !== null ? "Signed in" : "Pending"}</td>
              <td>
                <ConfirmButton
                  label={`Remove ${entry.email}`}
                  confirmLabel={`Confirm remove ${entry.email}`}
                  onConfirm={() => void remove(entry.email)}
                >
                  Remove
                </ConfirmButton>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}
