// One workspace's members and their roles; owners change roles, add and remove people and delete
// the workspace.
import { type FormEvent, useEffect, useState } from "react";
import * as commands from "../../lib/commands";
import { confirmDelete } from "../../lib/dialogs";
import type { Role, UserInfo } from "../../lib/model";
import { useAction } from "../../lib/useAction";
import { selectUserId, useAuthStore } from "../../stores/auth";
import { useProjectStore } from "../../stores/projects";
import { globalTabKey, useTabStore } from "../../stores/tabs";
import { useMembers, useTeamStore } from "../../stores/team";
import { roleLabels, useWorkspaceStore } from "../../stores/workspaces";
import { ConfirmButton } from "../variables/ConfirmButton";
import { PersonChoice } from "./PersonChoice";
import { addCandidates, personLabel, projectsLine, workspaceProjects } from "./teamRules";

const roles: Role[] = ["owner", "editor", "viewer"];

function RoleOptions() {
  return (
    <>
      {roles.map((role) => (
        <option key={role} value={role}>
          {roleLabels[role]}
        </option>
      ))}
    </>
  );
}

function AddMemberForm({ candidates, onAdd }: { candidates: UserInfo[]; onAdd: (userId: string, role: Role) => Promise<boolean> }) {
  const [person, setPerson] = useState("");
  const [role, setRole] = useState<Role>("viewer");
  const { pending: adding, run } = useAction();
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (adding || person === "") return;
    run(async () => {
      if (await onAdd(person, role)) setPerson("");
    });
  };
  return (
    <form className="member-add" aria-label="Add a member" onSubmit={submit}>
      <label className="field">
        <span>Add person</span>
        <PersonChoice value={person} people={candidates} onChange={setPerson} />
      </label>
      <label className="field">
        <span>New member role</span>
        <select value={role} onChange={(event) => setRole(event.target.value as Role)}>
          <RoleOptions />
        </select>
      </label>
      <button type="submit" className="primary" disabled={adding || person === ""}>
        Add
      </button>
      <p className="hint">Only people who have signed in once can be added. An admin invites new people first.</p>
    </form>
  );
}

export function MembersView({ workspaceId }: { workspaceId: string }) {
  const workspace = useWorkspaceStore((state) => state.workspaces.find((w) => w.id === workspaceId));
  const summaries = useProjectStore((state) => state.summaries);
  const selfId = useAuthStore(selectUserId);
  const members = useMembers(workspaceId);
  const users = useTeamStore((state) => state.users);
  const { error, run, attempt, load } = useAction();
  const owner = workspace?.role === "owner";
  const name = workspace?.name ?? "workspace";

  useEffect(() => {
    // The workspace store keeps its own error; the list shown here is all this view needs.
    void useWorkspaceStore.getState().load();
  }, []);

  useEffect(() => load(() => useTeamStore.getState().loadMembers(workspaceId)), [workspaceId, load]);
  useEffect(() => {
    if (owner) load(() => useTeamStore.getState().loadUsers());
  }, [owner, load]);

  /** A change, then the members read again and, when it concerned the user, the workspace list. */
  const changing = (action: () => Promise<unknown>, userId: string) => async () => {
    await action();
    await useTeamStore.getState().loadMembers(workspaceId);
    if (userId === selfId) await useWorkspaceStore.getState().load();
  };

  const deleteWorkspace = () =>
    run(async () => {
      const projectCount = workspaceProjects(summaries, workspaceId).length;
      if (!(await confirmDelete({ kind: "workspace", name, projectCount }))) return;
      await commands.deleteWorkspace(workspaceId);
      await useWorkspaceStore.getState().load();
      useTabStore.getState().close(globalTabKey({ kind: "members", workspaceId }));
    });

  const heading = `Members of ${name}`;
  return (
    <section className="members-panel" aria-label={`Members of ${workspace?.name ?? "workspace"}`}>
      <h2>{heading}</h2>
      <p className="hint">{projectsLine(summaries, workspaceId)}</p>
      <ul className="member-list">
        {members.map((member) => (
          <li key={member.userId}>
            <span className="member-name">{personLabel(member)}</span>{" "}
            {owner ? (
              <>
                <select
                  aria-label={`Role for ${member.email}`}
                  value={member.role}
                  onChange={(event) => {
                    const role = event.target.value;
                    run(changing(() => commands.setMemberRole(workspaceId, member.userId, role), member.userId));
                  }}
                >
                  <RoleOptions />
                </select>{" "}
                <ConfirmButton
                  label={`Remove ${member.email}`}
                  confirmLabel={`Confirm remove ${member.email}`}
                  onConfirm={() => run(changing(() => commands.removeMember(workspaceId, member.userId), member.userId))}
                >
                  Remove
                </ConfirmButton>
              </>
            ) : (
              <span className="member-role">{roleLabels[member.role]}</span>
            )}
          </li>
        ))}
      </ul>
      {owner && (
        <AddMemberForm
          candidates={addCandidates(users, members)}
          onAdd={(userId, role) => attempt(changing(() => commands.setMemberRole(workspaceId, userId, role), userId))}
        />
      )}
      {owner && (
        <button type="button" className="danger" onClick={deleteWorkspace}>
          Delete workspace…
        </button>
      )}
      {error !== null && <p role="alert">{error}</p>}
    </section>
  );
}
