// The JSON forms the native side stores and answers with. The native side reads them by key, and
// the page compares documents as values (`sameDocument`), so the order of keys carries nothing.

export type Auth =
  | { type: "inherit" }
  | { type: "noAuth" }
  | { type: "bearer"; token: string }
  | { type: "basic"; username: string; password: string }
  | { type: "apiKey"; key: string; value: string; location: "header" | "query" };

export interface Scripts {
  preRequest: string;
  test: string;
}

export interface KeyValue {
  key: string;
  value: string;
  enabled: boolean;
  description: string;
  type?: "text" | "file";
  src?: string;
}

export type RawLanguage = "json" | "text" | "xml" | "html" | "javascript";

export type Body =
  | { mode: "none" }
  | { mode: "raw"; content: string; language: RawLanguage }
  | { mode: "urlEncoded"; fields: KeyValue[] }
  | { mode: "formData"; fields: KeyValue[] };

export interface Variable {
  id?: string;
  key: string;
  value: string;
  enabled: boolean;
  secret: boolean;
}

export interface Example {
  id: string;
  name: string;
  request: RequestItem;
  status: number;
  headers: KeyValue[];
  body: string;
  savedAt: string;
}

export type TlsVerification = "inherit" | "on" | "off";

export interface RequestItem {
  type: "request";
  id: string;
  name: string;
  description: string;
  method: string;
  url: string;
  headers: KeyValue[];
  body: Body;
  auth: Auth;
  scripts: Scripts;
  examples: Example[];
  tlsVerification: TlsVerification;
}

export interface Folder {
  type: "folder";
  id: string;
  name: string;
  description: string;
  auth: Auth;
  scripts: Scripts;
  items: Item[];
}

export type Item = Folder | RequestItem;

export interface Project {
  id: string;
  name: string;
  description: string;
  variables: Variable[];
  auth: Auth;
  scripts: Scripts;
  items: Item[];
}

export interface ProjectSummary {
  id: string;
  name: string;
  workspaceId: string | null;
}

export interface Environment {
  id: string;
  name: string;
  projectId: string | null;
  variables: Variable[];
  verifyTls: boolean;
}

// ---- Runs -------------------------------------------------------------------------------------

export type PreparedBody =
  | { mode: "none" }
  | { mode: "bytes"; value: { content: string; contentType?: string } }
  | { mode: "form"; value: [string, string][] }
  | { mode: "multipart"; value: ([string, string] | { key: string; src: string })[] };

export interface PreparedRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: PreparedBody;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  timeMs: number;
  sizeBytes: number;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error: string | null;
}

export interface ConsoleLine {
  level: "log" | "info" | "warn" | "error";
  message: string;
}

export interface RequestRun {
  requestId: string;
  requestName: string;
  prepared: PreparedRequest;
  response: HttpResponse | null;
  error: string | null;
  tests: TestResult[];
  console: ConsoleLine[];
  preScriptError: string | null;
  testScriptError: string | null;
}

export interface RunSummary {
  totalRequests: number;
  failedRequests: number;
  totalTests: number;
  failedTests: number;
  durationMs: number;
}

export interface RunOptions {
  requestIds: string[] | null;
  iterations: number;
  data: Record<string, string>[];
  delayMs: number;
}

export type RunEvent =
  | { type: "iterationStarted"; data: number }
  | { type: "requestFinished"; data: { iteration: number; run: RequestRun } }
  | { type: "finished"; data: RunSummary };

export interface RunEventPayload {
  runId: string;
  event: RunEvent;
}

export interface SaveExampleResult {
  example: Example;
  maskedPaths: string[];
}

// ---- Application ------------------------------------------------------------------------------

export interface AppInfo {
  version: string;
  platform: string;
}

export interface UpdateCheck {
  currentVersion: string;
  latestVersion: string;
  updateAvailable: boolean;
  downloadUrl: string;
}

// ---- Server, account and sync -----------------------------------------------------------------

export interface UserInfo {
  id: string;
  email: string;
  name: string;
  avatarUrl: string | null;
  isAdmin: boolean;
}

export type Role = "owner" | "editor" | "viewer";

export interface Workspace {
  id: string;
  name: string;
  role: Role;
  createdAt: string;
}

export interface Member {
  userId: string;
  email: string;
  name: string;
  avatarUrl: string | null;
  role: Role;
}

export interface Invite {
  email: string;
  invitedBy: string;
  createdAt: string;
  acceptedAt: string | null;
}

export interface AuthStatus {
  loggedIn: boolean;
  user: UserInfo | null;
  offline: boolean;
}

export interface ServerSettingsView {
  baseUrl: string;
}

export type ConflictReason = "versionConflict" | "deletedOnServer" | "forbidden";

export interface SyncConflict {
  id: string;
  kind: string;
  itemId: string;
  name: string;
  copyId: string | null;
  reason: ConflictReason;
  at: string;
}

export interface SyncStatus {
  state: "loggedOut" | "offline" | "syncing" | "idle";
  lastSyncAt: string | null;
  conflicts: SyncConflict[];
  lastError: string | null;
}

export interface SuitesChangedPayload {
  kind: "suite" | "suiteRun";
  suiteId: string;
  workspaceId: string;
}

export type Notify = "everyFailure" | "onChange" | "always" | "never";

export interface SuiteInput {
  name: string;
  environmentId: string | null;
  requestIds: string[] | null;
  iterations: number;
  data: Record<string, string>[];
  delayMs: number;
  schedule: string | null;
  enabled: boolean;
  recipients: string[];
  notify: Notify;
}

export interface LastRun {
  id: string;
  status: string;
  finishedAt: string | null;
  summary: RunSummary | null;
}

export interface Suite extends SuiteInput {
  id: string;
  workspaceId: string;
  projectId: string;
  nextRunAt: string | null;
  lastRun: LastRun | null;
  version: number;
  updatedBy: string;
  updatedAt: string;
}

export type SuiteSummary = Omit<Suite, "data">;

export interface SuiteRunSummary {
  id: string;
  suiteId: string;
  trigger: "schedule" | "manual";
  triggeredBy: string | null;
  status: "running" | "passed" | "failed" | "error" | "interrupted";
  scheduledFor: string | null;
  startedAt: string;
  finishedAt: string | null;
  summary: RunSummary | null;
  error: string | null;
  warnings: string[];
  notification: "sent" | "notNeeded" | "failed" | "disabled" | "throttled" | null;
  notificationError: string | null;
}

export interface StoredResult {
  iteration: number;
  run: RequestRun;
  bodyTruncated: boolean;
}

export interface SuiteRun extends SuiteRunSummary {
  workspaceId: string;
  projectId: string;
  projectVersion: number;
  environmentName: string | null;
  results: StoredResult[];
}

export interface RunsPage {
  runs: SuiteRunSummary[];
  nextBefore: string | null;
}

export interface RunStarted {
  runId: string;
}

export interface SchedulePreview {
  timezone: string;
  next: string[];
}

export type LocalScope = "globals" | "project" | "environment";
