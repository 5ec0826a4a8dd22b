// One function per native command and one subscription per native event. Each passes the
// answer, or the rejection, through unchanged; the argument keys are the native side's.
import type {
  AppInfo,
  AuthStatus,
  Environment,
  Invite,
  LocalScope,
  Member,
  Project,
  ProjectSummary,
  RequestItem,
  RequestRun,
  RunEventPayload,
  RunOptions,
  RunStarted,
  RunSummary,
  RunsPage,
  SaveExampleResult,
  SchedulePreview,
  ServerSettingsView,
  Suite,
  SuiteInput,
  SuiteRun,
  SuiteSummary,
  SuitesChangedPayload,
  SyncStatus,
  UpdateCheck,
  UserInfo,
  Variable,
  Workspace,
} from "./model";
import { shell } from "./shell";

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return shell().invoke(command, args) as Promise<T>;
}

// ---- Application ------------------------------------------------------------------------------

export const appInfo = () => call<AppInfo>("app_info");
export const checkForUpdate = () => call<UpdateCheck>("check_for_update");

// ---- Projects, environments, globals and current values ---------------------------------------

export const listProjects = () => call<ProjectSummary[]>("list_projects");
export const getProject = (id: string) => call<Project>("get_project", { id });
export const saveProject = (project: Project) => call<Project>("save_project", { project });
/** Saves [source, target] in one transaction; answers the stored documents in the same order. */
export const saveProjects = (projects: Project[]) => call<Project[]>("save_projects", { projects });
export const createProject = (name: string) => call<Project>("create_project", { name });
export const deleteProject = (id: string) => call<null>("delete_project", { id });

export const listEnvironments = (projectId: string) => call<Environment[]>("list_environments", { projectId });
export const saveEnvironment = (environment: Environment) => call<Environment>("save_environment", { environment });
export const deleteEnvironment = (id: string) => call<null>("delete_environment", { id });

export const getGlobals = () => call<Variable[]>("get_globals");
export const saveGlobals = (variables: Variable[]) => call<Variable[]>("save_globals", { variables });

/** ownerId: "" for the globals, else the project's or environment's id. */
export const getLocalValues = (scope: LocalScope, ownerId: string) =>
  call<Record<string, string>>("get_local_values", { scope, ownerId });
export const saveLocalValues = (scope: LocalScope, ownerId: string, values: Record<string, string>) =>
  call<Record<string, string>>("save_local_values", { scope, ownerId, values });

// ---- Sending and running ----------------------------------------------------------------------

export const sendRequest = (projectId: string, requestId: string, environmentId: string | null, draft: RequestItem) =>
  call<RequestRun>("send_request", { projectId, requestId, environmentId, draft });

export const requestSnippet = (
  projectId: string,
  requestId: string,
  environmentId: string | null,
  draft: RequestItem,
  language: "curl" | "php",
) => call<string>("request_snippet", { projectId, requestId, environmentId, draft, language });

/** Progress arrives as "run://event" with this runId. */
export const runProject = (runId: string, projectId: string, environmentId: string | null, options: RunOptions) =>
  call<RunSummary>("run_project", { runId, projectId, environmentId, options });

export const parseRunData = (content: string, format: "json" | "csv") =>
  call<Record<string, string>[]>("parse_run_data", { content, format });

// ---- Import, export and documents -------------------------------------------------------------

export const importPostman = (json: string) => call<Project>("import_postman", { json });
export const importNative = (json: string) => call<Project>("import_native", { json });
export const exportNative = (id: string) => call<string>("export_native", { id });

export const saveExample = (projectId: string, requestId: string, name: string, run: RequestRun) =>
  call<SaveExampleResult>("save_example", { projectId, requestId, name, run });

export const renderMarkdown = (source: string) => call<string>("render_markdown", { source });
/** requestId null opens the project's page. */
export const openDocs = (projectId: string, requestId: string | null) =>
  call<string>("open_docs", { projectId, requestId });
export const openSuiteRun = (workspaceId: string, projectId: string, runId: string) =>
  call<null>("open_suite_run", { workspaceId, projectId, runId });
export const openExternal = (url: string) => call<null>("open_external", { url });

