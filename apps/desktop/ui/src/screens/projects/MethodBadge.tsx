/** The method as badges show it: upper case, with DELETE and OPTIONS shortened. */
export function methodLabel(method: string): string {
  const upper = method.toUpperCase();
  if (upper === "DELETE") return "DEL";
  if (upper === "OPTIONS") return "OPT";
  return upper;
}

const coloured = new Set(["GET", "POST", "PUT", "PATCH", "DEL", "HEAD", "OPT"]);

export function MethodBadge({ method }: { method: string }) {
  const label = methodLabel(method);
  // Methods without a colour of their own take the HEAD colour.
  return (
    <span className="method-badge" data-method={coloured.has(label) ? label : "HEAD"} aria-hidden="true">
      {label}
    </span>
  );
}
