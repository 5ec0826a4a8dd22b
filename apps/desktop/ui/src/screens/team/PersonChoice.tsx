import type { UserInfo } from "../../lib/model";
import { personLabel } from "./teamRules";

/** A choice of one person, "Choose…" (the empty value) first. */
export function PersonChoice({ label, value, people, onChange }: { label?: string; value: string; people: UserInfo[]; onChange: (userId: string) => void }) {
  return (
    <select aria-label={label} value={value} onChange={(event) => onChange(event.target.value)}>
      <option value="">Choose…</option>
      {people.map((user) => (
        <option key={user.id} value={user.id}>
          {personLabel(user)}
        </option>
      ))}
    </select>
  );
}