// ---- Server, account and sync -----------------------------------------------------------------

export const getServerSettings = () => call<ServerSettingsView>("get_server_settings");
export const setServerSettings = (baseUrl: string) => call<ServerSettingsView>("set_server_settings", { baseUrl });
export const authStatus = () => call<AuthStatus>("auth_status");
export const login = () => call<AuthStatus>("login");
export const logout = () => call<AuthStatus>("logout");
export const syncNow = () => call<SyncStatus>("sync_now");
export const getSyncStatus = () => call<SyncStatus>("get_sync_status");

// ---- Team features ----------------------------------------------------------------------------

export const listWorkspaces = () => call<Workspace[]>("list_workspaces");
export const createWorkspace = (name: string) => call<Workspace>("create_workspace", { name });
export const deleteWorkspace = (workspaceId: string) => call<null>("delete_workspace", { workspaceId });
export const listMembers = (workspaceId: string) => call<Member[]>("list_members", { workspaceId });
export const setMemberRole = (workspaceId: string, userId: string, role: string) =>
  call<Member>("set_member_role", { workspaceId, userId, role });
export const removeMember = (workspaceId: string, userId: string) =>
  call<null>("remove_member", { workspaceId, userId });
export const listUsers = () => call<UserInfo[]>("list_users");
export const listInvites = () => call<Invite[]>("list_invites");
export const createInvite = (email: string) => call<Invite>("create_invite", { email });
export const deleteInvite = (email: string) => call<null>("delete_invite", { email });
export const shareProject = (projectId: string, workspaceId: string) =>
  call<Project>("share_project", { projectId, workspaceId });
/** workspaceId null takes the project back to this computer only. */
export const moveProject = (projectId: string, workspaceId: string | null) =>
  call<null>("move_project", { projectId, workspaceId });

export const listSuites = (projectId: string) => call<SuiteSummary[]>("list_suites", { projectId });
export const getSuite = (suiteId: string) => call<Suite>("get_suite", { suiteId });
export const createSuite = (projectId: string, input: SuiteInput) => call<Suite>("create_suite", { projectId, input });
export const updateSuite = (suiteId: string, version: number, input: SuiteInput) =>
  call<Suite>("update_suite", { suiteId, version, input });
export const deleteSuite = (suiteId: string) => call<null>("delete_suite", { suiteId });
export const runSuite = (suiteId: string) => call<RunStarted>("run_suite", { suiteId });
/** before is always sent: null asks for the first page. */
export const listSuiteRuns = (suiteId: string, before: string | null) =>
  call<RunsPage>("list_suite_runs", { suiteId, before });
export const getSuiteRun = (runId: string) => call<SuiteRun>("get_suite_run", { runId });
export const previewSchedule = (schedule: string) => call<SchedulePreview>("preview_schedule", { schedule });
export const sendTestEmail = (suiteId: string) => call<null>("send_test_email", { suiteId });

// ---- Events -----------------------------------------------------------------------------------

type Unlisten = () => void;

export const onRunEvent = (handler: (payload: RunEventPayload) => void): Promise<Unlisten> =>
  shell().listen("run://event", (payload) => handler(payload as RunEventPayload));
export const onSyncStatus = (handler: (status: SyncStatus) => void): Promise<Unlisten> =>
  shell().listen("sync://status", (payload) => handler(payload as SyncStatus));
export const onSyncChanged = (handler: () => void): Promise<Unlisten> =>
  shell().listen("sync://changed", () => handler());
export const onSuitesChanged = (handler: (payload: SuitesChangedPayload) => void): Promise<Unlisten> =>
  shell().listen("suites://changed", (payload) => handler(payload as SuitesChangedPayload));

/**
 * Holds a subscription for a screen: the answer ends it whenever the screen goes away, also when
 * the registration completes only after that (it is then released at once).
 */
export function holdSubscription(registration: Promise<Unlisten>): Unlisten {
  let released = false;
  let unlisten: Unlisten | undefined;
  registration.then(
    (fn) => {
      if (released) fn();
      else unlisten = fn;
    },
    () => undefined,
  );
  return () => {
    if (released) return;
    released = true;
    unlisten?.();
  };
}
