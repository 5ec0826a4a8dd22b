// Who gets e-mail about scheduled runs, when, and a test e-mail to the saved recipients.
import { useState } from "react";
import * as commands from "../../lib/commands";
import type { Notify } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { notifyPolicies, parseRecipients } from "./suiteRules";

export interface SuiteEmailSettingsProps {
  /** Null until the suite has been saved. */
  suiteId: string | null;
  recipients: string[];
  notify: Notify;
  onRecipients: (recipients: string[]) => void;
  onNotify: (notify: Notify) => void;
}

export function SuiteEmailSettings({ suiteId, recipients, notify, onRecipients, onNotify }: SuiteEmailSettingsProps) {
  const [text, setText] = useState(() => recipients.join("\n"));
  const { error, pending: sending, run } = useAction();
  const [sent, setSent] = useState(false);

  const sendTest = (id: string) => {
    setSent(false);
    run(async () => {
      await commands.sendTestEmail(id);
      setSent(true);
    });
  };

  return (
    <fieldset className="suite-notifications">
      <legend>Email</legend>
      <label className="field">
        <span>Recipients</span>
        <textarea
          rows={3}
          placeholder="one address per line"
          value={text}
          onChange={(event) => {
            setText(event.target.value);
            onRecipients(parseRecipients(event.target.value));
          }}
        />
      </label>
      <label className="field">
        <span>Send email</span>
        <select value={notify} onChange={(event) => onNotify(event.target.value as Notify)}>
          {notifyPolicies.map((policy) => (
            <option key={policy.value} value={policy.value}>
              {policy.label}
            </option>
          ))}
        </select>
      </label>
      <p className="hint">Only scheduled runs send email. Run now never does.</p>
      <div className="suite-test-email">
        <button type="button" disabled={sending || suiteId === null} onClick={() => suiteId !== null && sendTest(suiteId)}>
          {sending ? "Sending…" : "Send test email"}
        </button>
        {suiteId === null && <span className="hint">Save the suite first.</span>}
      </div>
      {sent && <p role="status">Test email sent to the saved recipients.</p>}
      {error !== null && <p role="alert">{error}</p>}
    </fieldset>
  );
}
