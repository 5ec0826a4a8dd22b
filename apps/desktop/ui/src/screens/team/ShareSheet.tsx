// Sharing a local project into one of the user's writable workspaces, or into a new workspace
// with chosen people.
import { type FormEvent, useEffect, useMemo, useRef, useState } from "react";
import type { Role, UserInfo } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { selectUserId, useAuthStore } from "../../stores/auth";
import { useProjectStore } from "../../stores/projects";
import { useTeamStore } from "../../stores/team";
import { isWritable, roleLabels, useWorkspaceStore } from "../../stores/workspaces";
import { Sheet } from "../frame/Sheet";
import { type PersonRow, ShareFlow } from "./shareFlow";
import { PersonChoice } from "./PersonChoice";
import { initialShareChoice, newWorkspaceChoice, shareCandidates } from "./teamRules";

const personRoles: Role[] = ["editor", "viewer", "owner"];

export interface ShareSheetProps {
  projectId: string;
  onClose: () => void;
  /** Called after a successful share; the host brings the page's data up to date. */
  onShared: () => void;
}

function PeopleRows({ rows, candidates, onChange }: { rows: PersonRow[]; candidates: UserInfo[]; onChange: (rows: PersonRow[]) => void }) {
  const update = (index: number, change: Partial<PersonRow>) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, ...change } : row)));
  return (
    <fieldset className="share-people">
      <legend>People</legend>
      {rows.map((row, index) => {
        const number = index + 1;
        return (
          <div className="share-person-row" key={index}>
            <PersonChoice label={`Person ${number}`} value={row.userId} people={candidates} onChange={(userId) => update(index, { userId })} />
            <select
              aria-label={`Role for person ${number}`}
              value={row.role}
              onChange={(event) => update(index, { role: event.target.value as Role })}
            >
              {personRoles.map((role) => (
                <option key={role} value={role}>
                  {roleLabels[role]}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="icon-button"
              aria-label={`Remove person ${number}`}
              onClick={() => onChange(rows.filter((_, i) => i !== index))}
            >
              ×
            </button>
          </div>
        );
      })}
      <button type="button" className="link-button" onClick={() => onChange([...rows, { userId: "", role: "editor" }])}>
        Add person
      </button>
    </fieldset>
  );
}

export function ShareSheet({ projectId, onClose, onShared }: ShareSheetProps) {
  const projectName = useProjectStore((state) => state.summaries.find((s) => s.id === projectId)?.name ?? "");
  const workspaces = useWorkspaceStore((state) => state.workspaces);
  const selfId = useAuthStore(selectUserId);
  const writable = useMemo(() => workspaces.filter(isWritable), [workspaces]);
  const [chosen, setChosen] = useState<string | null>(null);
  const choice = chosen ?? initialShareChoice(workspaces);
  const creating = choice === newWorkspaceChoice;
  const [name, setName] = useState(projectName);
  const [rows, setRows] = useState<PersonRow[]>([]);
  const users = useTeamStore((state) => state.users);
  const { error, pending: busy, run, load } = useAction();
  const [removalFailed, setRemovalFailed] = useState(false);
  const candidates = useMemo(() => shareCandidates(users, selfId), [users, selfId]);
  const latestCandidates = useRef(candidates);
  latestCandidates.current = candidates;
  const flow = useMemo(() => new ShareFlow(projectId, () => latestCandidates.current), [projectId]);

  useEffect(() => {
    // The workspace store keeps its own error; the choice offered here is all this sheet needs.
    void useWorkspaceStore.getState().load();
  }, []);

  useEffect(() => {
    if (creating) load(() => useTeamStore.getState().loadUsers());
  }, [creating, load]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || (creating && name.trim() === "")) return;
    run(async () => {
      const outcome = await flow.share({
        workspaceId: creating ? null : choice,
        name: name.trim(),
        people: creating ? rows : [],
      });
      if (!outcome.done) throw new Error(outcome.error);
      onShared();
      onClose();
    });
  };

  const cancel = () => {
    if (busy) return;
    if (!flow.removable) {
      onClose();
      return;
    }
    run(async () => {
      const failure = await flow.cancel();
      if (failure === null) {
        onClose();
        return;
      }
      setRemovalFailed(true);
      throw new Error(failure);
    });
  };

  return (
    <Sheet label={`Share ${projectName}`} onClose={cancel}>
      <form onSubmit={submit} className="share-sheet">
        <h2>{`Share "${projectName}"`}</h2>
        <label className="field">
          <span>Workspace</span>
          <select value={choice} onChange={(event) => setChosen(event.target.value)}>
            {writable.map((workspace) => (
              <option key={workspace.id} value={workspace.id}>
                {workspace.name}
              </option>
            ))}
            <option value={newWorkspaceChoice}>New workspace…</option>
          </select>
        </label>
        {creating && (
          <>
            <label className="field">
              <span>Name</span>
              <input aria-label="Name" value={name} onChange={(event) => setName(event.target.value)} />
            </label>
            <PeopleRows rows={rows} candidates={candidates} onChange={setRows} />
          </>
        )}
        <p className="hint">Its environments are shared with it. Secret values are encrypted on the server and hidden from viewers.</p>
        {error !== null && <p role="alert">{error}</p>}
        <div className="sheet-actions">
          {removalFailed && (
            <button type="button" disabled={busy} onClick={onClose}>
              Keep workspace
            </button>
          )}
          <button type="button" disabled={busy} onClick={cancel}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={busy || (creating && name.trim() === "")}>
            Share
          </button>
        </div>
      </form>
    </Sheet>
  );
}
