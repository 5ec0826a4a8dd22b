// Invitations of new people by e-mail (administrators).
import { type FormEvent, useEffect, useState } from "react";
import * as commands from "../../lib/commands";
import { useAction } from "../../lib/useAction";
import { useTeamStore } from "../../stores/team";
import { ConfirmButton } from "../variables/ConfirmButton";

const reload = () => useTeamStore.getState().loadInvites();

export function InvitesView() {
  const invites = useTeamStore((state) => state.invites);
  const [email, setEmail] = useState("");
  const { error, run, load } = useAction();
  const trimmed = email.trim();

  useEffect(() => load(reload), [load]);

  /** Runs a change, then shows the invitations as they are now. */
  const change = (action: () => Promise<unknown>) =>
    run(async () => {
      await action();
      await reload();
    });

  const invite = (event: FormEvent) => {
    event.preventDefault();
    if (trimmed === "") return;
    change(async () => {
      await commands.createInvite(trimmed);
      setEmail("");
    });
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
                  onConfirm={() => change(() => commands.deleteInvite(entry.email))}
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
