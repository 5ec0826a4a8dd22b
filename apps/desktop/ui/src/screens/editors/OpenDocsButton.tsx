import * as commands from "../../lib/commands";
import { useAction } from "../../lib/useAction";

export interface OpenDocsButtonProps {
  projectId: string;
  /** Absent for the project's own page. */
  requestId?: string;
  shared: boolean;
  signedIn: boolean;
}

/** Opens the published documentation of a shared project or request in the system browser. */
export function OpenDocsButton({ projectId, requestId, shared, signedIn }: OpenDocsButtonProps) {
  const { error, run } = useAction();
  if (!shared) return null;
  const open = () => run(() => commands.openDocs(projectId, requestId ?? null));
  return (
    <span className="open-docs">
      <button
        type="button"
        disabled={!signedIn}
        title={signedIn ? "Open the published docs in your browser" : "Sign in to open the docs."}
        onClick={open}
      >
        Open docs
      </button>
      {error !== null && <span role="alert">{error}</span>}
    </span>
  );
}
