import { useShallow } from "zustand/react/shallow";
import { useEnvironmentStore } from "../../stores/environments";
import { PencilIcon } from "../frame/icons";

const manage = "__manage__";

export interface EnvironmentSelectorProps {
  /** "Manage environments…": shown only when given. */
  onManage?: () => void;
  /** The edit button for the active environment: shown only when given. */
  onEdit?: () => void;
}

/** The toolbar's choice of the active environment of the current project. */
export function EnvironmentSelector({ onManage, onEdit }: EnvironmentSelectorProps) {
  const { environments, activeId } = useEnvironmentStore(
    useShallow((state) => ({ environments: state.environments, activeId: state.activeId })),
  );
  const active = activeId !== null && environments.some((environment) => environment.id === activeId);

  return (
    <span className="environment-selector">
      <span className="environment-dot" data-active={active || undefined} aria-hidden="true" />
      <select
        aria-label="Environment"
        value={active ? activeId : ""}
        onChange={(event) => {
          const value = event.target.value;
          if (value === manage) {
            // The select is controlled: leaving the value alone keeps the shown choice.
            onManage?.();
            return;
          }
          useEnvironmentStore.getState().setActive(value === "" ? null : value);
        }}
      >
        <option value="">No environment</option>
        {environments.map((environment) => (
          <option key={environment.id} value={environment.id}>
            {environment.name}
          </option>
        ))}
        {onManage && <option value={manage}>Manage environments…</option>}
      </select>
      {onEdit && active && (
        <button
          type="button"
          className="icon-button"
          aria-label="Edit environment"
          title="Edit environment"
          onClick={() => {
            useEnvironmentStore.getState().requestEdit(activeId);
            onEdit();
          }}
        >
          <PencilIcon />
        </button>
      )}
    </span>
  );
}
