export type Platform = "mac" | "windows" | "linux";

export function platformOf(userAgent: string): Platform {
  const agent = userAgent.toLowerCase();
  if (agent.includes("macintosh") || agent.includes("mac os x")) return "mac";
  if (agent.includes("windows")) return "windows";
  return "linux";
}

/** Marks the root element with the platform ("data-platform"), and macOS with "data-vibrancy". */
export function setPlatformMark(): void {
  const root = document.documentElement;
  const platform = platformOf(navigator.userAgent);
  root.setAttribute("data-platform", platform);
  if (platform === "mac") root.setAttribute("data-vibrancy", "on");
}

/** The platform mark set at start-up; an unknown or missing mark counts as Linux. */
export function currentPlatform(): Platform {
  const mark = typeof document === "undefined" ? null : document.documentElement.getAttribute("data-platform");
  return mark === "mac" || mark === "windows" ? mark : "linux";
}

/** The first value on macOS, the second everywhere else. */
export function byPlatform<T>(mac: T, other: T): T {
  return currentPlatform() === "mac" ? mac : other;
}
