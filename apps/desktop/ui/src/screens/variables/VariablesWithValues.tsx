import type { Variable } from "../../lib/model";
import { type CurrentValues, declaredVariable, withoutKey } from "./currentValues";
import { editableValues, type LocalValues } from "./localValues";
import { OrphanValues } from "./OrphanValues";
import { VariableTable } from "./VariableTable";

/** The text the current-value fields show while the stored values are not known. */
export function unavailableText(status: LocalValues["status"]): string | undefined {
  if (status === "loading") return "Loading…";
  if (status === "failed") return "Not loaded";
  return undefined;
}

export interface VariablesWithValuesProps {
  /** The row label: "Variable", "Global". */
  label: string;
  variables: Variable[];
  onChange: (variables: Variable[]) => void;
  values: LocalValues;
  updateValues: (change: (values: CurrentValues) => CurrentValues) => void;
  /** Called after any change of the current values (the editors clear their status). */
  onValuesEdited: () => void;
  readOnly?: boolean;
}

/**
 * A document's variables with their current values, and below them the values scripts set for
 * keys the document does not declare. Current values can be edited only once they were loaded.
 */
export function VariablesWithValues({ label, variables, onChange, values, updateValues, onValuesEdited, readOnly = false }: VariablesWithValuesProps) {
  const map = editableValues(values);
  const change = (edit: (current: CurrentValues) => CurrentValues) => {
    updateValues(edit);
    onValuesEdited();
  };
  return (
    <>
      <VariableTable
        label={label}
        variables={variables}
        onChange={onChange}
        currentValues={map ?? {}}
        onCurrentValuesChange={(next) => change(() => next)}
        currentValuesUnavailable={unavailableText(values.status)}
        readOnly={readOnly}
      />
      {map && (
        <OrphanValues
          variables={variables}
          currentValues={map}
          onRemove={(key) => change((current) => withoutKey(current, key))}
          onDeclare={(key, secret) => onChange([...variables, declaredVariable(key, secret)])}
        />
      )}
    </>
  );
}
