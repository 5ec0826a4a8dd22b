// Native message and file dialogs, and the confirmation texts every screen uses. Names inside a
// sentence stand between typographic quotes.
import { shell } from "./shell";

export type DialogKind = "info" | "warning";

/**
 * A message dialog with two buttons; true when the OK label was chosen. Without labels it shows
 * Yes and No and is true for Yes.
 */
export async function confirmDialog(
  text: string,
  title: string,
  kind: DialogKind,
  okLabel?: string,
  cancelLabel?: string,
): Promise<boolean> {
  if (okLabel === undefined || cancelLabel === undefined) {
    const answer = await shell().dialog.message(text, { title, kind, yesNo: true });
    return answer === "Yes";
  }
  const answer = await shell().dialog.message(text, { title, kind, okLabel, cancelLabel });
  return answer === okLabel;
}

/** A message dialog with its one default button. */
export async function messageDialog(text: string, title: string, kind: DialogKind): Promise<void> {
  await shell().dialog.message(text, { title, kind });
}

/** A file chooser for exactly one file; its path, or null. */
export function openFileDialog(): Promise<string | null> {
  return shell().dialog.open();
}

export interface Confirmation {
  title: string;
  text: string;
  okLabel: string;
  cancelLabel: string;
}

export type DeleteSubject =
  | { kind: "request" | "folder"; name: string; projectName: string }
  | { kind: "project"; name: string }
  | { kind: "workspace"; name: string; projectCount: number };

export function deleteConfirmation(subject: DeleteSubject): Confirmation {
  const title = `Delete “${subject.name}”?`;
  let text: string;
  switch (subject.kind) {
    case "request":
      text = `The request is removed from “${subject.projectName}”. You can’t undo this.`;
      break;
    case "folder":
      text = `The folder and everything in it is removed from “${subject.projectName}”. You can’t undo this.`;
      break;
    case "project":
      text = "The project, its requests and its environments are removed. You can’t undo this.";
      break;
    case "workspace":
      text =
        subject.projectCount === 0
          ? `Delete the workspace “${subject.name}”? Its members lose access to it.`
          : `Delete the workspace “${subject.name}” and its ${subject.projectCount} ${
              subject.projectCount === 1 ? "project" : "projects"
            }? The projects, their environments and suites are deleted for every member. This can’t be undone.`;
      break;
  }
  return { title, text, okLabel: "Delete", cancelLabel: "Cancel" };
}

export function closeTabsConfirmation(count: number): Confirmation {
  const one = count === 1;
  return {
    title: `Close ${count} ${one ? "tab" : "tabs"} with unsaved changes?`,
    text: `${one ? "Its" : "Their"} unsaved changes are lost. You can’t undo this.`,
    okLabel: one ? "Close tab" : "Close tabs",
    cancelLabel: "Cancel",
  };
}

/** from: the workspace's name, null for a local project; to: the target's name, null for this computer. */
export interface MoveSubject {
  name: string;
  from: string | null;
  to: string | null;
}

export function moveConfirmation({ name, from, to }: MoveSubject): Confirmation {
  let title: string;
  let text: string;
  if (to === null) {
    title = `Move “${name}” to Local?`;
    text = `It is deleted from the server, and every member of “${from ?? ""}” loses it with its test suites and run history. Its requests and environments stay on this computer as a local project.`;
  } else if (from === null) {
    title = `Move “${name}” to ${to}?`;
    text = `Everyone in “${to}” can open and edit it. Its requests and environments move into the workspace.`;
  } else {
    title = `Move “${name}” to ${to}?`;
    text = `Its requests, environments, test suites and run history move to “${to}”. People in “${from}” who aren’t in “${to}” lose access, and links to its documentation change.`;
  }
  return { title, text, okLabel: "Move", cancelLabel: "Cancel" };
}

function ask(confirmation: Confirmation): Promise<boolean> {
  const { title, text, okLabel, cancelLabel } = confirmation;
  return confirmDialog(text, title, "warning", okLabel, cancelLabel);
}

export const confirmDelete = (subject: DeleteSubject) => ask(deleteConfirmation(subject));
export const confirmCloseTabs = (count: number) => ask(closeTabsConfirmation(count));
export const confirmMove = (subject: MoveSubject) => ask(moveConfirmation(subject));
