// The fields a settings page edits, as snapshots compared as documents (`sameDocument`).
import type { Auth, Folder, Project, Scripts, Variable } from "../../lib/model";

export interface ProjectFields {
  name: string;
  description: string;
  variables: Variable[];
  auth: Auth;
  scripts: Scripts;
}

export interface FolderFields {
  name: string;
  description: string;
  auth: Auth;
  scripts: Scripts;
}

export function projectFields(project: Project): ProjectFields {
  const { name, description, variables, auth, scripts } = project;
  return { name, description, variables, auth, scripts };
}

export function folderFields(folder: Folder): FolderFields {
  const { name, description, auth, scripts } = folder;
  return { name, description, auth, scripts };
}

/** The form as it would be saved: the name trimmed, and an empty name keeps the base's. */
export function editedFields<T extends { name: string }>(form: T, base: T): T {
  const name = form.name.trim();
  return { ...form, name: name === "" ? base.name : name };
}
