import type { AppInfo } from "../../lib/model";
import { useEnvironmentStore } from "../../stores/environments";
import { SyncIndicator } from "../account/SyncIndicator";

export interface StatusMessages {
  appInfoError: string | null;
  appError: string | null;
  menuError: string | null;
}

export interface StatusBarProps extends StatusMessages {
  info: AppInfo | null;
  dismiss: (which: keyof StatusMessages) => void;
  onShowConflicts: () => void;
}

function ErrorLine({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <>
      <span role="alert">{text}</span>
      <button type="button" className="icon-button shell-dismiss" aria-label="Dismiss error" onClick={onDismiss}>
        ×
      </button>
    </>
  );
}

export function StatusBar({ info, appInfoError, appError, menuError, dismiss, onShowConflicts }: StatusBarProps) {
  const environment = useEnvironmentStore((state) => state.environments.find((e) => e.id === state.activeId));
  const count = environment?.variables.length ?? 0;
  return (
    <footer className="shell-status">
      {info && <span>{`Quorvane ${info.version} · ${info.platform}`}</span>}
      <span className="shell-spacer" />
      {appInfoError !== null && (
        <ErrorLine text={`Could not reach the app backend: ${appInfoError}`} onDismiss={() => dismiss("appInfoError")} />
      )}
      {appError !== null && <ErrorLine text={appError} onDismiss={() => dismiss("appError")} />}
      {menuError !== null && <ErrorLine text={menuError} onDismiss={() => dismiss("menuError")} />}
      {environment && <span>{`${environment.name} · ${count} ${count === 1 ? "variable" : "variables"}`}</span>}
      <SyncIndicator onShowConflicts={onShowConflicts} />
    </footer>
  );
}
