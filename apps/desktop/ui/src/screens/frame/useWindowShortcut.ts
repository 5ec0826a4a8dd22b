import { useEffect, useLayoutEffect, useRef } from "react";
import { currentPlatform } from "../../lib/platform";

/**
 * Runs the handler for the platform's command key (Cmd on macOS, Ctrl elsewhere, held alone)
 * with `key`, unless another handler, such as a code editor's own binding, claimed the press.
 */
export function useWindowShortcut(key: string, handler: () => void): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    const wanted = key.toLowerCase();
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.shiftKey || event.altKey) return;
      const mac = currentPlatform() === "mac";
      const command = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
      if (!command || event.key.toLowerCase() !== wanted) return;
      event.preventDefault();
      latest.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [key]);
}
